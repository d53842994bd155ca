#!/bin/sh
# lychgate's redirect servers on 4433 and 443 against nginx in the same run,
# from a client namespace over a veth on the device's bridge (target: >= 0.8
# of nginx for each figure; redirect p99 <= 10 ms beside 1000 idle and 100
# slow-header connections of 20 guests, and beside one guest's flood of 4200);
# resident memory with 1000 open connections.
# usage: bench/redirect/run.sh BUILD_DIR [--seconds N] [--connections N]
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/redirect/run.sh BUILD_DIR [--seconds N] [--connections N]" "$@"
build=$(cd "${1:?usage: run.sh BUILD_DIR [--seconds N] [--connections N]}" && pwd)
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
exec "$src/scripts/netns-run" "$build/bin/redirect_bench" "$@"
