# shellcheck shell=bash
# Sourced by scripts/run, scripts/test and bench/bench_env.sh (after they set root): with ccache,
# repeated builds reuse compiled objects, also across clones below the same parent folder, and the
# sanitizer build takes what it compiles as the plain build does (the tests, the fakes, the upper
# layers) from the plain build: ccache makes the paths on the command line relative to that folder,
# and the debug information names the build folder "." (else ccache keeps objects with debug
# information apart per build folder).
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
fi
ccache_args() {  # ccache_args <build folder, below root or absolute>: the cmake arguments, one a line
  if command -v ccache >/dev/null; then
    local dir=$1
    [[ "$dir" == /* ]] || dir="$root/$dir"
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    echo "-DCMAKE_CXX_FLAGS=-fdebug-prefix-map=$dir=."
  fi
}
