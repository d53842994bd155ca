#!/bin/sh
# envram round trips through the station path against a plain UDP echo.
# usage: bench/ate/run.sh BUILD_DIR [ROUND_TRIPS]
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/ate/run.sh BUILD_DIR [ROUND_TRIPS]" "$@"
build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUND_TRIPS]}" && pwd)
shift
exec "$build/bin/ate_bench" "$@"
