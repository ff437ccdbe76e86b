#!/usr/bin/env bash
# scripts/node-env.sh without the network: which node versions count as current, and which node
# ends up first on the PATH with an old or a current one there and with or without the cache.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

# A stand-in `node` that only answers --version.
fake_node() {  # fake_node <folder> <version>
  mkdir -p "$1"
  printf '#!/bin/sh\necho %s\n' "$2" >"$1/node"
  chmod +x "$1/node"
}

export QIRO_NODE_CACHE="$work/cache"
# shellcheck source-path=SCRIPTDIR source=../../scripts/node-env.sh
source "$root/scripts/node-env.sh"

while read -r version expected; do
  got=no
  node_version_ok "$version" && got=yes
  check "version $version" "$expected" "$got"
done <<'CASES'
v18.19.0 no
v20.18.3 no
v20.19.0 yes
v20.19.5 yes
v21.0.0 yes
v22.1.0 yes
v24.24.0 yes
v100.0.0 yes
v20 no
vx.y.z no
garbage no
CASES

# The checks run with nothing else on the PATH, so a node of the machine cannot answer.
base_path="$work/empty"
mkdir -p "$base_path"
fake_node "$work/old" v18.19.0
fake_node "$work/new" v22.12.0
cached="$QIRO_NODE_CACHE/$QIRO_NODE_VERSION/bin"
# A fresh shell with only that PATH that sources node-env.sh and runs the commands.
with_path() {  # with_path <PATH> <commands>
  PATH="$1" "$BASH" -c "source '$root/scripts/node-env.sh'; $2"
}

# An old node and nothing cached: no current node without fetching.
got="$(with_path "$work/old:$base_path" "use_current_node && echo ok || echo missing")"
check "old node, empty cache" missing "$got"

# A current node on the PATH is used as it is, cache or not.
fake_node "$cached" "v$QIRO_NODE_VERSION"
got="$(with_path "$work/new:$base_path" "use_current_node; node --version")"
check "current node kept" v22.12.0 "$got"

# An old node with the release cached: the cached one comes first on the PATH.
got="$(with_path "$work/old:$base_path" "use_current_node; command -v node")"
check "old node, cached release" "$cached/node" "$got"

# No node at all, release cached: the same.
got="$(with_path "$base_path" "use_current_node; command -v node")"
check "no node, cached release" "$cached/node" "$got"

finish node-env
