#!/usr/bin/env bash
# The channel-day against its limit (rurerorov-e2e day: the server's reply
# received and decoded, beside the same reply bytes served from memory) for
# one or more server binaries, in turn, so that a coder change is measured
# side by side on one machine at one time:
#   demo   RRA HHZ, 24 h of the demo's synthetic noise (8,640,000 samples)
#   real   each channel of the shared real recordings of a million samples
#          or more (109C.BHE, ANMO.BHZ, OXF.BHZ), its whole span
# Usage: bench/codec_day.sh [ROUNDS [SERVER ...]] (default 3 rounds of
# build-bench/rurerorov). Builds into build-bench/ (Release), works in
# build-bench/codec-day/. Prints one line per run: data, server, ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
work=$build/codec-day
real=$(realpath -m "${RR_REAL_DATA:-$root/../shared/data/real}")
day0=1704067200 # 2024-01-01T00:00:00Z, start of the demo data
rounds=${1:-3}
shift || true
servers=("${@:-$build/rurerorov}")
mkdir -p "$work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov rurerorov-mkdemo rurerorov-e2e >/dev/null
e2e=$build/rurerorov-e2e
. bench/lib.sh

sqlite_runtime "$work/demo" --hours 24

if [ -f "$real/manifest.csv" ]; then
  mkdir -p "$work/real"
  awk -F, 'NR > 1 {
    printf "INSERT INTO filelist (sta, ch, tbegin, sps, tqty, datatype, foff, cpath, calib, calper) VALUES (\047%s\047, \047%s\047, %s, %s, %s, %s, %s, \047%s\047, %s, %s);\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10
    if (!(($1 "," $2) in seen)) { seen[$1 "," $2] = 1; printf "INSERT INTO sitechan (sta, chan, sps) VALUES (\047%s\047, \047%s\047, %s);\n", $1, $2, $4 }
    if (!($1 in site)) { site[$1] = 1; printf "INSERT INTO site (sta, lat, lon, elev) VALUES (\047%s\047, 0, 0, 0);\n", $1 } }' \
    "$real/manifest.csv" >"$work/real/real.sql"
  rm -f "$work/real/db.sqlite"
  cat deploy/schema-sqlite.sql "$work/real/real.sql" | sqlite3 "$work/real/db.sqlite"
  stations=$(awk -F, 'NR > 1 && !($1 in s) { s[$1] = 1; printf "%s%s", (n++ ? "," : ""), $1 }' "$real/manifest.csv")
  write_runtime "$work/real" "$stations" "Driver=rr-sqlite
Database=$work/real/db.sqlite" "$real"
else
  echo "codec_day.sh: no real recordings in $real; the demo only" >&2
fi

# Channels of a million samples or more: STA CHN T1 T2.
real_days() {
  awk -F, 'NR > 1 { k = $1 " " $2; b = $3 - 1; e = $3 + $5 + 1; n[k] += $11
    if (!(k in lo) || b < lo[k]) lo[k] = b; if (!(k in hi) || e > hi[k]) hi[k] = e }
    END { for (k in lo) if (n[k] >= 1000000) printf "%s %.0f %.0f\n", k, lo[k], hi[k] }' \
    "$real/manifest.csv" | sort
}

day() { # DIR SERVER LABEL STA CHN T1 T2
  local dir=$1 server=$2 label=$3
  shift 3
  build=$(dirname "$server") start_server "$dir"
  printf '%s %s %s\n' "$label" "$server" "$("$e2e" day 127.0.0.1 "$(port_of "$dir")" "$@" | awk '/day_ratio/ {print}')"
  stop_server
}

for round in $(seq "$rounds"); do
  for server in "${servers[@]}"; do
    day "$work/demo" "$server" "demo.RRA.HHZ" RRA HHZ "$day0" "$((day0 + 86400))"
    [ -f "$real/manifest.csv" ] || continue
    real_days | while read -r sta chn t1 t2; do
      day "$work/real" "$server" "$sta.$chn" "$sta" "$chn" "$t1" "$t2"
    done
  done
done
