#!/usr/bin/env bash
# The local bridge side by side with nginx as a plain reverse proxy, in front of the same upstream
# on 127.0.0.1, measured in one run. Run by hand (not part of ctest or scripts/test):
#
#   bench/bridge_vs_nginx.sh            full run: 5 runs of each figure, 5 s per wrk run
#   bench/bridge_vs_nginx.sh --quick    2 runs, 2 s per wrk run, a 5 MB long stream
#   bench/bridge_vs_nginx.sh --help     all options
#
# It installs what is missing (scripts/install-deps, then nginx and wrk from Debian), builds
# bench_upstream, bench_bridge and bench_stream_client in a Release build folder of its own
# (build-bench), and starts:
#   - bench_upstream: a small epoll server answering from prebuilt bytes (see
#     bridge_vs_nginx/upstream.cpp for its routes);
#   - bench_bridge: the launcher's bridge, started through its public start call with the
#     launcher's settings (one event loop per core, at most four), its upstream set to
#     bench_upstream;
#   - nginx: a plain keep-alive reverse proxy to the same upstream with buffering off, as many
#     workers as the bridge has loops, its config, pid, log and temp paths in a temporary folder,
#     run as the current user.
# Four roads are measured: direct (the upstream itself), pass-through (a Messages request through
# the bridge, passed on unchanged), conversion (a Responses request for a Claude model through
# the bridge, converted to Messages and back) and nginx. The roads take turns within each run, so
# that a change of machine load hits all of them alike.
#
# The figures, each as min / median / max over the runs, with the ratio of the medians against
# direct and against nginx:
#   requests/s      wrk with 1, 8 and 64 keep-alive clients for the run's duration; the answer is
#                   a small Messages JSON (converted to a Responses JSON on the conversion road).
#   latency p50     wrk's median request latency, and the same minus direct's in the same run
#                   ("added latency").
#   long stream     MB/s of one Messages event stream (text deltas) read to its end, counted in
#                   the upstream's bytes whatever the road sent on; and a plain byte stream
#                   (Content-Length) on the roads that pass bytes through.
#   first delta     time from the upstream writing the stream's first event to the client holding
#                   the first text delta (converted or not), on the long stream: the upstream
#                   stamps its clock into that delta.
#   idle memory     RSS growth of the bridge (nginx: of its workers) with N streams open at once,
#                   each holding its opening events and one delta while the upstream sends
#                   nothing more, divided by N; "served" is how many streams got their first
#                   delta within the wait.
# The machine's load (uptime) is printed with the table; other work on the machine moves the
# figures, so compare figures of one run.
# Where the machine has the cores, the proxies (the bridge, nginx), the upstream and the clients
# (wrk, bench_stream_client) each run on CPUs of their own, as a load generator and a back end
# are kept off the machine under test. Sharing CPUs, the scheduler puts a woken program on the
# CPU of the one that woke it: the upstream's burst then holds up the proxy, and a client woken
# by a busy proxy waits for it, which moves the first-delta figures by a millisecond
# (`--no-pin` lets them share).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
# shellcheck source-path=SCRIPTDIR source=bench_env.sh
source "$here/bench_env.sh"

runs=5
duration=5
clients="1 8 64"
stream_mb=20
idle_streams=1000
idle_wait=10
upstream_threads=2
# The launcher's bridge runs one event loop per core, at most four; nginx gets as many workers.
cores="$(nproc)"
bridge_loops=$((cores < 4 ? cores : 4))
nginx_workers=""
wrk_threads=4
build_dir="$root/build-bench"
jobs=4
sections="rps idle stream"
pin=1
install=1
build=1

