# shellcheck shell=bash
# Sourced by the script tests in this folder: root (the repository), work (a temporary folder
# removed at exit), check (compares one case, counting the failures) and finish.
# shellcheck disable=SC2034  # used by the tests that source this
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check <label> <expected> <actual>
  if [[ "$2" != "$3" ]]; then
    echo "FAIL $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}
finish() {  # finish <name>: reports and exits non-zero when a case failed
  ((failures == 0)) && echo "$1: all cases passed"
  exit $((failures > 0))
}
