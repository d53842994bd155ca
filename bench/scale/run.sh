#!/bin/sh
# lychgate at scale: 1000, 3000 and 10000 accounts and sessions on a device
# of its own (broker, portald, websrv, lychgate as processes in a network
# namespace of its own), each figure beside its reference from the same run,
# then the bus drain of 100000 preloaded messages (bus_bench --drain) on the
# device's broker once the daemons are gone.
# The device root is kept in RAM when the host has /dev/shm, as the device's
# /var is. Exit status 1 when a target is missed at the last size.
# usage: bench/scale/run.sh BUILD_DIR [sizes, e.g. 1000,3000,10000]
set -e
usage="usage: bench/scale/run.sh BUILD_DIR [sizes, e.g. 1000,3000,10000]"
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "$usage" "$@"
build=$(cd "${1:?$usage}" && pwd)
sizes=${2:-1000,3000,10000}
src=$(cd "$(dirname "$0")/../.." && pwd)
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
root=$(mktemp -d "$base/scale-bench.XXXXXX")
trap 'rm -rf "$root"' EXIT
device=$root/device
. "$src/bench/support/device.sh"
device_layout "$device" "$build/bin" "$src"
# The same settings for the copies of the tables the references work on.
cp -a "$device" "$root/copy"

FW_ROOT=$device "$src/scripts/netns-run" sh -c '
	bin=$1
	pids=
	daemons=
	trap "kill \$pids 2>/dev/null; wait" EXIT
	. "$4/bench/support/device.sh"
	device_start "$bin"
	status=0
	"$bin/scale_bench" "$FW_ROOT" "$2" "$lychgate" --sizes "$3" || status=$?
	grep -v "^\[lychgate\] DEBUG" "$FW_ROOT/var/lychgate.log" | grep -v "Invalid(2) info: scale-probe~" | head -20 >&2

	# The bus drain, on the broker alone.
	if "$bin/bus_bench" --help 2>/dev/null | grep -q -- --drain; then
		kill $daemons 2>/dev/null
		wait $daemons 2>/dev/null || true
		if "$bin/bus_bench" --drain 100000; then
			echo "target drain ratio >= 0.90: met"
		else
			echo "target drain ratio >= 0.90: missed"
			status=1
		fi
	else
		echo "drain: not available"
	fi
	exit $status
' scale "$build/bin" "$root/copy" "$sizes" "$src"
