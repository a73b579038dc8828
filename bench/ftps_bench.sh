#!/usr/bin/env bash
# Starts the local FTP test servers (plain and TLS) and runs the FTPS
# benchmark against them. Arguments go to the benchmark:
#   bench/ftps_bench.sh [--files N] [--big-mib M] [--connections C] [--rounds R] [--server NAME]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILL_BUILD_DIR:-$here/build}"
cmake --build "$build" --target ftps_bench >/dev/null
exec /usr/bin/python3 "$here/tests/servers/run_with.py" --servers ftp -- "$build/ftps_bench" "$@"
