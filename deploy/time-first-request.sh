#!/usr/bin/env bash
# Seconds from starting ./run.sh to the first configuration reply of the
# server it starts (rurerorov-client config, from a client built apart in
# RR_PROBE_BUILD, default build-probe/), then stops run.sh with SIGTERM
# and checks that nothing listens on the server's port afterwards.
#   deploy/time-first-request.sh [fresh]
# "fresh" deletes the build folder and demo/ first (RR_BUILD_DIR, default
# build-firstrun/), as on a new clone; packages are expected to be present.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${RR_BUILD_DIR:-build-firstrun}")
port=14002
if [ "${1:-}" = fresh ]; then rm -rf "$build" demo; fi
# The probe is a client built apart beforehand (not timed), since run.sh
# builds its own client only after its server serves.
probe_build=$(realpath -m "${RR_PROBE_BUILD:-build-probe}")
cmake -S . -B "$probe_build" -DCMAKE_BUILD_TYPE=Release -DRR_TESTS=OFF -DRR_BENCH=OFF >/dev/null
cmake --build "$probe_build" -j"$(nproc)" --target rurerorov-client >/dev/null
probe=$probe_build/rurerorov-client
log=$(mktemp /tmp/rr-firstrun.XXXXXX)
start=$(date +%s.%N)
RR_BUILD_DIR=$build CCACHE_DISABLE=1 ./run.sh >"$log" 2>&1 &
run_pid=$!
until "$probe" -s "127.0.0.1:$port" config >/dev/null 2>&1; do
  kill -0 "$run_pid" 2>/dev/null || { cat "$log"; echo "run.sh ended early" >&2; exit 1; }
  sleep 0.1
done
echo "first configuration reply after $(echo "$(date +%s.%N) - $start" | bc) s"
kill -TERM "$run_pid"
wait "$run_pid" || true
sleep 0.5
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "after SIGTERM to run.sh something still listens on port $port" >&2
  exit 1
fi
echo "after SIGTERM to run.sh nothing listens on port $port"
rm -f "$log"
