#!/bin/sh
# find by value through the table store against a raw prepared statement (its exit
# status), then the store's cost per add, lookup and delete and per fetched row at the
# daemon's scale.
# usage: bench/dbapi/run.sh BUILD_DIR [rows] [lookups]
. "$(dirname "$0")/../support/args.sh"
bench_build_arg "usage: bench/dbapi/run.sh BUILD_DIR [rows] [lookups]" "$@"
build=${1:?usage: run.sh BUILD_DIR [rows] [lookups]}
shift
"$build/bin/dbapi_bench" "$@"
status=$?
"$build/bin/dbapi_cost_bench" ${1:+"$1"} || status=1
exit $status
