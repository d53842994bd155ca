#!/bin/sh
# What a broker restart in a storm loses: N announcements ("auth.user.online",
# one client each) go to lychgate at QoS 1; when a quarter of them are in
# "auth-online", the broker gets SIGNAL (KILL or TERM) and is started again.
# With WAIT, lychgate is stopped (SIGSTOP) through the storm, so that the
# backlog waits in the broker, and the broker gets SIGNAL WAIT seconds after
# it acknowledged the last one. Prints how many the broker acknowledged to
# the publisher and how many of those never became a row.
# usage: bench/bus/broker_kill.sh BUILD_DIR [N] [SIGNAL] [WAIT]
usage="usage: broker_kill.sh BUILD_DIR [N] [SIGNAL] [WAIT]   (what a broker restart in a storm loses)"
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "$usage" "$@"
build=$(cd "$1" && pwd)
n=${2:-5000}
sig=${3:-KILL}
wait_s=${4:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
"$src/scripts/device-layout" "$root/dev" "$build/bin" >/dev/null
"$src/scripts/broker-conf" 1883 "$root/dev" > "$root/mosquitto.conf"
i=0
while [ $i -lt "$n" ]; do
	printf 'Web~guest~10.%d.%d.%d~02:00:00:%02X:%02X:%02X\n' $((i / 62500)) $((i / 250 % 250)) $((i % 250 + 1)) \
		$((i / 65536)) $((i / 256 % 256)) $((i % 256))
	i=$((i + 1))
done > "$root/lines"

FW_ROOT=$root/dev "$src/scripts/netns-run" sh -c '
	bin=$1/bin; r=$2; n=$3; sig=$4; wait_s=$5
	rows() { sqlite3 "$r/dev/var/mem.db" "SELECT COUNT(*) FROM \"auth-online\"" 2>/dev/null || echo 0; }
	broker() { mosquitto -c "$r/mosquitto.conf" >> "$r/mosquitto.log" 2>&1 & echo $! > "$r/broker.pid"; }
	broker
	"$bin/portald" > "$r/portald.log" 2>&1 &
	portald=$!
	sleep 0.5
	PATH="$bin/modtools:$PATH" "$bin/lychgate" > "$r/lychgate.log" 2>&1 &
	daemon=$!
	trap "kill -9 \$(cat $r/broker.pid) $portald $daemon 2>/dev/null" EXIT
	until grep -q "running the bus loop" "$r/lychgate.log"; do sleep 0.1; done
	sqlite3 "$r/dev/cfg/db/auth.db" "INSERT INTO \"auth-account\" (\"on\", \"name\") VALUES (1, '\''guest'\'')"

	if [ -n "$wait_s" ]; then
		kill -STOP $daemon
		mosquitto_pub -d -q 1 -t auth.user.online -l < "$r/lines" > "$r/pub.log" 2>&1 || true
		sleep "$wait_s"
	else
		mosquitto_pub -d -q 1 -t auth.user.online -l < "$r/lines" > "$r/pub.log" 2>&1 &
		pub=$!
		until [ "$(rows)" -ge $((n / 4)) ]; do sleep 0.01; done
	fi
	at=$(rows)
	kill -$sig "$(cat "$r/broker.pid")"
	while kill -0 "$(cat "$r/broker.pid")" 2>/dev/null; do sleep 0.01; done
	broker
	[ -n "$wait_s" ] && kill -CONT $daemon
	[ -z "$wait_s" ] && { wait $pub || true; }
	last=-1
	while [ "$(rows)" != "$last" ]; do last=$(rows); sleep 3; done

	# mosquitto_pub numbers its messages 1, 2, ... in line order.
	sed -n "s/.*received PUBACK (Mid: \([0-9]*\).*/\1/p" "$r/pub.log" | sort -n > "$r/acked"
	awk "NR==FNR { line[FNR] = \$0; next } { print line[\$1] }" "$r/lines" "$r/acked" |
		cut -d~ -f4 | sort > "$r/acked.macs"
	sqlite3 "$r/dev/var/mem.db" "SELECT mac FROM \"auth-online\"" | sort > "$r/rows.macs"
	echo "SIG$sig with $at of $n rows written: $(wc -l < "$r/acked") acknowledged," \
		"$(wc -l < "$r/rows.macs") rows, $(comm -23 "$r/acked.macs" "$r/rows.macs" | wc -l) acknowledged and lost"
' broker_kill "$build" "$root" "$n" "$sig" "$wait_s"
