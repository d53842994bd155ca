#!/bin/sh
# lychgate's redirect servers on 4433 and 443 against nginx in the same run,
# from client namespaces over veths on the device's bridge: redirects/s with
# keep-alive and Connection: close for a wireless and a wired station, and for
# the wireless one over IPv6 (target >= 0.9 of nginx; no resets), the wired rate with 10000 bridge forwarding
# entries (within 10% of the ratio with few), system calls per keep-alive
# request (<= 4), the close rate with thousands of TIME_WAIT sockets about
# (>= 0.9 of the rate without), TLS on 443 (>= 0.8 of nginx), the redirect
# p99 beside 1000 idle and 100 slow-header connections of 20 guests and
# beside one guest's flood of 4200 (<= 10 ms), and resident memory with 1000
# open connections (<= 1 MiB more).
# usage: bench/redirect/run.sh BUILD_DIR [--seconds N] [--connections N] [--pairs N]
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/redirect/run.sh BUILD_DIR [--seconds N] [--connections N] [--pairs N]" "$@"
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
exec "$src/scripts/netns-run" "$build/bin/redirect_bench" "$@"
