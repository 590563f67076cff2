#!/usr/bin/env bash
# A channel-day from Steim-2 records in place against the same day as a
# plain int32 file, side by side in one run, through the store and through
# the real server:
#   store   rurerorov-steimday-bench: each channel-day planned and read
#           whole and in the server's slices (thread processor time and clock)
#   server  rurerorov-e2e day: the server's waveform reply over xfer,
#           received and decoded by the client, one server on the archive's
#           Steim-2 day files and one on their int32 copies, alternating
# The archive is the one rurerorov-archive-bench makes (12 channels at
# 20 sps, Steim-2 in 512-byte records, every day converted): made in
# DIR once, then reused.
# Usage: bench/steim_day.sh [DIR [ROUNDS [SERVER ...]]] (default
# build-bench/steim-day, 3 rounds, the build's rurerorov). Several SERVER
# binaries (an older build beside this one) are measured in turn.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
dir=$(realpath -m "${1:-$build/steim-day}")
rounds=${2:-3}
shift 2 || shift $# || true
servers=()
for s in "${@:-$build/rurerorov}"; do servers+=("$(realpath "$s")"); done
days=7
day0=1704067200 # 2024-01-01T00:00:00Z, the archive bench's first day

cmake -S . -B "$build" -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov rurerorov-e2e rurerorov-archive-bench \
  rurerorov-steimday-bench >/dev/null
. bench/lib.sh

# The archive and both databases, kept by the archive bench (a complete
# archive is reused; its indexing runs again only when no database is kept).
if [ ! -f "$dir/db-inplace/rurerorov.sqlite.kept" ]; then
  "$build/rurerorov-archive-bench" --dir "$dir" --jobs 2 --fetches 10 "$days" >/dev/null
fi

echo "== store: channel-days read by the store"
"$build/rurerorov-steimday-bench" "$dir" "$rounds"

# side NAME DATADIR: a server's settings on a copy of that side's database.
side() {
  local run=$dir/server-$1
  mkdir -p "$run"
  cp "$dir/db-$1/rurerorov.sqlite.kept" "$run/db.sqlite"
  write_runtime "$run" "ARA,ARB,ARC,ARD" "Driver=rr-sqlite
Database=$run/db.sqlite" "$2"
}
side inplace "$dir/data"
side plain "$dir/plain"

day() { # SIDE SERVER STA CHN T1: the server's channel-day rate, samples/s
  local run=$dir/server-$1 server=$2
  shift 2
  build=$(dirname "$server") start_server "$run"
  "$build/rurerorov-e2e" day 127.0.0.1 "$(port_of "$run")" "$1" "$2" "$3" "$(($3 + 86400))" |
    awk '/^day_server / {print $2}'
  stop_server
}

echo "== server: channel-days over xfer (rurerorov-e2e day, best of 3 each)"
stas=(ARA ARB ARC ARD)
chans=(HHZ HHN HHE)
for round in $(seq "$rounds"); do
  for server in "${servers[@]}"; do
    c=$(((round - 1) % 12))
    sta=${stas[$((c / 3))]} chn=${chans[$((c % 3))]} t1=$((day0 + 86400 * ((round - 1) % days)))
    if [ $((round % 2)) -eq 1 ]; then
      a=$(day inplace "$server" "$sta" "$chn" "$t1") b=$(day plain "$server" "$sta" "$chn" "$t1")
    else
      b=$(day plain "$server" "$sta" "$chn" "$t1") a=$(day inplace "$server" "$sta" "$chn" "$t1")
    fi
    awk -v r="$round" -v s="$server" -v a="$a" -v b="$b" -v id="$sta.$chn" -v l="$(cut -d' ' -f1-3 /proc/loadavg)" \
      'BEGIN { printf "server round %d %s %s: Steim-2 %.3g, plain %.3g samples/s, ratio %.2f (load %s)\n", r, s, id, a, b, a / b, l }'
  done
done