usage() {
  cat <<EOF
usage: $0 [options]
  --quick               2 runs, 2 s per wrk run, 5 MB long stream, 3 s idle wait
  --runs N              runs of each figure (default $runs)
  --duration S          seconds per wrk run (default $duration)
  --clients "A B C"     wrk client counts (default "$clients")
  --stream-mb MB        long stream size in upstream MB (default $stream_mb)
  --idle-streams N      streams held open at once (default $idle_streams)
  --idle-wait S         longest wait for every idle stream's first delta (default $idle_wait)
  --upstream-threads N  bench_upstream loop threads (default $upstream_threads)
  --bridge-loops N      the bridge's event loops (default $bridge_loops, as in the launcher)
  --nginx-workers N     nginx worker processes (default: as many as the bridge's loops)
  --wrk-threads N       most wrk threads (default $wrk_threads)
  --build-dir DIR       build folder (default build-bench)
  --jobs N              build jobs (default $jobs)
  --only "A B"          sections to run, of: rps idle stream (default all)
  --no-pin              let the proxies, the upstream and the clients share all CPUs
  --no-install          do not check or install packages
  --no-build            use the programs already in the build folder
EOF
}

while (($#)); do
  case "$1" in
    --quick) runs=2 duration=2 stream_mb=5 idle_wait=3; shift ;;
    --runs) runs="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --stream-mb) stream_mb="$2"; shift 2 ;;
    --idle-streams) idle_streams="$2"; shift 2 ;;
    --idle-wait) idle_wait="$2"; shift 2 ;;
    --upstream-threads) upstream_threads="$2"; shift 2 ;;
    --bridge-loops) bridge_loops="$2"; shift 2 ;;
    --nginx-workers) nginx_workers="$2"; shift 2 ;;
    --wrk-threads) wrk_threads="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --only) sections="$2"; shift 2 ;;
    --no-pin) pin=0; shift ;;
    --no-install) install=0; shift ;;
    --no-build) build=0; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
nginx_workers="${nginx_workers:-$bridge_loops}"

# ---- CPUs: the proxies first, then the upstream, the clients on the rest ------------------------
on_proxy=() on_upstream=() on_clients=()
proxy_cpus=$((bridge_loops > nginx_workers ? bridge_loops : nginx_workers))
pinning="all programs share all CPUs"
if ((pin)) && ((cores >= proxy_cpus + upstream_threads + 1)) && command -v taskset >/dev/null; then
  upstream_last=$((proxy_cpus + upstream_threads - 1))
  on_proxy=(taskset -c "0-$((proxy_cpus - 1))")
  on_upstream=(taskset -c "$proxy_cpus-$upstream_last")
  on_clients=(taskset -c "$((upstream_last + 1))-$((cores - 1))")
  pinning="bridge and nginx on CPUs 0-$((proxy_cpus - 1)), upstream on $proxy_cpus-$upstream_last, clients on $((upstream_last + 1))-$((cores - 1))"
fi

# ---- packages: the project's own, then what only this benchmark needs ----------------------
install_bench_packages() {
  local packages=(nginx wrk) missing=() p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    local sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
  fi
}

if ((install)); then
  "$root/scripts/install-deps"
  install_bench_packages
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

# ---- build ------------------------------------------------------------------------------------
bin="$build_dir/bench/bridge_vs_nginx"
if ((build)); then
  build_bench "$build_dir" "$jobs" bench_upstream bench_bridge bench_stream_client
fi
for p in bench_upstream bench_bridge bench_stream_client; do
  [[ -x "$bin/$p" ]] || { echo "missing $bin/$p (build first)" >&2; exit 1; }
done

# ---- processes --------------------------------------------------------------------------------
# Every stream holds a descriptor in the client, two in the bridge or nginx and one upstream.
hard_limit="$(ulimit -Hn)"
[[ "$hard_limit" == unlimited ]] && hard_limit=1048576
ulimit -n "$hard_limit"
if (($(ulimit -n) < 3 * idle_streams + 512)); then
  echo "the descriptor limit $(ulimit -n) is too low for $idle_streams idle streams" >&2
  exit 1
fi

make_bench_tmp bench

"${on_upstream[@]}" "$bin/bench_upstream" --threads "$upstream_threads" >"$tmp/upstream.out" &
upstream_pid=$!
started_pids+=("$upstream_pid")
upstream_port="$(port_from "$tmp/upstream.out" "$upstream_pid")"

