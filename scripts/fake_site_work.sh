# shellcheck shell=bash
# Sourced by scripts/smoke_test.sh and bench/startup.sh.
#
# start_fake_site <qiro-fake-site> <tag> makes a private work folder below /tmp ($work), starts
# the fake relay site on 127.0.0.1 with its origin file there and sets $origin; <tag> names the
# folder and starts the error messages. On exit the site is stopped and the folder removed; a
# function keep_work, where the caller defines one, runs first to save what it wants of $work.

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
