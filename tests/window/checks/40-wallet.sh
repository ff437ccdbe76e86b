#!/usr/bin/env bash
# The wallet step placed one order: its local payment page is the only file in the pay folder,
# readable by the user alone, and posts to the fake site's payment address.
set -euo pipefail
dir="$WINDOW_SANDBOX/app-home/pay"
pages=("$dir"/pay-*.html)
[[ ${#pages[@]} -eq 1 && -f "${pages[0]}" ]] || { echo "expected one payment page in $dir"; ls -la "$dir"; exit 1; }
mode=$(stat -c %a "${pages[0]}")
[[ "$mode" == 600 ]] || { echo "payment page mode is $mode, not 600"; exit 1; }
grep -q "action=\"$WINDOW_ORIGIN/pay/submit\"" "${pages[0]}" || { echo "payment page posts elsewhere"; exit 1; }
grep -q 'name="name" value="充值 &lt;' "${pages[0]}" || { echo "payment page fields are not escaped"; exit 1; }
