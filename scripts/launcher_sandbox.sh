# shellcheck shell=bash
# Sourced by scripts/smoke_test.sh, bench/startup.sh and tests/window/world.sh: what a start of the
# real launcher in sandbox mode against fake servers on 127.0.0.1 needs.
#
# make_work_folder <tag> sets $work to a new private folder below /tmp named after <tag>;
# remove_work_folder removes it. stop_program <pid> ends a program started in the background
# (nothing when <pid> is empty).
#
# start_fake_site <qiro-fake-site> <tag> [keep dir] makes the work folder, starts the fake relay
# site on 127.0.0.1 with its origin file there and sets $origin; <tag> also starts the error
# messages. On exit the site is stopped and the folder removed, its files copied first into
# <keep dir> when one is given.
#
# offline_env holds the variables that send every outside address to a closed local proxy port.
#
# make_sandbox_env <dir> makes the home folders of one sandboxed start below <dir> and sets the
# array sandbox_env to its environment against the site at $origin, offline.

make_work_folder() {
  work=$(mktemp -d "/tmp/qiro-$1.XXXXXX")
  chmod 700 "$work"
}

remove_work_folder() {
  # The web view's helper processes may still be flushing caches for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null || true; }
}

stop_program() {
  if [[ -n "$1" ]]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}

start_fake_site() {
  local fake_site=$1 tag=$2
  make_work_folder "$tag"
  keep_dir=${3:-}
  site_pid=""
  trap stop_fake_site EXIT
  "$fake_site" "$work/origin" >"$work/fake-site.log" 2>&1 &
  site_pid=$!
  for _ in $(seq 1 100); do [[ -s "$work/origin" ]] && break; sleep 0.1; done
  origin=$(cat "$work/origin" 2>/dev/null || true)
  if [[ "$origin" != http://127.0.0.1:* ]]; then
    echo "$tag: the fake site did not start" >&2
    cat "$work/fake-site.log" >&2 || true
    exit 1
  fi
}

stop_fake_site() {
  stop_program "$site_pid"
  if [[ -n "$keep_dir" ]]; then mkdir -p "$keep_dir"; cp -r "$work"/. "$keep_dir"/ 2>/dev/null || true; fi
  remove_work_folder
}

# shellcheck disable=SC2034,SC2054  # read by the caller; the commas are inside values
offline_env=(
  http_proxy=http://127.0.0.1:2 https_proxy=http://127.0.0.1:2 HTTP_PROXY=http://127.0.0.1:2
  HTTPS_PROXY=http://127.0.0.1:2 ALL_PROXY=http://127.0.0.1:2 no_proxy=127.0.0.1,localhost
  NO_PROXY=127.0.0.1,localhost
)

make_sandbox_env() {
  local dir=$1
  mkdir -p "$dir/xdg/runtime" "$dir/xdg/cache" "$dir/xdg/data" "$dir/xdg/config"
  chmod 700 "$dir/xdg/runtime"
  # shellcheck disable=SC2034  # read by the caller
  sandbox_env=(
    HOME="$dir/home"
    XDG_RUNTIME_DIR="$dir/xdg/runtime" XDG_CACHE_HOME="$dir/xdg/cache"
    XDG_DATA_HOME="$dir/xdg/data" XDG_CONFIG_HOME="$dir/xdg/config"
    QIRO_LAUNCHER_SANDBOX=1 QIRO_LAUNCHER_SANDBOX_DIR="$dir/sandbox"
    QIRO_ORIGIN="$origin" QIRO_STATUS_URL="" QIRO_LAUNCHER_ISOLATE_CODEX=1
    "${offline_env[@]}" QIRO_NO_ERROR_DIALOG=1
  )
}
