#!/bin/sh
# get_ifname_by_mac on a bridge of 10 and of 10,000 forwarding entries: time
# and system calls per lookup (target: the big table within 1.1 times the
# small one's time, and no more system calls).
# usage: bench/fdb/run.sh BUILD_DIR [--rounds N] [--lookups N]
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/fdb/run.sh BUILD_DIR [--rounds N] [--lookups N]" "$@"
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
exec "$src/scripts/netns-run" "$build/bin/fdb_bench" "$@"
