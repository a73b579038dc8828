#!/usr/bin/env bash
# Starts the local FTP test servers and runs the FTP store benchmark against
# them (this transport next to lftp). Arguments go to the benchmark.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILL_BUILD_DIR:-$here/build}"
cmake --build "$build" --target ftp_store >/dev/null
exec /usr/bin/python3 "$here/tests/servers/run_with.py" --servers ftp -- "$build/ftp_store" "$@"
