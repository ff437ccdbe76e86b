#!/usr/bin/env bash
# After a window or self-test run under a faked clock (scripts/test, scripts/faketime-env.sh):
# checks that the run's processes read that clock. The fake world's local time at its start
# (world.log), the launcher's first log line (app.log, in UTC) and, where the run has one, the
# page's own local time (the usage-logs step's fact pageClock in result.json) must each lie
# between <first> and <last>.
#
#   tests/window/clock_seen.sh <artefact dir> <first> <last>     (times as YYYY-MM-DD HH:MM:SS)
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: clock_seen.sh <artefact dir> <first YYYY-MM-DD HH:MM:SS> <last YYYY-MM-DD HH:MM:SS>" >&2
  exit 2
fi
dir=$1 first=$2 last=$3
problems=0

within() {  # within <what> <seen>
  if [[ ! "$2" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ||
    "$2" < "$first" || "$2" > "$last" ]]; then
    echo "clock: $1 read the local time \"$2\", not one between $first and $last" >&2
    problems=1
  else
    echo "clock: $1 read $2"
  fi
}

within "the fake world ($dir/world.log)" \
  "$(sed -n 's/^window world: local time at the start //p' "$dir/world.log" 2>/dev/null | head -n 1)"

# The launcher's log lines start with the UTC day number and time of day: "20437 00:01:02Z ...".
seen=""
if read -r days hms _ <"$dir/app.log" 2>/dev/null &&
  [[ "$days" =~ ^[0-9]+$ && "$hms" =~ ^([0-9]{2}):([0-9]{2}):([0-9]{2})Z$ ]]; then
  seen=$(date -d "@$((days * 86400 + 10#${BASH_REMATCH[1]} * 3600 + 10#${BASH_REMATCH[2]} * 60 +
    10#${BASH_REMATCH[3]}))" '+%F %T')
fi
within "the launcher ($dir/app.log)" "$seen"

if [[ -f "$dir/result.json" ]]; then
  within "the page ($dir/result.json, step usage-logs)" "$(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const s = ((r.value || {}).steps || []).find((x) => x.name === "usage-logs");
    console.log((s && s.facts.pageClock) || "");' "$dir/result.json")"
fi
exit "$problems"
