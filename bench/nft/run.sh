#!/bin/sh
# The nftables backend of the portal module with 10,000 authorised guests:
# one authorisation and one removal through the control socket (target mean
# and p99 <= 1 ms each), and an authorised guest's TCP throughput through the
# device, over IPv4 and IPv6, against the same path with no portal tables
# (target >= 0.9 each).
# usage: bench/nft/run.sh BUILD_DIR [--guests N] [--samples N] [--seconds N]
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/nft/run.sh BUILD_DIR [--guests N] [--samples N] [--seconds N]" "$@"
build=$(cd "${1:?usage: run.sh BUILD_DIR [--guests N] [--samples N] [--seconds N]}" && pwd)
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
exec "$src/scripts/netns-run" "$build/bin/nft_bench" "$@"
