#!/usr/bin/env bash
# Runs the client test (the binary given first) with its sandbox below the folder given second
# (below /var/tmp when that folder lies below /tmp): the client will not set up its shell helpers
# below /tmp. Where the system lets an unprivileged
# user make namespaces, the test runs in a network namespace of its own with only loopback up,
# so that neither the client nor the launcher can reach any address but 127.0.0.1; elsewhere it
# relies on the client's switches that turn its update check and reports off.
set -euo pipefail
test_bin="$1"
work="$2"
shift 2
mkdir -p "$work"
# A checkout below /tmp puts the build folder there too: the sandbox then goes below /var/tmp,
# and is removed afterwards.
if [[ "$(cd "$work" && pwd -P)/" == /tmp/* ]]; then
  work="$(mktemp -d /var/tmp/qiro-codex-client.XXXXXX)"
  trap 'rm -rf "$work"' EXIT
fi
export TMPDIR="$work"
if command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare -rn ip link set lo up 2>/dev/null; then
  unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$test_bin" "$@"
  exit
fi
echo "codex_client: no network namespace can be made here; running with loopback and the outside" >&2
"$test_bin" "$@"