# start_bridge NAME: a bridge of its own in front of the upstream; sets bridge_pid, bridge_port.
start_bridge() {
  mkdir -p "$tmp/$1/app_home"
  "${on_proxy[@]}" "$bin/bench_bridge" --upstream "http://127.0.0.1:$upstream_port" \
    --app-home "$tmp/$1/app_home" --event-loops "$bridge_loops" >"$tmp/$1/out" 2>"$tmp/$1/err" &
  bridge_pid=$!
  started_pids+=("$bridge_pid")
  bridge_port="$(port_from "$tmp/$1/out" "$bridge_pid")"
}
start_bridge bridge
main_bridge_pid=$bridge_pid
main_bridge_port=$bridge_port

nginx_port="$("$bin/bench_stream_client" free-port)"
ngx="$tmp/nginx"
mkdir -p "$ngx/logs"
user_line=""
# As root nginx would hand its workers to "nobody"; they stay with the current user instead.
[[ $(id -u) -eq 0 ]] && user_line="user $(id -un) $(id -gn);"
cat >"$ngx/nginx.conf" <<EOF
$user_line
worker_processes $nginx_workers;
worker_rlimit_nofile $(ulimit -n);
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log warn;
events { worker_connections $((2 * idle_streams + 1024)); }
http {
  access_log off;
  client_body_temp_path $ngx/client_body;
  proxy_temp_path $ngx/proxy;
  fastcgi_temp_path $ngx/fastcgi;
  uwsgi_temp_path $ngx/uwsgi;
  scgi_temp_path $ngx/scgi;
  client_max_body_size 100m;
  keepalive_requests 1000000;
  upstream bench_upstream {
    server 127.0.0.1:$upstream_port;
    keepalive 256;
    keepalive_requests 1000000;
  }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://bench_upstream;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_request_buffering off;
      proxy_read_timeout 3600s;
    }
  }
}
EOF
"${on_proxy[@]}" "$nginx_bin" -p "$ngx" -e "$ngx/logs/error.log" -c "$ngx/nginx.conf" -g "daemon off;" &
nginx_pid=$!
started_pids+=("$nginx_pid")
wait_listening "$nginx_port"
wait_listening "$bridge_port"
nginx_workers_pids() { tr ' ' '\n' <"/proc/$nginx_pid/task/$nginx_pid/children" | paste -sd, -; }

# ---- the roads ----------------------------------------------------------------------------------
roads=(direct passthrough conversion nginx)
declare -A port=([direct]=$upstream_port [passthrough]=$bridge_port [conversion]=$bridge_port
  [nginx]=$nginx_port)
declare -A target=([direct]=/v1/messages [passthrough]=/v1/messages [conversion]=/v1/responses
  [nginx]=/v1/messages)
messages_body='{"model":"claude-sonnet-4-5","max_tokens":1024,"messages":[{"role":"user","content":"Say hello."}]}'
responses_body='{"model":"claude-sonnet-4-5","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"Say hello."}]}]}'
# The same request, streamed.
body_for() {
  local road="$1" stream="$2" body="$messages_body"
  [[ "$road" == conversion ]] && body="$responses_body"
  if [[ "$stream" == stream ]]; then body="{\"stream\":true,${body#\{}"; fi
  printf '%s' "$body"
}

results="$tmp/results"
: >"$results"
record() { echo "$*" >>"$results"; }

# One wrk run; prints "rps p50_us".
wrk_run() {
  local road="$1" c="$2" seconds="$3" out line t
  t=$((c < wrk_threads ? c : wrk_threads))
  out="$(BENCH_BODY="$(body_for "$road" small)" BENCH_KEY=bench-small \
    "${on_clients[@]}" wrk -t "$t" -c "$c" -d "${seconds}s" --timeout 10s -s "$here/bridge_vs_nginx/request.lua" \
    "http://127.0.0.1:${port[$road]}${target[$road]}")"
  line="$(grep '^RESULT' <<<"$out")"
  read -r _ _ requests _ duration_us _ p50 _ non2xx _ socket_errors <<<"$line"
  if ((non2xx || socket_errors)); then
    echo "  warning: $road with $c clients: $non2xx non-2xx answers, $socket_errors socket errors" >&2
  fi
  awk -v n="$requests" -v us="$duration_us" -v p="$p50" 'BEGIN {printf "%.1f %d\n", n / (us / 1e6), p}'
}

