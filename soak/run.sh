#!/bin/sh
# The soak runs against the build in BUILD_DIR, each with a device root and
# a network namespace of its own: lychgate under 1000 guests on 4433 and 100
# logins/s for --minutes (10), then ate under 20 parallel test stations for
# --ate-minutes (5). Exit status 1 when either finds an error, a lost login or
# answer, or a resident memory that grows after the warm-up.
usage="usage: soak/run.sh BUILD_DIR [--minutes M] [--ate-minutes M]"
case "$1" in
--help) echo "$usage"; exit 0 ;;
"") echo "$usage" >&2; exit 2 ;;
-*) echo "soak/run.sh: bad argument \"$1\" (see soak/run.sh --help)" >&2; exit 2 ;;
esac
build=$(cd "$1" && pwd) || exit 2
shift
minutes=10
ate_minutes=5
while [ $# -gt 0 ]; do
	case "$1" in
	--minutes) minutes=${2:?$usage}; shift 2 ;;
	--ate-minutes) ate_minutes=${2:?$usage}; shift 2 ;;
	*) echo "soak/run.sh: bad argument \"$1\" (see soak/run.sh --help)" >&2; exit 2 ;;
	esac
done
src=$(cd "$(dirname "$0")/.." && pwd)
status=0
echo "== lychgate: guests and logins, $minutes min"
"$src/scripts/netns-run" "$build/bin/portal_soak" --minutes "$minutes" || status=1
echo "== ate: parallel test stations, $ate_minutes min"
"$src/scripts/netns-run" "$build/bin/ate_soak" --minutes "$ate_minutes" || status=1
exit $status
