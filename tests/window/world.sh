# Sourced by run.sh and selftest.sh: the work folder, the fake servers, the launcher's sandbox
# environment and its start under Xvfb they share. Each function reports with the caller's tag
# ("window:", "selftest:").

# make_work <tag> <artefact dir>: sets work (a private temporary folder) and artifacts (emptied),
# and removes the work folder at exit after copying the logs and the files of keep_files.
keep_files=()
world_pid=""
launcher_pid=""
make_work() {
  work=$(mktemp -d "/tmp/qiro-$1.XXXXXX")
  chmod 700 "$work"
  artifacts=$2
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  artifacts=$(cd "$artifacts" && pwd)
  trap cleanup_work EXIT
}

cleanup_work() {
  if [[ -n "$launcher_pid" ]]; then kill "$launcher_pid" 2>/dev/null || true; wait "$launcher_pid" 2>/dev/null || true; fi
  if [[ -n "$world_pid" ]]; then kill "$world_pid" 2>/dev/null || true; wait "$world_pid" 2>/dev/null || true; fi
  cp "$work"/launcher.log "$work"/world.log "$artifacts"/ 2>/dev/null || true
  local f
  for f in "${keep_files[@]}"; do cp "$work/${f%%:*}" "$artifacts/${f#*:}" 2>/dev/null || true; done
  cp "$work"/sandbox/app-home/logs/launcher.log "$artifacts"/app.log 2>/dev/null || true
  # The web view's helper processes may still be flushing caches for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null || true; }
}

# start_world <tag> <world program> [NAME=value ...]: starts the fake servers with those extra
# variables and sets world_env (their addresses, as NAME=value lines) and origin.
start_world() {
  local tag=$1 program=$2
  shift 2
  env "$@" "$program" "$work/world.env" >"$work/world.log" 2>&1 &
  world_pid=$!
  for _ in $(seq 1 300); do [[ -s "$work/world.env" ]] && break; sleep 0.1; done
  world_env=()
  local line kv
  while IFS= read -r line; do
    [[ "$line" =~ ^[A-Z][A-Z0-9_]*= ]] || { echo "$tag bad line in world.env: $line" >&2; exit 1; }
    world_env+=("$line")
  done <"$work/world.env"
  origin=""
  for kv in "${world_env[@]}"; do [[ "$kv" == QIRO_ORIGIN=* ]] && origin=${kv#QIRO_ORIGIN=}; done
  if [[ "$origin" != http://127.0.0.1:* ]]; then
    echo "$tag the fake servers did not start" >&2
    cat "$work/world.log" >&2 || true
    exit 1
  fi
}

# sandbox_env: sets launcher_env, the variables the launcher runs with: its folders inside the
# work folder, sandbox mode, the fake servers' addresses, and every proxy pointed at a closed port
# so that nothing leaves the machine.
sandbox_env() {
  mkdir -p "$work/xdg/runtime" "$work/xdg/cache" "$work/xdg/data" "$work/xdg/config" "$work/packages"
  chmod 700 "$work/xdg/runtime"
  launcher_env=(
    HOME="$work/home"
    XDG_RUNTIME_DIR="$work/xdg/runtime" XDG_CACHE_HOME="$work/xdg/cache"
    XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config"
    QIRO_LAUNCHER_SANDBOX=1 QIRO_LAUNCHER_SANDBOX_DIR="$work/sandbox"
    QIRO_STATUS_URL="" QIRO_LAUNCHER_ISOLATE_CODEX=1 QIRO_CODEX_PACKAGE_DIR="$work/packages"
    http_proxy=http://127.0.0.1:2 https_proxy=http://127.0.0.1:2 HTTP_PROXY=http://127.0.0.1:2
    HTTPS_PROXY=http://127.0.0.1:2 ALL_PROXY=http://127.0.0.1:2 no_proxy=127.0.0.1,localhost
    NO_PROXY=127.0.0.1,localhost
    "${world_env[@]}"
  )
}

# start_launcher <seconds> <program> [NAME=value ...]: starts the program under Xvfb in the sandbox
# with those extra variables, its output in launcher.log, ended by timeout after <seconds>; sets
# launcher_pid. The session bus of the machine is left out.
start_launcher() {
  local seconds=$1 program=$2
  shift 2
  sandbox_env
  env -u DBUS_SESSION_BUS_ADDRESS "${launcher_env[@]}" "$@" \
    QIRO_TEST_PICTURE_DIR="$artifacts" QIRO_TEST_WEB_CONSOLE=1 QIRO_NO_ERROR_DIALOG=1 \
    timeout "$seconds" xvfb-run -a -s "-screen 0 1280x800x24" "$program" >"$work/launcher.log" 2>&1 &
  launcher_pid=$!
}

launcher_running() { kill -0 "$launcher_pid" 2>/dev/null; }

# wait_launcher: waits for the launcher to end and sets launcher_rc to its exit status.
wait_launcher() {
  launcher_rc=0
  wait "$launcher_pid" || launcher_rc=$?
  launcher_pid=""
}
