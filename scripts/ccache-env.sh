# shellcheck shell=bash
# Sourced by scripts/run and scripts/test (after they set root): with ccache, repeated builds reuse
# compiled objects, also across clones below the same parent folder, and the sanitizer build takes
# what it compiles as the plain build does (the tests, the fakes, the upper layers) from the plain
# build: ccache makes the paths on the command line relative to that folder, and the debug
# information names the build folder "." (else ccache keeps objects with debug information apart
# per build folder).
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
fi
ccache_args() {  # ccache_args <build folder>: the cmake arguments for it, one a line
  if command -v ccache >/dev/null; then
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    echo "-DCMAKE_CXX_FLAGS=-fdebug-prefix-map=$root/$1=."
  fi
}
