#!/usr/bin/env bash
# Builds and runs the SFTP upload benchmark against a local sshd that the
# test harness starts and stops (needs root, like the integration tests).
#   bench/sftp_bench.sh [--rounds N] [--sweep] [--big-only] [--latency-ms MS]
#     --rounds N      rounds per tool (3); best and median are shown
#     --sweep         also time other write sizes and pipeline depths
#     --big-only      leave out the 2000 small files
#     --latency-ms MS go through a proxy that delays each direction by MS
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILL_BUILD_DIR:-$here/build}"
latency=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --latency-ms) latency="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sftp_bench >/dev/null

if [ "$latency" = 0 ]; then
  exec /usr/bin/python3 "$here/tests/servers/run_with.py" --servers sftp -- "$build/sftp_bench" "${args[@]}"
fi

# Inside the harness: start the delaying proxy, point the benchmark (and its
# known_hosts) at it, and stop the proxy by its PID afterwards.
export QUILL_BENCH_HERE="$here" QUILL_BENCH_BIN="$build/sftp_bench" QUILL_BENCH_LATENCY="$latency"
exec /usr/bin/python3 "$here/tests/servers/run_with.py" --servers sftp -- bash -c '
  set -euo pipefail
  work="$(mktemp -d)"
  timeout -s TERM 3600 /usr/bin/python3 "$QUILL_BENCH_HERE/bench/delay_proxy.py" "$QUILL_SSH_PORT" \
    "$QUILL_BENCH_LATENCY" "$work/port" & proxy=$!
  trap "kill $proxy 2>/dev/null; rm -rf \"$work\"" EXIT
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  port="$(cat "$work/port")"
  sed "s/^\[127.0.0.1\]:$QUILL_SSH_PORT /[127.0.0.1]:$port /" "$QUILL_SSH_KNOWN_HOSTS" > "$work/known_hosts"
  echo "Through a proxy adding $QUILL_BENCH_LATENCY ms each way"
  QUILL_SSH_PORT="$port" QUILL_SSH_KNOWN_HOSTS="$work/known_hosts" "$QUILL_BENCH_BIN" "$@"
' bench "${args[@]}"
