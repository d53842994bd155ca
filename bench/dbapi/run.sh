#!/bin/sh
# find by value through the table store against a raw prepared statement.
# usage: bench/dbapi/run.sh BUILD_DIR [rows] [lookups]
set -e
build=${1:?usage: run.sh BUILD_DIR [rows] [lookups]}
shift
exec "$build/bin/dbapi_bench" "$@"
