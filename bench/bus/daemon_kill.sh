#!/bin/sh
# A backlog of one-click logins and lychgate killed again and again while it
# works through it: N logins go to "auth.request.auth" at QoS 1; each time
# the running daemon has decided another N/(4*KILLS), it gets SIGKILL and
# starts again, KILLS times. Prints how long the last run took from its start
# to the last login's result, the logins decided again after a kill (handled
# but not yet acknowledged when it died), those never decided or decided
# twice in one run, the rows, and the reconnects ("lost the broker").
# A killed run's decisions are the module's authorisations since the run
# loaded it (portald's messages), which the loop makes before it
# acknowledges; the last run's are the rows, those of its result
# notifications (once each?) and those the poster dropped past its bound.
# usage: bench/bus/daemon_kill.sh BUILD_DIR [N] [KILLS]
usage="usage: daemon_kill.sh BUILD_DIR [N] [KILLS]   (lychgate killed again and again in a backlog of logins)"
set -e
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "$usage" "$@"
build=$(cd "$1" && pwd)
n=${2:-20000}
kills=${3:-3}
src=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
. "$src/bench/support/device.sh"
device_layout "$root/dev" "$build/bin" "$src"
# Its debug lines, as the device layout has them: each start says when it serves.
FW_ROOT=$root/dev "$build/bin/cfm" set debug.lychgate 3 >/dev/null
i=0
while [ $i -lt "$n" ]; do
	ip=10.$((i / 62500 + 1)).$((i / 250 % 250)).$((i % 250 + 1))
	printf 'onekey~u~p~02:00:00:%02X:%02X:%02X~%s~%s~1\n' $((i / 65536)) $((i / 256 % 256)) $((i % 256)) "$ip" "$ip"
	i=$((i + 1))
done > "$root/lines"

FW_ROOT=$root/dev "$src/scripts/netns-run" sh -c '
	bin=$1/bin; r=$2; n=$3; kills=$4
	pids=; daemons=
	trap "kill -9 \$pids 2>/dev/null" EXIT
	. "$5/bench/support/device.sh"
	device_start "$bin"
	until grep -q "running the bus loop" "$FW_ROOT/var/lychgate.log"; do sleep 0.05; done
	msgs=$FW_ROOT/var/websrv/localmsg.jsonl
	# The guest addresses the module was asked to authorise since it was last loaded, in order.
	adds() {
		"$bin/portalctl" messages |
			sed -n "/^-- load/h; /^-- load/!H; \${x; p}" |
			sed -n "s/^add_auth_user .*\"Ip\":\"\([0-9.]*\)\".*/\1/p"
	}
	results() { if [ -f "$msgs" ]; then wc -l < "$msgs"; else echo 0; fi; }

	mosquitto_pub -q 1 -t auth.request.auth -l < "$r/lines" &
	pub=$!
	k=0
	while [ $k -lt "$kills" ]; do
		until [ "$(adds | wc -l)" -ge $((n / (4 * kills))) ]; do sleep 0.01; done
		kill -9 $lychgate
		wait $lychgate 2>/dev/null || true
		adds > "$r/run.$k"
		sleep 0.3	# what its poster had sent arrives
		from=$(($(results) + 1))
		k=$((k + 1))
		PATH="$bin/modtools:$PATH" "$bin/lychgate" > "$FW_ROOT/var/lychgate.$k.log" 2>&1 &
		lychgate=$!
		pids="$pids $lychgate"
		start=$(date +%s.%N)
		until grep -q "running the bus loop" "$FW_ROOT/var/lychgate.$k.log"; do sleep 0.01; done
	done
	wait $pub
	last=$(tail -n 1 "$r/lines" | cut -d~ -f5)
	until tail -n 1 "$msgs" | grep -q "~$last~"; do sleep 0.01; done
	took=$(echo "$(date +%s.%N) - $start" | bc)
	sleep 1	# the rest of the notifications
	sqlite3 "$FW_ROOT/var/mem.db" "SELECT ip FROM \"auth-online\"" > "$r/run.$k"
	told_twice=$(sed -n "$from,\$s/.*\"data\":\"[0-9]*~\([0-9.]*\)~.*/\1/p" "$msgs" | sort | uniq -d | wc -l)
	dropped=$(sed -n "s/.*login results wait for the web server: dropped the \([0-9]*\) oldest/\1/p" \
		"$FW_ROOT/var/lychgate.$k.log" | awk "{ s += \$1 } END { print s + 0 }")

	: > "$r/all"; twice=0; again=0
	for run in "$r"/run.*; do
		twice=$((twice + $(sort "$run" | uniq -d | wc -l)))
		again=$((again + $(sort -u "$run" | sort - "$r/all" | uniq -d | wc -l)))
		sort -u "$run" "$r/all" -o "$r/all"
	done
	cut -d~ -f5 "$r/lines" | sort > "$r/sent"
	lost=$(comm -23 "$r/sent" "$r/all" | wc -l)
	last_run=$(wc -l < "$r/run.$k")
	reconnects=$(cat "$FW_ROOT"/var/lychgate*.log | grep -c "lost the broker" || true)
	echo "$n logins, $kills kills: the last run decided $last_run in $took s from its start;" \
		"$again decided again after a kill, $lost never decided, $twice twice in one run" \
		"($told_twice notified twice in the last); its poster dropped $dropped results;" \
		"$reconnects times lost the broker"
' daemon_kill "$build" "$root" "$n" "$kills" "$src"
