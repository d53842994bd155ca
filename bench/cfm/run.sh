#!/bin/sh
# GetValue and get_dbg_level on a store of 500 keys against one stat() of the
# store file (targets: at most 3x and 0.5x).
# usage: bench/cfm/run.sh BUILD_DIR [calls]
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/cfm/run.sh BUILD_DIR [calls]" "$@"
build=${1:?usage: run.sh BUILD_DIR [calls]}
shift
exec "$build/bin/cfm_get_bench" "$@"