wanted() { [[ " $sections " == *" $1 "* ]]; }

if wanted rps; then
echo "== warm-up"
for road in "${roads[@]}"; do wrk_run "$road" 8 1 >/dev/null; done

echo "== requests per second ($runs runs of ${duration}s at $clients clients)"
for c in $clients; do
  for _ in $(seq "$runs"); do
    declare -A p50=()
    for road in "${roads[@]}"; do
      read -r rps p50["$road"] <<<"$(wrk_run "$road" "$c" "$duration")"
      record rps "$c" "$road" "$rps"
      record p50 "$c" "$road" "${p50[$road]}"
    done
    for road in "${roads[@]}"; do
      record added "$c" "$road" $((p50[$road] - p50[direct]))
    done
  done
done
fi

if wanted idle; then
echo "== idle streams ($runs runs of $idle_streams streams)"
idle_roads=(passthrough conversion nginx)
# idle_run ROAD STREAMS WAIT_S PORT PIDS: the client's line goes to $tmp/idle.out.
idle_run() {
  "${on_clients[@]}" "$bin/bench_stream_client" idle --port "$4" --target "${target[$1]}" \
    --body "$(body_for "$1" stream)" --key bench-idle --streams "$2" --pids "$5" \
    --wait-ms $(($3 * 1000)) >"$tmp/idle.out"
}
idle_run nginx 50 1 "$nginx_port" "$(nginx_workers_pids)"
run_no=0
for _ in $(seq "$runs"); do
  for road in "${idle_roads[@]}"; do
    sleep 1  # the previous run's streams are closed on every side
    if [[ "$road" == nginx ]]; then
      idle_run nginx "$idle_streams" "$idle_wait" "$nginx_port" "$(nginx_workers_pids)"
    else
      # A fresh bridge each time: heap that earlier runs freed would hide what the streams take.
      run_no=$((run_no + 1))
      start_bridge "idle$run_no"
      idle_run "$road" 20 1 "$bridge_port" "$bridge_pid"
      idle_run "$road" "$idle_streams" "$idle_wait" "$bridge_port" "$bridge_pid"
      stop_started "$bridge_pid"
    fi
    read -r _ served _ _ _ _ _ per_stream <"$tmp/idle.out"
    record idle_served 0 "$road" "$served"
    record idle_bytes 0 "$road" "$per_stream"
  done
done
bridge_pid=$main_bridge_pid
bridge_port=$main_bridge_port
fi

if wanted stream; then
echo "== long streams ($runs runs of $stream_mb MB)"
read -r _ deltas _ stream_bytes <<<"$("$bin/bench_stream_client" sizes --mb "$stream_mb")"
stream_run() {
  local road="$1"
  "${on_clients[@]}" "$bin/bench_stream_client" stream --port "${port[$road]}" --target "${target[$road]}" \
    --body "$(body_for "$road" stream)" --key "bench-deltas-$deltas" \
    --upstream-bytes "$stream_bytes" --runs 1
}
plain_run() {
  local road="$1"
  "${on_clients[@]}" "$bin/bench_stream_client" stream --method GET --port "${port[$road]}" \
    --target "/v1/bytes?n=$stream_bytes" --upstream-bytes "$stream_bytes" --runs 1
}
plain_roads=(direct passthrough nginx)
for road in "${roads[@]}"; do stream_run "$road" >/dev/null; done
for road in "${plain_roads[@]}"; do plain_run "$road" >/dev/null; done
for _ in $(seq "$runs"); do
  for road in "${roads[@]}"; do
    read -r _ mbps _ first <<<"$(stream_run "$road")"
    record mbps 0 "$road" "$mbps"
    record first_delta 0 "$road" "$first"
  done
  for road in "${plain_roads[@]}"; do
    read -r _ mbps _ _ <<<"$(plain_run "$road")"
    record plain_mbps 0 "$road" "$mbps"
  done
