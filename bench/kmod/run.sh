#!/bin/sh
# kernel_add_portal_user and kernel_del_portal_user against a portal-module
# stand-in holding 10,000 authorised clients, in rounds alternating with one
# that holds none (target: its own user time per request at most 1.5
# times the empty one's).
# usage: bench/kmod/run.sh BUILD_DIR [--users N] [--pairs N]
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/kmod/run.sh BUILD_DIR [--users N] [--pairs N]" "$@"
build=$(cd "${1:?usage: run.sh BUILD_DIR [--users N] [--pairs N]}" && pwd)
shift
exec "$build/bin/kmod_bench" "$@"
