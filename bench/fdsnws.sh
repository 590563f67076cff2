#!/usr/bin/env bash
# Benchmark of the FDSN web services gateway, on demo data over loopback
# (bench/README.md lists the figures and goals):
#   day     a channel-day (RRA HHZ, 100 sps, 24 h) as miniSEED through the
#           gateway with curl, best of 3, beside the same samples fetched from
#           the server with rurerorov-client -f mseed (or, with a client that
#           has no miniSEED output, its raw output, and the table says so)
#   memory  the gateway's peak resident memory (VmHWM) over one reply of
#           1, 6 and 24 hours, a fresh gateway for each
#   rps     requests per second for one-minute windows, 16 clients at once
#           (curl's parallel mode, one connection per client)
# Builds into build-bench/ (RR_BUILD_DIR), works in build-bench/fdsnws
# (RR_BENCH_DIR, reused when run again), at most RR_JOBS (2) compile jobs.
# RR_CLIENT picks another rurerorov-client binary.
# RR_GATEWAY_BASE names another rurerorov-fdsnws binary (e.g. built from an
# earlier commit) to compare with: the channel-day is then fetched through
# both gateways in turn (base, this, base, this ...), RR_PAIRS (15) pairs
# after one warm-up each, so that both see the same load of a shared
# machine; the table gains their medians and the median of the pairwise
# ratios, and whether the two replies are the same bytes.
# RR_CALLGRIND=1 adds, for this build (and RR_GATEWAY_BASE when given), the
# instructions one channel-day takes under valgrind's callgrind, per sample:
# the whole process and its busiest thread (the packing one; instruction
# counts hold on a loaded machine, where times do not).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
work=$(realpath -m "${RR_BENCH_DIR:-$build/fdsnws}")
day0=1704067200 # 2024-01-01T00:00:00Z, start of the demo data
requests=640    # one-minute windows in the requests-per-second run
mkdir -p "$work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov rurerorov-mkdemo rurerorov-fdsnws rurerorov-client >/dev/null
client=${RR_CLIENT:-$build/rurerorov-client}
. bench/lib.sh

