#!/usr/bin/env bash
# Builds and runs the SFTP upload benchmark against a local sshd that the
# test harness starts and stops (needs root, like the integration tests).
#   bench/sftp_bench.sh [--sweep]     --sweep also times other write sizes
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILL_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sftp_bench >/dev/null
exec /usr/bin/python3 "$here/tests/servers/run_with.py" --servers sftp -- "$build/sftp_bench" "$@"
