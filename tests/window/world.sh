# shellcheck shell=bash
# Sourced by run.sh and selftest.sh: the work folder, the fake servers, the launcher's sandbox
# environment and its start under Xvfb they share. Each function reports with the caller's tag
# ("window:", "selftest:").
# shellcheck source-path=SCRIPTDIR source=../../scripts/launcher_sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/launcher_sandbox.sh"

# make_work <tag> <artefact dir>: sets work (a private temporary folder) and artifacts (emptied;
# QIRO_WINDOW_ARTIFACTS_SUFFIX, when set, is appended to its name, so that a second run of the
# same test keeps the first one's), and removes the work folder at exit after copying the logs and
# the files of keep_files; the programs of other_pids end with it.
keep_files=()
other_pids=()
world_pid=""
launcher_pid=""
make_work() {
  make_work_folder "$1"
  artifacts=$2${QIRO_WINDOW_ARTIFACTS_SUFFIX:-}
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  artifacts=$(cd "$artifacts" && pwd)
  trap cleanup_work EXIT
}

cleanup_work() {
  stop_program "$launcher_pid"
  stop_program "$world_pid"
  local pid
  for pid in "${other_pids[@]}"; do stop_program "$pid"; done
  cp "$work"/launcher.log "$work"/world.log "$artifacts"/ 2>/dev/null || true
  local f
  for f in "${keep_files[@]}"; do cp "$work/${f%%:*}" "$artifacts/${f#*:}" 2>/dev/null || true; done
  cp "$work"/sandbox/app-home/logs/launcher.log "$artifacts"/app.log 2>/dev/null || true
  remove_work_folder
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

# make_launcher_env: sets launcher_env, the variables the launcher runs with: the sandbox below the
# work folder (offline, see make_sandbox_env), its own folder for Codex packages and the fake
# servers' addresses.
make_launcher_env() {
  make_sandbox_env "$work"
  mkdir -p "$work/packages"
  launcher_env=("${sandbox_env[@]}" QIRO_CODEX_PACKAGE_DIR="$work/packages" "${world_env[@]}")
}

# start_launcher <seconds> <program> [NAME=value ...]: starts the program under Xvfb in the sandbox
# with those extra variables, its output in launcher.log (or the file launcher_log names), ended by
# timeout after <seconds>; sets launcher_pid. The session bus of the machine is left out.
start_launcher() {
  local seconds=$1 program=$2
  shift 2
  make_launcher_env
  env -u DBUS_SESSION_BUS_ADDRESS "${launcher_env[@]}" "$@" \
    QIRO_TEST_PICTURE_DIR="$artifacts" QIRO_TEST_WEB_CONSOLE=1 \
    timeout "$seconds" xvfb-run -a -s "-screen 0 1280x800x24" "$program" >"${launcher_log:-$work/launcher.log}" 2>&1 &
  launcher_pid=$!
}

launcher_running() { kill -0 "$launcher_pid" 2>/dev/null; }

# wait_launcher: waits for the launcher to end and sets launcher_rc to its exit status.
# shellcheck disable=SC2034  # launcher_rc is read by the caller
wait_launcher() {
  launcher_rc=0
  wait "$launcher_pid" || launcher_rc=$?
  launcher_pid=""
}
