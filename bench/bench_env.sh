# shellcheck shell=bash
# Sourced by the bench scripts that start bench_upstream and bench_bridge (after they set root):
# their Release build with ccache, a temporary folder ($tmp) and the programs started for the run
# (their pids in started_pids), both done away with at exit, and the ports the programs listen on.

# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../scripts/ccache-env.sh  # root: the caller's
source "$root/scripts/ccache-env.sh"

# build_bench <build dir> <jobs> <target ...>: a Release build without the launcher; on failure
# the end of its log (<build dir>/<script name>.build.log) is shown.
build_bench() {
  local dir=$1 jobs=$2 log
  shift 2
  local -a extra
  mapfile -t extra < <(ccache_args "$dir")
  echo "== build ($dir, Release)"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQIRO_BUILD_APP=OFF \
    -DQIRO_BUILD_BENCH=ON "${extra[@]}" >/dev/null
  log="$dir/$(basename "$0" .sh).build.log"
  cmake --build "$dir" -j "$jobs" --target "$@" >"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
}

# make_bench_tmp <name>: sets tmp, removed at exit after the programs in started_pids are ended.
started_pids=()
make_bench_tmp() {
  tmp="$(mktemp -d -t "qiro-$1.XXXXXX")"
  trap end_bench EXIT
  trap 'exit 130' INT TERM
}
end_bench() {
  local pid
  for pid in "${started_pids[@]+"${started_pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]+"${started_pids[@]}"}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}

# stop_started <pid>: ends a program this script started, and forgets it.
stop_started() {
  local pid kept=()
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for pid in "${started_pids[@]}"; do [[ "$pid" == "$1" ]] || kept+=("$pid"); done
  started_pids=("${kept[@]}")
}

# port_from <file> <pid>: waits for the program's "port <P>" line in <file> and prints P; gives up
# when the program has ended.
port_from() {
  local file="$1" pid="$2"
  for _ in $(seq 200); do
    if [[ -s "$file" ]]; then
      awk '/^port / {print $2; exit}' "$file"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "no port from $file" >&2
  return 1
}

# wait_listening <port>: waits until something accepts connections on 127.0.0.1:<port>.
wait_listening() {
  local port="$1"
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on $port" >&2
  return 1
}

# bridge_bench_programs <build dir> <jobs> <build: 1|0> [<bench_bridge>]: builds bench_upstream
# and bench_bridge when asked; sets bin (their folder) and bridge_bin (the one given, else the
# built one), and stops when one of them is missing.
bridge_bench_programs() {
  bin="$1/bench/bridge_vs_nginx"
  if (($3)); then build_bench "$1" "$2" bench_upstream bench_bridge; fi
  bridge_bin="${4:-$bin/bench_bridge}"
  local p
  for p in "$bin/bench_upstream" "$bridge_bin"; do
    [[ -x "$p" ]] || { echo "missing $p (build first)" >&2; exit 1; }
  done
}

# start_bench_upstream: starts "$bin/bench_upstream" on two threads (output in $tmp) and sets
# upstream_port.
# shellcheck disable=SC2034  # upstream_port: the caller's
start_bench_upstream() {
  "$bin/bench_upstream" --threads 2 >"$tmp/upstream.out" &
  upstream_pid=$!
  started_pids+=("$upstream_pid")
  upstream_port="$(port_from "$tmp/upstream.out" "$upstream_pid")"
}
