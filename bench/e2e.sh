#!/usr/bin/env bash
# End-to-end benchmark of the server and the client library, on demo-like
# data (bench/README.md lists the figures and goals):
#   day       one channel-day at 100 sps fetched and decoded by the client,
#             beside the same reply bytes served from memory in 64 KiB writes
#   config    the configuration of 64 stations x 3 channels, SQLite and PostgreSQL
#   parallel  16 clients at once, each a different channel-hour
#   memory    the server's peak resident memory (VmHWM) over the channel-day
#   wire      bytes per sample on the wire for the shared real recordings
# Builds into build-bench/ (RR_BUILD_DIR), works in build-bench/e2e
# (RR_BENCH_DIR, reused when run again), at most RR_JOBS (2) compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
work=$(realpath -m "${RR_BENCH_DIR:-$build/e2e}")
real=$(realpath -m "$root/../shared/data/real")
day0=1704067200      # 2024-01-01T00:00:00Z, start of the demo data
mkdir -p "$work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov rurerorov-mkdemo rurerorov-e2e rurerorov-client \
  rurerorov-formats-bench >/dev/null
e2e=$build/rurerorov-e2e
. bench/lib.sh


echo "== channel-day, memory, 16 clients (SQLite, 24 h of demo data)" >&2
sqlite_runtime "$work/day" --hours 24
start_server "$work/day"
port=$(port_of "$work/day")
"$e2e" day 127.0.0.1 "$port" RRA HHZ "$day0" "$((day0 + 86400))" | tee "$work/day.txt"
client_rate() {  # best of 3: the client writing the channel-day to a file in format $1
  local best=0 t0 t1
  for _ in 1 2 3; do
    rm -rf "$work/client-$1"
    t0=$(date +%s.%N)
    "$build/rurerorov-client" -q -s "127.0.0.1:$port" -f "$1" -o "$work/client-$1" \
      fetch RRA HHZ "$day0" "$((day0 + 86400))" 2>/dev/null
    t1=$(date +%s.%N)
    best=$(awk -v b="$best" -v t0="$t0" -v t1="$t1" 'BEGIN { r = 8640000 / (t1 - t0); print (r > b ? r : b) }')
  done
  echo "client_$1 $(awk -v r="$best" 'BEGIN { printf "%.2f", r / 1e6 }') M samples/s, $(stat -c %s "$work/client-$1"/RRA.HHZ.*) bytes"
}
vmhwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
echo "memory_vmhwm $vmhwm kB" | tee -a "$work/day.txt"
client_rate csv | tee -a "$work/day.txt"
client_rate mseed | tee -a "$work/day.txt"
"$e2e" parallel 127.0.0.1 "$port" "$day0" RRA.HHZ RRA.HHN RRA.HHE RRD.EHZ RRB.BHZ RRB.BHN RRB.BHE RRC.BHZ |
  tee "$work/parallel.txt"
stop_server

echo "== configuration of 64 stations x 3 channels" >&2
sqlite_runtime "$work/many" --many 64
start_server "$work/many"
"$e2e" config 127.0.0.1 "$(port_of "$work/many")" 50 | tee "$work/config-sqlite.txt"
stop_server

pgdir=$work/pg
mkdir -p "$work/many-pg"
cp "$work/many/stations.txt" "$work/many/demo.sql" "$work/many-pg/"
ln -sfn "$work/many/data" "$work/many-pg/data"
pg_start "$pgdir"
pg -d "$RR_PG_DB" \
  -f deploy/schema-postgresql.sql -f "$work/many-pg/demo.sql" >/dev/null
write_runtime "$work/many-pg" "$(cat "$work/many-pg/stations.txt")" "Driver=rr-postgresql
Servername=$RR_PG_HOST
Port=$RR_PG_PORT
Database=$RR_PG_DB" data
start_server "$work/many-pg"
"$e2e" config 127.0.0.1 "$(port_of "$work/many-pg")" 50 | tee "$work/config-pg.txt"
stop_server

