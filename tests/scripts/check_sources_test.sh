#!/usr/bin/env bash
# scripts/check-sources on small source trees: which includes it refuses, that it finds an
# unformatted file, and that a clean tree passes, both inside a git work tree (tracked and new
# files) and in a plain folder.
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

# A tree with one formatted source file that holds the given include line.
make_tree() {  # make_tree <folder> <include line>
  rm -rf "$1"
  mkdir -p "$1/core/src/site" "$1/tests/site"
  cp "$root/.clang-format" "$1/"
  printf '%s\n\nint answer() {\n  return 42;\n}\n' "$2" >"$1/core/src/site/session.cpp"
  printf '#include "site/session.h"\n' >"$1/tests/site/session_test.cpp"
}
verdict() {  # verdict <folder>: "pass", or what was refused: "include", "format" or both
  if "$root/scripts/check-sources" "$1" >"$work/out" 2>&1; then
    echo pass
    return
  fi
  local why=()
  grep -q 'leave their folder' "$work/out" && why+=(include)
  grep -q 'not formatted' "$work/out" && why+=(format)
  echo "${why[*]:-unknown}"
}

while IFS='|' read -r include expected; do
  make_tree "$work/plain" "$include"
  check "plain folder: $include" "$expected" "$(verdict "$work/plain")"
done <<'CASES'
#include "base/result.h"|pass
#include <boost/json.hpp>|pass
#include "session_parts.h"|pass
#include "site/v1..v2.h"|pass
#include "../service/launcher_service.h"|include
#include "../../tests/fakes/fake_site.h"|include
#include "site/../service/launcher_service.h"|include
#include <../service/launcher_service.h>|include
#include "../service/launcher_service.h"  // the session's owner|include
#include "/work/core/src/service/launcher_service.h"|include
#include "site/.."|include
#  include "../service/launcher_service.h"|include format
CASES

# The refusal names the file and line.
make_tree "$work/plain" '#include "../service/launcher_service.h"'
verdict "$work/plain" >/dev/null
got="$(grep -c '^core/src/site/session.cpp:1:' "$work/out")"
check "names the offending line" 1 "$got"

# An unformatted file is refused, and named.
make_tree "$work/plain" '#include "base/result.h"'
printf 'int  badly( ) {return 1;}\n' >"$work/plain/tests/site/badly_test.cpp"
check "unformatted file" format "$(verdict "$work/plain")"
got="$(grep -c 'tests/site/badly_test.cpp' "$work/out")"
check "names the unformatted file" 1 "$((got > 0))"

# In a git work tree a new file counts before it is committed; an ignored one does not.
make_tree "$work/repo" '#include "base/result.h"'
git -C "$work/repo" init -q
git -C "$work/repo" add -A
check "git tree, clean" pass "$(verdict "$work/repo")"
printf 'build/\n' >"$work/repo/.gitignore"
mkdir -p "$work/repo/build" "$work/repo/core/build"
printf '#include "../x.h"\n' >"$work/repo/core/build/generated.cpp"
check "git tree, ignored folder" pass "$(verdict "$work/repo")"
printf '#include "../x.h"\n' >"$work/repo/core/src/site/new_file.cpp"
check "git tree, new file" include "$(verdict "$work/repo")"

finish check-sources
