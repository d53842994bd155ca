#!/bin/sh
# Account logins through lychgate, from "auth.request.auth" on the bus to the
# web server's notification, with 10000 accounts at 0, 1000 and 10000 users
# online (targets at 10000: >= 1000 logins/s, p99 <= 10 ms at 1000/s), beside
# one SQLite insert + one loopback HTTP request timed in the same run.
# A device of its own in a network namespace of its own; the device root is
# kept in RAM when the host has /dev/shm, as the device's /var is.
# usage: bench/login/run.sh BUILD_DIR [logins per run] [paced rate]
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/login/run.sh BUILD_DIR [logins per run] [paced rate]" "$@"
build=$(cd "${1:?usage: run.sh BUILD_DIR [logins per run] [paced rate]}" && pwd)
logins=${2:-1000}
rate=${3:-1000}
src=$(cd "$(dirname "$0")/../.." && pwd)
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
root=$(mktemp -d "$base/login-bench.XXXXXX")
trap 'rm -rf "$root"' EXIT
. "$src/bench/support/device.sh"
device_layout "$root" "$build/bin" "$src"

FW_ROOT=$root "$src/scripts/netns-run" sh -c '
	bin=$1
	logins=$2
	rate=$3
	pids=
	trap "kill \$pids 2>/dev/null; wait" EXIT
	. "$4/bench/support/device.sh"
	device_start "$bin"
	ref=$("$bin/login_ref" "$FW_ROOT/var/reference.db" http://127.0.0.1/goform/localMsg "$logins")
	echo "$ref" | grep -v "^reference-us "
	status=0
	"$bin/login_bench" "$FW_ROOT" --logins "$logins" --rate "$rate" \
		--reference-us "$(echo "$ref" | sed -n "s/^reference-us //p")" || status=$?
	grep -v "^\[lychgate\] DEBUG" "$FW_ROOT/var/lychgate.log" | head -20 >&2
	exit $status
' login "$build/bin" "$logins" "$rate" "$src"
