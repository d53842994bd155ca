#!/bin/sh
# Bus throughput against a raw libmosquitto subscriber, on a broker of its
# own in a network namespace of its own: messages from mosquitto_pub
# processes, a drain of 100,000 preloaded messages (exit 1 below 0.90 of
# raw), and the five publications of 20,000 online announcements against a
# bare libmosquitto client making them.
# usage: bench/bus/run.sh BUILD_DIR [messages] [publishers]
set -e
usage="usage: bench/bus/run.sh BUILD_DIR [messages] [publishers]"
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "$usage" "$@"
build=${1:?$usage}
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/var" "$work/cfg"
"$src/scripts/broker-conf" 1883 "$work" > "$work/mosquitto.conf"
# The bench's processes read their settings from a device root of their own, as on a device.
FW_ROOT=$work "$src/scripts/netns-run" sh -c '
	mosquitto -c "$1/mosquitto.conf" > "$1/mosquitto.log" 2>&1 &
	broker=$!
	trap "kill $broker" EXIT
	for i in $(seq 50); do
		mosquitto_pub -q 1 -t bench.up -n 2>/dev/null && break
		sleep 0.1
	done
	bench=$2
	shift 2
	"$bench" "$@"
	status=0
	"$bench" --drain 100000 || status=1
	"$bench" --publish 20000
	exit $status
' run.sh "$work" "$build/bin/bus_bench" "$@"
