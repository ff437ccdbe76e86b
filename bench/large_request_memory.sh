#!/usr/bin/env bash
# Resident memory of the launcher's bridge around large requests. Run by hand (not part of ctest
# or scripts/test):
#
#   bench/large_request_memory.sh                  builds into build-bench, then measures
#   bench/large_request_memory.sh --no-build --build-dir DIR
#
# It starts bench_upstream and bench_bridge (see bridge_vs_nginx.sh; the bridge runs with the
# launcher's settings and heap limits) and sends Responses requests for a Claude model whose body
# is 96 MiB of about a million small input items, the shape that costs the conversion the most
# memory per byte. For one request, then four at once, it prints the bridge's resident memory
# before, its peak while the requests were served (the kernel's high-water mark, reset before)
# and what stays resident two seconds after the last answer, each in MB and as a multiple of the
# body.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
# shellcheck source-path=SCRIPTDIR source=bench_env.sh
source "$here/bench_env.sh"

build_dir="$root/build-bench"
build=1
bridge_bin=""
body_mib=96
jobs=4
settle=2

usage() {
  cat <<EOF
usage: $0 [options]
  --build-dir DIR   build folder (default build-bench)
  --no-build        use the programs already in the build folder
  --bridge PATH     measure this bench_bridge instead (another build of it, for a comparison)
  --body-mib N      request body size in MiB (default $body_mib)
  --jobs N          build jobs (default $jobs)
EOF
}

while (($#)); do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --bridge) bridge_bin="$2"; shift 2 ;;
    --body-mib) body_mib="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

bridge_bench_programs "$build_dir" "$jobs" "$build" "$bridge_bin"

make_bench_tmp memory

start_bench_upstream
mkdir -p "$tmp/home"
"$bridge_bin" --upstream "http://127.0.0.1:$upstream_port" --app-home "$tmp/home" \
  >"$tmp/bridge.out" 2>"$tmp/bridge.err" &
bridge_pid=$!
started_pids+=("$bridge_pid")
bridge_port="$(port_from "$tmp/bridge.out" "$bridge_pid")"

python3 - "$tmp/body.json" "$body_mib" <<'EOF'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
target = mib << 20
parts = ['{"model":"claude-opus-4-7","stream":false,"input":[']
size = len(parts[0])
i = 0
while True:
    role, kind = ("user", "input_text") if i % 2 == 0 else ("assistant", "output_text")
    item = ('%s{"type":"message","role":"%s","content":[{"type":"%s","text":"item %d says hello"}]}'
            % ("," if i else "", role, kind, i))
    # The bridge takes bodies up to exactly this size.
    if size + len(item) + 2 > target:
        break
    parts.append(item)
    size += len(item)
    i += 1
parts.append("]}")
with open(path, "w") as f:
    f.write("".join(parts))
print("body: %d bytes, %d items" % (size + 2, i))
EOF
body_bytes="$(stat -c %s "$tmp/body.json")"

status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$bridge_pid/status"; }
post() {
  curl -s -o /dev/null -w '%{http_code}' -X POST "http://127.0.0.1:$bridge_port/v1/responses" \
    -H 'Authorization: Bearer bench' -H 'Content-Type: application/json' \
    --data-binary @"$tmp/body.json"
}

# A few small requests first, so that the loops' own start-up memory is in the baseline.
for _ in 1 2 3; do
  curl -s -o /dev/null -X POST "http://127.0.0.1:$bridge_port/v1/responses" \
    -H 'Authorization: Bearer bench' -d '{"model":"claude-opus-4-7","input":"hi"}'
done
sleep 1

measure() {
  local name="$1" count="$2" i codes=()
  echo 5 >"/proc/$bridge_pid/clear_refs"
  local before peak after
  before="$(status_kb VmRSS)"
  local started=$SECONDS
  for ((i = 0; i < count; i++)); do post >"$tmp/code.$i" & done
  wait_posts() {
    local j
    for ((j = 0; j < count; j++)); do
      while [[ ! -s "$tmp/code.$j" ]]; do sleep 0.05; done
      codes+=("$(cat "$tmp/code.$j")")
      rm -f "$tmp/code.$j"
    done
  }
  wait_posts
  local took=$((SECONDS - started))
  peak="$(status_kb VmHWM)"
  sleep "$settle"
  after="$(status_kb VmRSS)"
  awk -v n="$name" -v b="$before" -v p="$peak" -v a="$after" -v body="$body_bytes" \
    -v codes="${codes[*]}" -v took="$took" 'BEGIN {
      mb = 1024 / 1e6
      printf "%-16s before %6.0f MB  peak %6.0f MB (%4.1fx body)  after %6.0f MB (+%5.0f MB, %4.2fx body)  %ds  status %s\n",
        n, b * mb, p * mb, p * 1024 / body, a * mb, (a - b) * mb, (a - b) * 1024 / body, took, codes
    }'
}

printf 'bridge %s, body %.1f MB\n' "$bridge_bin" "$(awk -v b="$body_bytes" 'BEGIN {print b / 1e6}')"
measure "one request" 1
measure "four at once" 4
measure "one again" 1
