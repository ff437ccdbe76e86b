#!/usr/bin/env bash
# The real-window test: the launcher under Xvfb in sandbox mode against the fake servers of
# tests/window/fake_world, driven through its page by the steps in tests/window/steps, then
# checked from outside by the scripts in tests/window/checks while it still runs.
#
#   tests/window/run.sh <qiro-launcher> <qiro-window-world> [artefact dir [step file ...]]
#
# The artefact dir (default: a temporary one) receives the pictures the steps take, the probe's
# result and the logs. The steps are the files named, in that order (default: every file of
# tests/window/steps). See tests/window/README.md for adding a step.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: run.sh <qiro-launcher> <qiro-window-world> [artefact dir [step file ...]]" >&2
  exit 2
fi
launcher=$1
world=$2
here=$(cd "$(dirname "$0")" && pwd)
steps=("$here"/steps/*.js)
if [[ $# -gt 3 ]]; then steps=("${@:4}"); fi
for s in "${steps[@]}"; do
  [[ -f "$s" ]] || { echo "window: no step file $s" >&2; exit 2; }
done
for f in "$launcher" "$world"; do
  [[ -x "$f" ]] || { echo "window: $f is not built" >&2; exit 1; }
done

source "$here/world.sh"
make_work window "${3:-${TMPDIR:-/tmp}/qiro-window-artifacts}"
keep_files=(result.json:result.json)

# --- the probe: head, the steps in name order, tail ---------------------------------------
probe="$work/probe.js"
{
  cat "$here/probe/head.js"
  for s in "${steps[@]}"; do
    printf '\n// ---- %s\n' "$(basename "$s")"
    cat "$s"
  done
  printf '\n'
  cat "$here/probe/tail.js"
} >"$probe"

# --- the fake servers ---------------------------------------------------------------------
start_world window: "$world"

# --- the launcher -------------------------------------------------------------------------
start_launcher 300 "$launcher" \
  QIRO_TEST_PROBE_JS="$probe" QIRO_TEST_PROBE_OUT="$work/result.json" QIRO_TEST_PROBE_QUIT=wait

for _ in $(seq 1 2400); do
  [[ -s "$work/result.json" ]] && break
  launcher_running || break
  sleep 0.1
done
if [[ ! -s "$work/result.json" ]]; then
  echo "window: the launcher gave no result" >&2
  tail -n 40 "$work/launcher.log" >&2 || true
  exit 1
fi

# --- the report and the checks from outside, while the launcher still runs -----------------
problems=0
node - "$work/result.json" <<'JS' || problems=1
const fs = require('fs');
const r = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
if (!r.ok) { console.error('window: the probe did not run: ' + r.error); process.exit(1); }
const v = r.value || {};
// The window showed the native boot view first, and the page took its place.
const boot = r.bootView || {};
if (!boot.drawn || boot.removedBy !== 'page') {
  console.error('window: the boot view was not replaced by the page: ' + JSON.stringify(boot));
  process.exit(1);
}
for (const s of v.steps || []) {
  const mark = s.skipped ? 'skip' : s.ok ? 'ok  ' : 'FAIL';
  console.log(`window: ${mark} ${s.name}${s.ms !== undefined ? ' (' + s.ms + ' ms)' : ''}` +
      (s.pictures && s.pictures.length ? ' pictures: ' + s.pictures.join(', ') : ''));
  if (!s.ok && !s.skipped) {
    console.error('  ' + s.error);
    console.error('  screen: ' + s.screen + '; text: ' + s.text);
  }
}
process.exit(v.passed ? 0 : 1);
JS

export WINDOW_WORK="$work" WINDOW_SANDBOX="$work/sandbox" WINDOW_RESULT="$work/result.json"
export WINDOW_ORIGIN="$origin" WINDOW_ARTIFACTS="$artifacts"
for check in "$here"/checks/*.sh; do
  [[ -e "$check" ]] || continue
  name=$(basename "$check" .sh)
  # A check belongs to the step of the same file name and runs only after it passed; not at all
  # when the step is not in this run.
  if [[ -e "$here/steps/$name.js" ]]; then
    ran=0
    for s in "${steps[@]}"; do [[ "$s" -ef "$here/steps/$name.js" ]] && ran=1; done
    [[ $ran -eq 1 ]] || continue
    step_name=$(sed -n "s/^step('\([^']*\)'.*/\1/p" "$here/steps/$name.js" | head -n 1)
    if ! node -e 'const r=require(process.argv[1]);process.exit((r.value.steps||[]).some((s)=>s.name===process.argv[2]&&s.ok)?0:1)' \
        "$work/result.json" "$step_name"; then
      echo "window: skip check $name (its step did not pass)"
      continue
    fi
  fi
  if bash "$check" >"$work/check-$name.log" 2>&1; then
    echo "window: ok   check $name"
  else
    echo "window: FAIL check $name" >&2
    sed 's/^/  /' "$work/check-$name.log" >&2
    problems=1
  fi
done

# --- the end: the launcher quits when asked ------------------------------------------------
touch "$work/result.json.quit"
wait_launcher
if [[ $launcher_rc -ne 0 ]]; then
  echo "window: the launcher ended with $launcher_rc" >&2
  tail -n 20 "$work/launcher.log" >&2 || true
  problems=1
fi
if [[ $problems -ne 0 ]]; then
  echo "window: failed (artefacts in $artifacts)" >&2
  exit 1
fi
echo "window: passed (artefacts in $artifacts)"