done
fi

# ---- the table ----------------------------------------------------------------------------------
# One line per figure: "metric clients road min median max".
summary="$tmp/summary"
sort -k1,1 -k2,2n -k3,3 -k4,4g "$results" | awk '
  { key = $1 " " $2 " " $3; if (!(key in n)) order[++k] = key; v[key, ++n[key]] = $4 }
  END {
    for (i = 1; i <= k; i++) {
      key = order[i]; c = n[key]
      med = c % 2 ? v[key, (c + 1) / 2] : (v[key, c / 2] + v[key, c / 2 + 1]) / 2
      print key, v[key, 1], med, v[key, c]
    }
  }' >"$summary"

# table_rows METRIC "CLIENTS" "ROADS" WITH_DIRECT_RATIO FORMAT (clients "0": no client column)
table_rows() {
  awk -v m="$1" -v clients="$2" -v roads="$3" -v vs_direct="$4" -v f="$5" '
    function num(x) { return x == "" ? "-" : sprintf(f, x) }
    function ratio(a, b) { return (a == "" || b == "" || b + 0 == 0) ? "-" : sprintf("%.2f", a / b) }
    $1 == m { key = $2 " " $3; lo[key] = $4; med[key] = $5; hi[key] = $6 }
    END {
      nc = split(clients, C, " "); nr = split(roads, R, " ")
      for (i = 1; i <= nc; i++) for (j = 1; j <= nr; j++) {
        key = C[i] " " R[j]
        label = C[i] == "0" ? R[j] : key
        d = vs_direct ? ratio(med[key], med[C[i] " direct"]) : "-"
        printf "  %-16s %10s %10s %10s %9s %9s\n", label, num(lo[key]), num(med[key]),
          num(hi[key]), d, ratio(med[key], med[C[i] " nginx"])
      }
    }' "$summary"
}
header() { printf "  %-16s %10s %10s %10s %9s %9s\n" "$1" min median max "x direct" "x nginx"; }

echo
echo "==== bridge vs nginx: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD)"
echo "load:$(uptime | sed 's/.*load average:/ load average/'); $cores cores"
echo "CPUs: $pinning"
echo "runs $runs; wrk ${duration}s per run, up to $wrk_threads threads; upstream $upstream_threads threads;"
echo "bridge $bridge_loops event loops; nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///') with $nginx_workers workers"
if wanted rps; then
echo
echo "requests per second (small JSON answer)"
header "clients road"
table_rows rps "$clients" "${roads[*]}" 1 "%.0f"
echo
echo "latency p50 per request (us)"
header "clients road"
table_rows p50 "$clients" "${roads[*]}" 1 "%.0f"
echo
echo "added latency p50 vs direct in the same run (us)"
header "clients road"
table_rows added "$clients" "passthrough conversion nginx" 0 "%.0f"
fi
if wanted stream; then
echo
echo "long stream MB/s (upstream bytes; $stream_mb MB event stream of $deltas text deltas)"
header "road"
table_rows mbps 0 "${roads[*]}" 1 "%.1f"
echo "long stream MB/s, plain bytes (Content-Length)"
table_rows plain_mbps 0 "${plain_roads[*]}" 1 "%.1f"
echo
echo "first text delta after the upstream's first event, long stream (us)"
header "road"
table_rows first_delta 0 "${roads[*]}" 1 "%.0f"
fi
if wanted idle; then
echo
echo "idle streams: memory per stream at $idle_streams open streams (bytes, RSS delta / $idle_streams)"
header "road"
table_rows idle_bytes 0 "${idle_roads[*]}" 0 "%.0f"
echo "  streams served (first delta within ${idle_wait}s) of $idle_streams"
table_rows idle_served 0 "${idle_roads[*]}" 0 "%.0f"
fi
