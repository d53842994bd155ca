#!/bin/sh
# Resident memory of an idle lychgate (target: under 8 MiB), on a device of
# its own with the broker and the portal-module stand-in, after start-up
# and a few housekeeping passes.
# usage: bench/idle/run.sh BUILD_DIR
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/idle/run.sh BUILD_DIR" "$@"
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
"$src/scripts/device-layout" "$root" "$build/bin" >/dev/null
"$src/scripts/broker-conf" 1883 "$root" > "$root/etc/mosquitto.conf"
FW_ROOT=$root "$build/bin/cfm" set test.clock.scale 30 >/dev/null

FW_ROOT=$root "$src/scripts/netns-run" sh -c '
	bin=$1
	mosquitto -c "$FW_ROOT/etc/mosquitto.conf" > "$FW_ROOT/var/mosquitto.log" 2>&1 &
	broker=$!
	"$bin/portald" > "$FW_ROOT/var/portald.log" 2>&1 &
	portald=$!
	sleep 0.5
	PATH="$bin/modtools:$PATH" "$bin/lychgate" > "$FW_ROOT/var/lychgate.log" 2>&1 &
	pid=$!
	sleep 10
	rss=$(awk "/^VmRSS/ {print \$2}" /proc/$pid/status)
	hwm=$(awk "/^VmHWM/ {print \$2}" /proc/$pid/status)
	kill $pid $portald $broker
	printf "idle lychgate: VmRSS %d KiB, peak %d KiB, target 8192 KiB: %s\n" "$rss" "$hwm" \
		"$( [ "$rss" -lt 8192 ] && echo met || echo missed)"
	[ "$rss" -lt 8192 ]
' idle "$build/bin"
