#!/usr/bin/env bash
# Soak benchmark: good and bad clients at once against one server, for a
# bounded time (RR_SOAK_SECONDS, default 180), on demo data in SQLite.
# Reports requests served, wrong answers (goal 0), peak threads, and the
# server's RSS and open descriptors before the load and after it has
# drained (bench/README.md).
#
#   bench/soak.sh          the mixed soak above
#   bench/soak.sh siege    good fetches under 16 silent connections a second
#                          and 300 trickling ones (RR_SOAK_SECONDS, default
#                          120), then a stop with 200 of them open
#   bench/soak.sh gateway  the FDSN gateway's memory with 0, 32 and 100
#                          streams open to slow readers, then the same siege
#                          through it (dataselect and station fetches, HTTP
#                          headers trickled); RR_FDSNWS_BIN runs another
#                          gateway binary (an older one, to compare)
# Builds into build-bench/ (RR_BUILD_DIR), works in build-bench/soak
# (RR_BENCH_DIR), at most RR_JOBS (2) compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
scenario=${1:-mixed}
# The gateway's scenario holds whole replies open: six demo hours, in a folder of their own.
hours=1 folder=soak
[ "$scenario" = gateway ] && hours=6 folder=soak-gateway
work=$(realpath -m "${RR_BENCH_DIR:-$build/$folder}")
case $scenario in
mixed) seconds=${RR_SOAK_SECONDS:-180} ;;
siege | gateway) seconds=${RR_SOAK_SECONDS:-120} ;;
*) echo "usage: bench/soak.sh [mixed|siege|gateway]" >&2 && exit 2 ;;
esac
day0=1704067200 # 2024-01-01T00:00:00Z, start of the demo data
mkdir -p "$work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov rurerorov-mkdemo rurerorov-soak \
  rurerorov-fdsnws >/dev/null
. bench/lib.sh

sqlite_demo "$work" --hours "$hours"
sed "s#/usr/lib/[^/]*/odbc/#/usr/lib/$(gcc -dumpmachine)/odbc/#" deploy/odbcinst.ini >"$work/odbcinst.ini"
printf '[fvklztig]\nDriver=rr-sqlite\nDatabase=%s/db.sqlite\n' "$work" >"$work/odbc.ini"
port=$(free_port)
# The siege connects hundreds of clients within a second: the kernel must
# hold them until they are accepted (docs/settings.md, "Many clients at once").
backlog=1
[ "$scenario" != mixed ] && backlog=256
# The siege and the good clients all come from 127.0.0.1, so the per-address
# cap is off: with it, the siege would only be refusing itself.
printf '[RUREROROV]\nLOG=log\nSTATIONS=%s\nPORT=%s\nACCEPTWAIT=0\nBACKLOG=%s\nSTOPWAIT=10\nPERADDRESS=0\n' \
  "$(cat "$work/stations.txt")" "$port" "$backlog" >"$work/rurerorov.ini"
printf '[DATA]\nDIR=data\n' >"$work/kvx.ini"

(cd "$work" && ODBCSYSINI=$work ODBCINI=$work/odbc.ini exec "$build/rurerorov" >server.out 2>&1) &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -n "$(ss -Hltn "sport = :$port")" ] && break
  sleep 0.1
done

# Ten minutes of one 100-sps channel: 60,000 samples per good fetch.
status=0
args=()
target_port=$port target_pid=$pid
[ "$scenario" = siege ] && args=(--siege)
if [ "$scenario" = gateway ]; then
  . bench/soak_gateway.sh
  start_gateway
  stream_memory | tee "$work/soak.txt"
  args=(--siege-http) target_port=$gw_port target_pid=$gw_pid
fi
timeout $((seconds + 300)) "$build/rurerorov-soak" "${args[@]}" 127.0.0.1 "$target_port" "$target_pid" \
  "$seconds" RRA HHZ "$((day0 + 600))" "$((day0 + 1200))" | tee -a "$work/soak.txt" || status=$?
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || true
trap - EXIT
echo "server_log_lines $(wc -l <"$work/server.out")" | tee -a "$work/soak.txt"
exit $status
