# shellcheck shell=bash
# Sourced by scripts/test: a command run with every process it starts seeing the wall clock at a
# given local time, running on from there, through Debian's libfaketime (package faketime, whose
# library comes with libfaketime). The monotonic clock stays real, so that time-outs and waits
# keep their length.
#
#   at_local_time <YYYY-MM-DD HH:MM:SS> <command> [argument ...]
#
# The processes share one clock (FAKETIME_DONT_RESET): each one started later goes on from where
# the first one's clock is, rather than at the time given again. `date`, C's time() and localtime(),
# WebKit's web process and JavaScript's Date all see it; the time is local time, in the zone of
# TZ or /etc/localtime.
#
# faketime_library prints the path of libfaketimeMT.so.1, or fails saying it is missing.

faketime_library() {
  local lib="" triplet
  lib=$(dpkg -L libfaketime 2>/dev/null | grep -m 1 '/libfaketimeMT\.so\.1$' || true)
  if [[ -z "$lib" ]]; then
    triplet=$(gcc -print-multiarch 2>/dev/null || true)
    lib="/usr/lib/${triplet:-x86_64-linux-gnu}/faketime/libfaketimeMT.so.1"
  fi
  if [[ ! -f "$lib" ]]; then
    echo "libfaketime is missing (no $lib): install the Debian package faketime (scripts/install-deps)" >&2
    return 1
  fi
  echo "$lib"
}

at_local_time() {
  local time=$1 lib pid rc=0
  shift
  lib=$(faketime_library) || return 1
  faketime_clear_stale
  env LD_PRELOAD="$lib${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="@$time" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_DONT_RESET=1 "$@" &
  pid=$!
  wait "$pid" || rc=$?
  # The first process made the shared clock under its own id, and libfaketime leaves it behind.
  rm -f "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid"
  return "$rc"
}

# libfaketime refuses to start a process whose id names a shared clock left behind by an ended
# one (it cannot clean up after a killed run): those of processes no longer running go.
faketime_clear_stale() {
  local f pid
  for f in /dev/shm/faketime_shm_*; do
    [[ -e "$f" ]] || continue
    pid=${f##*_}
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kill -0 "$pid" 2>/dev/null && continue
    rm -f "$f" "/dev/shm/sem.faketime_sem_$pid"
  done
}

