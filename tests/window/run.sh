#!/usr/bin/env bash
# The real-window test: the launcher under Xvfb in sandbox mode against the fake servers of
# tests/window/fake_world, driven through its page by the steps in tests/window/steps, then
# checked from outside by the scripts in tests/window/checks while it still runs; then started
# again on the same sandbox (its session stored) for the steps in tests/window/restart.
#
#   tests/window/run.sh <qiro-launcher> <qiro-window-world> [artefact dir [step file ...]]
#
# The artefact dir (default: a temporary one) receives the pictures the steps take, the probe's
# result and the logs. The steps are the files named, in that order, with one start only; by
# default every file of tests/window/steps, then the second start. See tests/window/README.md for
# adding a step.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: run.sh <qiro-launcher> <qiro-window-world> [artefact dir [step file ...]]" >&2
  exit 2
fi
launcher=$1
world=$2
here=$(cd "$(dirname "$0")" && pwd)
for f in "$launcher" "$world"; do
  [[ -x "$f" ]] || { echo "window: $f is not built" >&2; exit 1; }
done
steps=("$here"/steps/*.js)
named_steps=0
if [[ $# -gt 3 ]]; then steps=("${@:4}") named_steps=1; fi
for s in "${steps[@]}"; do
  [[ -f "$s" ]] || { echo "window: no step file $s" >&2; exit 2; }
done

source "$here/world.sh"
make_work window "${3:-${TMPDIR:-/tmp}/qiro-window-artifacts}"
keep_files=(result.json:result.json result-restart.json:result-restart.json launcher-restart.log:launcher-restart.log)

# --- the fake servers ---------------------------------------------------------------------
start_world window: "$world"

# --- a package in the launcher's package folder whose name holds a right-to-left override (U+202E,
# which would make it read "ChatGPTpiz.dmg"); no archive, so installing it fails at unpacking.
# steps/15-package-name.js looks at how the pages name it.
mkdir -p "$work/packages"
printf 'no archive\n' >"$work/packages/ChatGPT"$'\xe2\x80\xae'"gmd.zip"

problems=0
# Seconds the launcher may take to end once asked to quit.
quit_limit=15

# run_start <suffix> <step file> ... [-- NAME=value ...]: one start of the launcher with the probe
# made of the head, those steps in their order and the tail (extra variables for the launcher after
# "--"); its result in result<suffix>.json, its output in launcher<suffix>.log. Reports the steps,
# runs the checks of those steps while the launcher still runs, then asks it to quit. Answers
# non-zero when the probe gave no result or a step failed.
run_start() {
  local suffix=$1
  shift
  local files=()
  while [[ $# -gt 0 && "$1" != "--" ]]; do
    files+=("$1")
    shift
  done
  [[ $# -gt 0 ]] && shift
  local probe="$work/probe$suffix.js" result="$work/result$suffix.json" status=0
  {
    cat "$here/probe/head.js"
    for s in "${files[@]}"; do
      printf '\n// ---- %s\n' "$(basename "$s")"
      cat "$s"
    done
    printf '\n'
    cat "$here/probe/tail.js"
  } >"$probe"

  launcher_log="$work/launcher$suffix.log"
  start_launcher 300 "$launcher" \
    QIRO_TEST_PROBE_JS="$probe" QIRO_TEST_PROBE_OUT="$result" QIRO_TEST_PROBE_QUIT=wait "$@"
  for _ in $(seq 1 2400); do
    [[ -s "$result" ]] && break
    launcher_running || break
    sleep 0.1
  done
  if [[ ! -s "$result" ]]; then
    echo "window: the launcher gave no result" >&2
    tail -n 40 "$launcher_log" >&2 || true
    problems=1
    return 1
  fi

  # The report and the checks from outside, while the launcher still runs.
  node - "$result" <<'JS' || { problems=1; status=1; }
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

  export WINDOW_WORK="$work" WINDOW_SANDBOX="$work/sandbox" WINDOW_RESULT="$result"
  export WINDOW_ORIGIN="$origin" WINDOW_ARTIFACTS="$artifacts"
  for check in "$here"/checks/*.sh; do
    [[ -e "$check" ]] || continue
    name=$(basename "$check" .sh)
    # A check belongs to the step of the same file name, runs with its start and only after it
    # passed; not at all when its step is not in the run. One without a step runs with the first
    # start.
    local own=""
    for s in "${files[@]}"; do [[ "$(basename "$s" .js)" == "$name" ]] && own=$s; done
    if [[ -n "$own" ]]; then
      step_name=$(sed -n "s/^step('\([^']*\)'.*/\1/p" "$own" | head -n 1)
      if ! node -e 'const r=require(process.argv[1]);process.exit((r.value.steps||[]).some((s)=>s.name===process.argv[2]&&s.ok)?0:1)' \
          "$result" "$step_name"; then
        echo "window: skip check $name (its step did not pass)"
        continue
      fi
    elif [[ -n "$suffix" || -e "$here/steps/$name.js" || -e "$here/restart/$name.js" ]]; then
      continue
    fi
    if bash "$check" >"$work/check-$name.log" 2>&1; then
      echo "window: ok   check $name"
    else
      echo "window: FAIL check $name" >&2
      sed 's/^/  /' "$work/check-$name.log" >&2
      problems=1
      status=1
    fi
  done

  # The end: the launcher quits when asked, promptly, whatever the site does (it takes about a
  # second; the limit leaves room for a busy machine, not for a site read's time-out).
  touch "$result.quit"
  local asked=$SECONDS
  wait_launcher
  local took=$((SECONDS - asked))
  if [[ $launcher_rc -ne 0 ]]; then
    echo "window: the launcher ended with $launcher_rc" >&2
    tail -n 20 "$launcher_log" >&2 || true
    problems=1
    status=1
  fi
  if [[ $took -gt $quit_limit ]]; then
    echo "window: the launcher took $took s to end after it was asked to quit" >&2
    problems=1
    status=1
  else
    echo "window: ended $took s after it was asked to quit"
  fi
  return $status
}

# --- the first start: logged out, the steps of steps/ (or those named) ----------------------
# --- then, for the whole run, a second one on the same sandbox, its session stored: the steps of
# --- restart/, with the shell's record of every command the page asks (QIRO_STARTUP_TRACE)
if run_start "" "${steps[@]}" && [[ $named_steps -eq 0 ]]; then
  echo "window: started again"
  run_start "-restart" "$here"/restart/*.js -- QIRO_STARTUP_TRACE=1 || true
fi

if [[ $problems -ne 0 ]]; then
  echo "window: failed (artefacts in $artifacts)" >&2
  exit 1
fi
echo "window: passed (artefacts in $artifacts)"
