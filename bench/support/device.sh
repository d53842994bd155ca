# Sourced by the benchmarks that run a whole device.

# device_layout ROOT BIN_DIR SRC_DIR: a fresh device root, its broker on 1883,
# lychgate at error lines only and the portal on (its start loads and
# configures the module), as in service.
device_layout() {
	"$3/scripts/device-layout" "$1" "$2" >/dev/null
	"$3/scripts/broker-conf" 1883 "$1" > "$1/etc/mosquitto.conf"
	FW_ROOT=$1 "$2/cfm" set debug.lychgate 2 >/dev/null
	FW_ROOT=$1 "$2/cfm" set portal.auth.init 1 >/dev/null
	FW_ROOT=$1 "$2/cfm" set portal.en 1 >/dev/null
}

# device_start BIN_DIR, in the device's network namespace with FW_ROOT set:
# the broker, portald and websrv, once they serve, then lychgate (its pid in
# $lychgate). The daemons' pids go to $daemons, theirs and the broker's to
# $pids; each log to FW_ROOT/var.
device_start() {
	mosquitto -c "$FW_ROOT/etc/mosquitto.conf" > "$FW_ROOT/var/mosquitto.log" 2>&1 &
	pids="$pids $!"
	"$1/portald" > "$FW_ROOT/var/portald.log" 2>&1 &
	daemons="$daemons $!"
	"$1/websrv" > "$FW_ROOT/var/websrv.log" 2>&1 &
	daemons="$daemons $!"
	for i in $(seq 50); do
		mosquitto_pub -q 1 -t bench.up -n 2>/dev/null && "$1/portalctl" state >/dev/null 2>&1 &&
			grep -q listening "$FW_ROOT/var/websrv.log" && break
		sleep 0.1
	done
	PATH="$1/modtools:$PATH" "$1/lychgate" > "$FW_ROOT/var/lychgate.log" 2>&1 &
	lychgate=$!
	daemons="$daemons $lychgate"
	pids="$pids $daemons"
}
