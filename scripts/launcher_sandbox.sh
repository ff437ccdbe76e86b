# shellcheck shell=bash
# Sourced by scripts/smoke_test.sh and bench/startup.sh: what a start of the real launcher in
# sandbox mode against the fake relay site on 127.0.0.1 needs.
#
# start_fake_site <qiro-fake-site> <tag> makes a private work folder below /tmp ($work), starts
# the fake relay site on 127.0.0.1 with its origin file there and sets $origin; <tag> names the
# folder and starts the error messages. On exit the site is stopped and the folder removed; a
# function keep_work, where the caller defines one, runs first to save what it wants of $work.
#
# make_sandbox_env <dir> makes the home folders of one sandboxed start below <dir> and sets the
# array sandbox_env to its environment against the site at $origin; every outside address goes
# to a closed local proxy port.

start_fake_site() {
  local fake_site=$1 tag=$2
  work=$(mktemp -d "/tmp/qiro-$tag.XXXXXX")
  chmod 700 "$work"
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
  if [[ -n "$site_pid" ]]; then kill "$site_pid" 2>/dev/null || true; wait "$site_pid" 2>/dev/null || true; fi
  if declare -F keep_work >/dev/null; then keep_work; fi
  # The web view's helper processes may still be flushing caches for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null || true; }
}

make_sandbox_env() {
  local dir=$1
  mkdir -p "$dir/xdg/runtime" "$dir/xdg/cache" "$dir/xdg/data" "$dir/xdg/config"
  chmod 700 "$dir/xdg/runtime"
  # shellcheck disable=SC2034,SC2054  # read by the caller; the commas are inside values
  sandbox_env=(
    HOME="$dir/home"
    XDG_RUNTIME_DIR="$dir/xdg/runtime" XDG_CACHE_HOME="$dir/xdg/cache"
    XDG_DATA_HOME="$dir/xdg/data" XDG_CONFIG_HOME="$dir/xdg/config"
    QIRO_LAUNCHER_SANDBOX=1 QIRO_LAUNCHER_SANDBOX_DIR="$dir/sandbox"
    QIRO_ORIGIN="$origin" QIRO_STATUS_URL="" QIRO_LAUNCHER_ISOLATE_CODEX=1
    http_proxy=http://127.0.0.1:2 https_proxy=http://127.0.0.1:2 HTTP_PROXY=http://127.0.0.1:2
    HTTPS_PROXY=http://127.0.0.1:2 ALL_PROXY=http://127.0.0.1:2 no_proxy=127.0.0.1,localhost
    NO_PROXY=127.0.0.1,localhost QIRO_NO_ERROR_DIALOG=1
  )
}
