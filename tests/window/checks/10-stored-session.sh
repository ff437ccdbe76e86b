#!/usr/bin/env bash
# The second start asked each read the frame and the workbench start with once (the local Codex
# packages, read only while Codex is missing, at most once): counted in the shell's own record of
# the commands the page asked (QIRO_STARTUP_TRACE), in the second start's launcher log.
set -euo pipefail
log="$WINDOW_WORK/launcher-restart.log"
[[ -s "$log" ]] || { echo "no log of the second start at $log"; exit 1; }
asked() { grep -c "^qiro-startup [0-9]* command $1\$" "$log" || true; }
status=0
for command in claude_status announcements service_status check_update release_info codex_packages; do
  n=$(asked "$command")
  most=1
  least=1
  [[ "$command" == codex_packages ]] && least=0
  ((n >= least && n <= most)) || { echo "$command asked $n times"; status=1; }
done
exit $status
