# Sourced by the benchmark scripts: their first argument is BUILD_DIR.
# bench_build_arg USAGE "$@": --help prints USAGE and ends the script with 0;
# nothing, an option or no folder in its place ends it with 2.
bench_build_arg() {
	_usage=$1
	shift
	_name=${_usage#usage: }
	_name=${_name%% *}
	case "${1:-}" in
	--help) echo "$_usage"; exit 0 ;;
	"") echo "$_usage" >&2; exit 2 ;;
	-*) echo "$_name: bad argument \"$1\" (see $_name --help)" >&2; exit 2 ;;
	esac
	[ -d "$1" ] || { echo "$_name: no build folder \"$1\" (see $_name --help)" >&2; exit 2; }
}
