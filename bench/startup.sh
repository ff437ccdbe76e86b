#!/usr/bin/env bash
# Start-up time of the real launcher, with and without a session bus: from the moment the program
# is started to its native first frame (the window's first frame, showing the boot view GTK
# draws) and to the page's first screen after the boot screen (the log-in screen here).
# Each start is in sandbox mode against the fake relay site on 127.0.0.1, on one Xvfb display.
#
#   bench/startup.sh <build dir> [runs]          (default: 7 runs per case)
#
# Needs a launcher built with the test hooks (any build type but Release/MinSizeRel),
# qiro-fake-site, xvfb-run and dbus-run-session (scripts/install-deps). Prints min/median/max
# in milliseconds per case; one uncounted start first warms the caches of each case.
# STARTUP_KEEP=<dir> keeps every run's log and result there.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/launcher_sandbox.sh
source "$here/scripts/launcher_sandbox.sh"

# --- one case, already inside Xvfb (and, for the bus case, inside dbus-run-session) --------
if [[ "${1:-}" == --case ]]; then
  label=$2 launcher=$3 origin=$4 runs=$5 work=$6
  probe="$here/bench/startup_probe.js"
  times=() native=()
  for i in $(seq 0 "$runs"); do
    run="$work/$label-$i"
    make_sandbox_env "$run"
    start=$(date +%s%3N)
    env "${sandbox_env[@]}" QIRO_STARTUP_TRACE=1 \
      QIRO_TEST_PROBE_JS="$probe" QIRO_TEST_PROBE_OUT="$run/result.json" QIRO_TEST_PROBE_QUIT=1 \
      timeout 120 "$launcher" >"$run/launcher.log" 2>&1 || true
    shown=$(node -e '
      const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      if (!r.ok) process.exit(1);
      console.log(r.value.shownAt + (r.value.late ? " late" : ""));' "$run/result.json" 2>/dev/null) || {
      echo "startup: $label run $i showed no first screen" >&2
      tail -n 20 "$run/launcher.log" >&2 || true
      exit 1
    }
    ms=$((${shown%% *} - start))
    [[ "$shown" == *late ]] && echo "startup: $label run $i: the first screen was there before the hook ran (upper bound)" >&2
    # A build from before the boot view has no such stamp: its first frame was blank.
    framed=$(sed -n 's/^qiro-startup \([0-9]*\) native first frame$/\1/p' "$run/launcher.log" | head -n 1)
    native_ms=none
    [[ -n "$framed" ]] && native_ms=$((framed - start))
    if ((i > 0)); then
      times+=("$ms")
      [[ -n "$framed" ]] && native+=("$native_ms")
      echo "$start $run" >>"$work/$label.runs"
    fi
    echo "  $label run $i: native first frame $native_ms ms, first screen $ms ms$( ((i == 0)) && echo ' (warm-up, not counted)')" >&2
  done
  summary() {
    if (($# < 3)); then
      printf '%-16s %-20s none (this build draws no boot view)\n' "$1" "$2"
      return
    fi
    printf '%s\n' "${@:3}" | sort -n | awk -v label="$1" -v what="$2" '
      { t[NR] = $1 }
      END {
        n = NR; med = (n % 2) ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
        printf "%-16s %-20s min %6d ms   median %8.1f ms   max %6d ms   (%d runs)\n", label, what, t[1], med, t[n], n
      }'
  }
  {
    summary "$label" "native first frame" ${native[@]+"${native[@]}"}
    summary "$label" "first screen" "${times[@]}"
  } >>"$work/summary.txt"
  node "$here/bench/startup_stages.js" "$label" "$work/$label.runs" >>"$work/stages.txt"
  exit 0
fi

# --- driver ----------------------------------------------------------------------------------
if [[ $# -lt 1 || $# -gt 2 || ! -d "$1" ]]; then
  echo "usage: startup.sh <build dir> [runs]" >&2
  exit 2
fi
launcher=$(cd "$1" && pwd)/app/qiro-launcher
fake_site=$(cd "$1" && pwd)/tests/qiro-fake-site
runs=${2:-7}
for f in "$launcher" "$fake_site"; do
  [[ -x "$f" ]] || { echo "startup: $f is not built" >&2; exit 1; }
done
for tool in xvfb-run dbus-run-session node; do
  command -v "$tool" >/dev/null || { echo "startup: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

start_fake_site "$fake_site" startup "${STARTUP_KEEP:-}"

self="$here/bench/startup.sh"
# -noreset: without it Xvfb resets when its last client leaves, which drops what GTK keeps on
# the display between starts (its choice of visuals) as no desktop would.
xvfb=(xvfb-run -a -s "-screen 0 1280x800x24 -noreset")
echo "startup: $runs runs per case, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
env -u DBUS_SESSION_BUS_ADDRESS "${xvfb[@]}" \
  bash "$self" --case "no session bus" "$launcher" "$origin" "$runs" "$work"
env -u DBUS_SESSION_BUS_ADDRESS "${xvfb[@]}" dbus-run-session -- \
  bash "$self" --case "session bus" "$launcher" "$origin" "$runs" "$work" 2>&1 |
  grep -v -e "^dbus-daemon\[" -e "SpiRegistry daemon" >&2
echo "from the start, in ms (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  native first frame: the window's first frame, the boot view drawn by the launcher"
echo "  first screen: the page's first screen after its boot screen"
cat "$work/summary.txt"
echo
echo "stages, ms after the start (median of the counted runs; the launcher's own stamps and the page's):"
cat "$work/stages.txt"