wait_listen() {
  for _ in $(seq 100); do
    [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
    sleep 0.1
  done
  echo "fdsnws.sh: nothing listens on port $1" >&2
  exit 1
}
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%S; }
now() { echo "$EPOCHREALTIME"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# The demo runtime: 24 hours of the four demo stations on SQLite, made once.
dir=$work/day
sqlite_runtime "$dir" --hours 24
port=$(cat "$dir/port")
(cd "$dir" && ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini exec "$build/rurerorov" >server.out 2>&1) &
server_pid=$!
gw_pid=
trap 'kill $server_pid $gw_pid 2>/dev/null || true' EXIT
wait_listen "$port"

gw_port=$(free_port)
printf '[FDSNWS]\nPORT=%s\nUPSTREAM=127.0.0.1:%s\nMAXSAMPLES=1000000000\n' "$gw_port" "$port" >"$dir/fdsnws.ini"
start_gateway() {
  "$build/rurerorov-fdsnws" "$dir/fdsnws.ini" >"$dir/fdsnws.out" 2>&1 &
  gw_pid=$!
  wait_listen "$gw_port"
}
stop_gateway() { kill -TERM "$gw_pid" && wait "$gw_pid" || true; }
query() { # STA CHA T1 T2
  echo "http://127.0.0.1:$gw_port/fdsnws/dataselect/1/query?net=XX&sta=$1&loc=--&cha=$2&start=$(iso "$3")&end=$(iso "$4")"
}

# best TIME of three runs of a command
best_of_3() {
  local best=
  for _ in 1 2 3; do
    local t0 t1 dt
    t0=$(now)
    "$@"
    t1=$(now)
    dt=$(seconds "$t0" "$t1")
    if [ -z "$best" ] || awk -v a="$dt" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$dt; fi
  done
  echo "$best"
}

echo "== channel-day" >&2
start_gateway
t_gw=$(best_of_3 curl -s -f -o "$work/gateway.mseed" "$(query RRA HHZ $day0 $((day0 + 86400)))")
if "$client" --help 2>&1 | grep -q 'mseed:'; then
  client_what="rurerorov-client -f mseed"
  t_cl=$(best_of_3 sh -c "'$client' -q -s 127.0.0.1:$port -f mseed fetch RRA HHZ $day0 $((day0 + 86400)) >'$work/client.mseed'")
  same=$(cmp -s "$work/gateway.mseed" "$work/client.mseed" && echo "byte for byte the same" || echo "different bytes")
else
  client_what="rurerorov-client -f raw (this client has no miniSEED output)"
  rm -rf "$work/raw"
  t_cl=$(best_of_3 "$client" -s 127.0.0.1:"$port" -f raw -o "$work/raw" fetch RRA HHZ $day0 $((day0 + 86400)))
  same="not comparable"
fi
ratio=$(awk -v a="$t_gw" -v b="$t_cl" 'BEGIN { printf "%.2f", a / b }')
stop_gateway

# seconds one fetch of the channel-day through the gateway on port $1 takes
fetch_day() {
  local t0 t1
  t0=$(now)
  curl -s -f -o "$2" "http://127.0.0.1:$1/fdsnws/dataselect/1/query?net=XX&sta=RRA&loc=--&cha=HHZ&start=$(iso $day0)&end=$(iso $((day0 + 86400)))"
  t1=$(now)
  seconds "$t0" "$t1"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

if [ -n "${RR_GATEWAY_BASE:-}" ]; then
  echo "== channel-day, $RR_GATEWAY_BASE against this build, in turn" >&2
  start_gateway
  base_port=$(free_port)
  printf '[FDSNWS]\nPORT=%s\nUPSTREAM=127.0.0.1:%s\nMAXSAMPLES=1000000000\n' "$base_port" "$port" >"$dir/base.ini"
  "$RR_GATEWAY_BASE" "$dir/base.ini" >"$dir/base.out" 2>&1 &
  base_pid=$!
  trap 'kill $server_pid $gw_pid $base_pid 2>/dev/null || true' EXIT
  wait_listen "$base_port"
  fetch_day "$base_port" /dev/null >/dev/null
  fetch_day "$gw_port" /dev/null >/dev/null
  : >"$work/pairs.txt"
  for _ in $(seq "${RR_PAIRS:-15}"); do
    tb=$(fetch_day "$base_port" "$work/base.mseed")
    tn=$(fetch_day "$gw_port" "$work/gateway.mseed")
    echo "$tb $tn" >>"$work/pairs.txt"
  done
  kill -TERM "$base_pid" && wait "$base_pid" || true
  stop_gateway
  t_base=$(awk '{ print $1 }' "$work/pairs.txt" | median)
  t_new=$(awk '{ print $2 }' "$work/pairs.txt" | median)
  speedup=$(awk '{ print $1 / $2 }' "$work/pairs.txt" | median)
  speedup_range=$(awk '{ print $1 / $2 }' "$work/pairs.txt" | sort -g | sed -n '1p;$p' | paste -sd' ')
  same_base=$(cmp -s "$work/base.mseed" "$work/gateway.mseed" && echo "byte for byte the same" || echo "different bytes")
fi

# instructions per sample of a channel-day through the gateway binary $1:
# "WHOLE BUSIEST", from callgrind's per-thread totals
count_day() {
  local out=$work/callgrind port_cg
  rm -rf "$out" && mkdir -p "$out"
  port_cg=$(free_port)
  printf '[FDSNWS]\nPORT=%s\nUPSTREAM=127.0.0.1:%s\nMAXSAMPLES=1000000000\n' "$port_cg" "$port" >"$dir/cg.ini"
  valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out/cg" "$1" "$dir/cg.ini" \
    >"$dir/cg.out" 2>&1 &
  gw_pid=$!
  for _ in $(seq 600); do
    [ -n "$(ss -Hltn "sport = :$port_cg")" ] && break
    sleep 0.1
  done
  fetch_day "$port_cg" /dev/null >/dev/null
  stop_gateway
  cat "$out"/cg-* | awk '/^summary:/ { all += $2; if ($2 > top) top = $2 }
    END { printf "%.1f %.1f", all / 8640000, top / 8640000 }'
}

if [ -n "${RR_CALLGRIND:-}" ]; then
  echo "== callgrind of one channel-day" >&2
  cg_new=$(count_day "$build/rurerorov-fdsnws")
  cg_base=
  [ -n "${RR_GATEWAY_BASE:-}" ] && cg_base=$(count_day "$RR_GATEWAY_BASE")
fi

echo "== memory" >&2
mem=()
for hours in 1 6 24; do
  start_gateway
  curl -s -f -o /dev/null "$(query RRA HHZ $day0 $((day0 + hours * 3600)))"
  mem+=("$(awk '/VmHWM/ { print $2 }' "/proc/$gw_pid/status")")
  stop_gateway
done

echo "== $requests one-minute windows, 16 clients" >&2
start_gateway
urls=()
for k in $(seq 0 $((requests - 1))); do
  urls+=(-o /dev/null "$(query RRA HHZ $((day0 + 60 * k)) $((day0 + 60 * k + 60)))")
done
t0=$(now)
curl -s --no-progress-meter -Z --parallel-max 16 -w '%{http_code}\n' "${urls[@]}" >"$work/rps.txt"
t1=$(now)
ok=$(grep -c '^200$' "$work/rps.txt" || true)
rps=$(awk -v n="$requests" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", n / (b - a) }')
stop_gateway

echo
echo "| measurement | result | goal |"
echo "|---|---|---|"
printf '| channel-day as miniSEED through the gateway (curl), best of 3 | %s s (%s bytes) | |\n' "$t_gw" \
  "$(stat -c %s "$work/gateway.mseed")"
printf '| same samples with %s, best of 3 | %s s | |\n' "$client_what" "$t_cl"
printf '| gateway / client | %s (%s) | <= 1.5 |\n' "$ratio" "$same"
printf '| gateway peak memory (VmHWM), one reply of 1 h / 6 h / 24 h | %s / %s / %s kB | flat |\n' \
  "${mem[0]}" "${mem[1]}" "${mem[2]}"
printf '| one-minute windows (6,000 samples), 16 clients: requests/s | %s (%s of %s answered 200) | |\n' \
  "$rps" "$ok" "$requests"
if [ -n "${RR_GATEWAY_BASE:-}" ]; then
  printf '| channel-day, base gateway / this build, %s pairs in turn: medians | %.3f s / %.3f s | |\n' \
    "${RR_PAIRS:-15}" "$t_base" "$t_new"
  printf '| speed-up, median of the pairwise ratios (min max) | %.2f (%s) (%s) | >= 1.6 |\n' "$speedup" \
    "$speedup_range" "$same_base"
fi
if [ -n "${RR_CALLGRIND:-}" ]; then
  read -r cg_all cg_top <<<"$cg_new"
  printf '| channel-day, instructions per sample (callgrind): whole gateway / its busiest thread | %s / %s | |\n' \
    "$cg_all" "$cg_top"
  if [ -n "$cg_base" ]; then
    read -r cg_all cg_top <<<"$cg_base"
    printf '| the same, base gateway | %s / %s | |\n' "$cg_all" "$cg_top"
  fi
fi