: >"$work/wire.txt"
if [ -f "$real/manifest.csv" ]; then
  echo "== bytes per sample on the wire, real recordings" >&2
  dir=$work/real
  mkdir -p "$dir"
  {
    echo "BEGIN;"
    awk -F, 'NR > 1 {
      printf "INSERT INTO filelist (sta, ch, tbegin, sps, tqty, datatype, foff, cpath, calib, calper) VALUES (\047%s\047, \047%s\047, %s, %s, %s, %s, %s, \047%s\047, %s, %s);\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10
      if (!(($1 "," $2) in seen)) { seen[$1 "," $2] = 1; printf "INSERT INTO sitechan (sta, chan, sps) VALUES (\047%s\047, \047%s\047, %s);\n", $1, $2, $4 }
      if (!($1 in site)) { site[$1] = 1; printf "INSERT INTO site (sta, lat, lon, elev) VALUES (\047%s\047, 0, 0, 0);\n", $1 } }' \
      "$real/manifest.csv"
    echo "COMMIT;"
  } >"$dir/real.sql"
  rm -f "$dir/db.sqlite"
  sqlite3 "$dir/db.sqlite" <deploy/schema-sqlite.sql
  sqlite3 "$dir/db.sqlite" <"$dir/real.sql"
  stations=$(awk -F, 'NR > 1 && !($1 in s) { s[$1] = 1; printf "%s%s", (n++ ? "," : ""), $1 }' "$real/manifest.csv")
  write_runtime "$dir" "$stations" "Driver=rr-sqlite
Database=$dir/db.sqlite" "$real"
  start_server "$dir"
  awk -F, 'NR > 1 { k = $1 " " $2; b = $3 - 1; e = $3 + $5 + 1
    if (!(k in lo) || b < lo[k]) lo[k] = b; if (!(k in hi) || e > hi[k]) hi[k] = e }
    END { for (k in lo) printf "%s %.0f %.0f\n", k, lo[k], hi[k] }' "$real/manifest.csv" | sort |
    while read -r sta chn t1 t2; do
      "$e2e" wire 127.0.0.1 "$(port_of "$dir")" "$sta" "$chn" "$t1" "$t2"
    done | tee "$work/wire.txt"
  stop_server
fi

# The table.
samples=$(value day_samples "$work/day.txt")
goal_mem=$((2 * samples * 4 / 1024 + 16384))
echo
echo "| measurement | result | goal |"
echo "|---|---|---|"
printf '| channel-day (%s samples, 100 sps) received and decoded | %s samples/s in %s s | |\n' \
  "$samples" "$(value day_server "$work/day.txt")" "$(value day_server_time "$work/day.txt")"
printf '| same reply bytes from memory, 64 KiB writes (the limit) | %s samples/s | |\n' "$(value day_limit "$work/day.txt")"
printf '| server / limit | %s | >= 0.5 (aim 0.8) |\n' "$(value day_ratio "$work/day.txt")"
printf '| configuration, %s channels, SQLite, median (p90) | %s ms (%s ms) | < 20 ms |\n' \
  "$(value config_channels "$work/config-sqlite.txt")" "$(value config_median "$work/config-sqlite.txt")" \
  "$(value config_p90 "$work/config-sqlite.txt")"
printf '| configuration, %s channels, PostgreSQL, median (p90) | %s ms (%s ms) | |\n' \
  "$(value config_channels "$work/config-pg.txt")" "$(value config_median "$work/config-pg.txt")" \
  "$(value config_p90 "$work/config-pg.txt")"
printf '| 16 clients, one channel-hour each: correct | %s of 16 | 16 |\n' "$(value parallel_correct "$work/parallel.txt")"
printf '| 16 clients: aggregate | %s samples/s | |\n' "$(value parallel_rate "$work/parallel.txt")"
printf '| server peak memory (VmHWM) over the channel-day | %s kB | <= %s kB |\n' \
  "$(value memory_vmhwm "$work/day.txt")" "$goal_mem"
printf '| client writing the channel-day, -f csv | %s M samples/s | |\n' "$(value client_csv "$work/day.txt")"
printf '| client writing the channel-day, -f mseed (Steim-2, 512) | %s M samples/s | |\n' "$(value client_mseed "$work/day.txt")"
while read -r _ label n _ bytes _ per _; do
  printf '| wire bytes per sample, %s (%s samples) | %s | raw: 4 |\n' "$label" "$n" "$per"
done <"$work/wire.txt"

echo
echo "miniSEED beside the wire code, bytes per sample (rurerorov-formats-bench):"
"$build/rurerorov-formats-bench" bytes "$real"
