#!/usr/bin/env bash
# The command channel under load in the real window: the launcher under Xvfb in sandbox mode
# against the window test's fake world, logged in, then the site stops answering and each round
# sends a burst of reads that all run into the launcher's 20 s time-out and are answered in the
# same instant, while pages change, the console is forwarded and pictures are taken
# (bench/channel_stress_step.js). A run passes when every round ends and the launcher quits by
# itself.
#
#   bench/channel_stress.sh <build dir> [runs] [rounds]    (default: 5 runs of 4 rounds)
#
# A round takes about 21 s. Needs a launcher built with the test hooks (any build type but
# Release/MinSizeRel), qiro-window-world, xvfb-run and node. CHANNEL_STRESS_KEEP=<dir> keeps every
# run's logs and result there (default: a temporary folder, printed at the end), and for a launcher
# that died the backtrace of its core dump (backtrace.txt; CHANNEL_STRESS_KEEP_CORE=1 keeps the core).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

# --- one run, with a work folder and traps of its own ----------------------------------------
if [[ "${1:-}" == --run ]]; then
  launcher=$2 world=$3 rounds=$4 keep=$5
  # shellcheck source=tests/window/world.sh
  source "$here/tests/window/world.sh"
  make_work stress "$keep"
  keep_files=(result.json:result.json)
  probe="$work/probe.js"
  {
    cat "$here/tests/window/probe/head.js"
    cat "$here/tests/window/steps/10-login.js"
    printf '\nconst STRESS_ROUNDS = %d;\n' "$rounds"
    cat "$here/bench/channel_stress_step.js"
    cat "$here/tests/window/probe/tail.js"
  } >"$probe"
  start_world stress: "$world"
  ulimit -c unlimited
  cd "$artifacts"
  # WebKit's allocator hands over to the C library's, which fills freed blocks: a string of the
  # JavaScript engine used after it was freed then fails at once instead of now and then.
  start_launcher $((rounds * 100 + 120)) "$launcher" Malloc=1 MALLOC_PERTURB_=165 \
    QIRO_TEST_PROBE_JS="$probe" QIRO_TEST_PROBE_OUT="$work/result.json" QIRO_TEST_PROBE_QUIT=1
  wait_launcher
  node - "$work/result.json" "$launcher_rc" <<'JS'
const fs = require('fs');
const rc = process.argv[3];
let r = null;
try { r = JSON.parse(fs.readFileSync(process.argv[2], 'utf8')); } catch (e) { /* no result */ }
const steps = (r && r.value && r.value.steps) || [];
const stress = steps.find((s) => s.name === 'channel stress');
const failed = steps.find((s) => !s.ok && !s.skipped);
console.log('exit ' + rc + (stress && stress.ok ? ' passed ' + JSON.stringify(stress.facts.tally) : '') +
  (failed ? ' FAILED ' + failed.name + ': ' + failed.error : '') + (r ? '' : ' (no result)'));
JS
  # The core of a launcher that died runs to gigabytes: its main thread's backtrace is kept.
  if [[ -f "$artifacts/core" ]]; then
    if command -v gdb >/dev/null; then
      gdb -q -batch -ex 'bt 30' "$launcher" "$artifacts/core" 2>&1 | grep '^#' >"$artifacts/backtrace.txt" || true
      echo "  $(sed -n 1p "$artifacts/backtrace.txt")"
    fi
    [[ -n "${CHANNEL_STRESS_KEEP_CORE:-}" ]] || rm -f "$artifacts/core"
  fi
  [[ "$launcher_rc" -eq 0 ]]
  exit
fi

# --- driver ----------------------------------------------------------------------------------
if [[ $# -lt 1 || $# -gt 3 || ! -d "$1" ]]; then
  echo "usage: channel_stress.sh <build dir> [runs] [rounds]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
launcher=$build/app/qiro-launcher
world=$build/tests/qiro-window-world
runs=${2:-5}
rounds=${3:-4}
for f in "$launcher" "$world"; do
  [[ -x "$f" ]] || { echo "channel_stress: $f is not built" >&2; exit 1; }
done
keep=${CHANNEL_STRESS_KEEP:-$(mktemp -d /tmp/qiro-channel-stress.XXXXXX)}
mkdir -p "$keep"
died=0
for i in $(seq 1 "$runs"); do
  printf 'run %d: ' "$i"
  "$0" --run "$launcher" "$world" "$rounds" "$keep/run-$i" || died=$((died + 1))
done
echo "channel_stress: $died of $runs runs failed (logs in $keep)"
[[ $died -eq 0 ]]
