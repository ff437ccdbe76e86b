#!/usr/bin/env bash
# The installed app lies in the sandbox's Applications folder, whole (the stand-in signature
# check passes on it), the downloaded package is gone and no work folder is left behind.
set -euo pipefail
app="$WINDOW_SANDBOX/Applications.noindex/ChatGPT.app"
[[ -f "$app/Contents/Info.plist" ]] || { echo "no installed app at $app"; exit 1; }
[[ -f "$app/Contents/_CodeSignature/seal" ]] || { echo "the installed app lost its seal"; exit 1; }
shopt -s nullglob
left=("$WINDOW_SANDBOX"/app-home/downloads.noindex/*.zip)
[[ ${#left[@]} -eq 0 ]] || { echo "the downloaded package is still there: ${left[*]}"; exit 1; }
work=("$WINDOW_SANDBOX"/app-home/install-staging.noindex/*)
[[ ${#work[@]} -eq 0 ]] || { echo "a work folder was left: ${work[*]}"; exit 1; }
grep -q "codexPath" "$WINDOW_RESULT" || { echo "the step recorded no path"; exit 1; }
