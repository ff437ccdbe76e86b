#!/usr/bin/env bash
# Runs the client test (the binary given first) with its sandbox below the folder given second:
# the client will not set up its shell helpers below /tmp. Where the system lets an unprivileged
# user make namespaces, the test runs in a network namespace of its own with only loopback up,
# so that neither the client nor the launcher can reach any address but 127.0.0.1; elsewhere it
# relies on the client's switches that turn its update check and reports off.
set -euo pipefail
test_bin="$1"
work="$2"
shift 2
mkdir -p "$work"
export TMPDIR="$work"
if command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare -rn ip link set lo up 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$test_bin" "$@"
fi
echo "codex_client: no network namespace can be made here; running with loopback and the outside" >&2
exec "$test_bin" "$@"
