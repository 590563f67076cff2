#!/usr/bin/env bash
# Loading a network's StationXML with rurerorov-index --stationxml
# (bench/README.md lists the figures): 500 stations x 3 channels, each with a
# full response of three stages (bench/stationxml_gen.py, about 11 MB), on
# SQLite and on PostgreSQL (a throw-away cluster from fixtures/db/), each:
#   file    one file of every station into an empty database, then the same
#           file again (every row replaced), best of RR_REPEAT (3)
#   folder  one file per station (500 transactions), into an empty database
# and the rows each load left (staepoch, chanepoch, site, sitechan).
# Builds into build-bench/ (RR_BUILD_DIR), works in build-bench/stationxml
# (RR_BENCH_DIR), at most RR_JOBS (2) compile jobs. RR_STATIONS changes 500.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
work=$(realpath -m "${RR_BENCH_DIR:-$build/stationxml}")
stations=${RR_STATIONS:-500}
repeat=${RR_REPEAT:-3}
mkdir -p "$work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov-index >/dev/null
. bench/lib.sh

python3 bench/stationxml_gen.py "$stations" "$work/network.xml"
rm -rf "$work/split" && python3 bench/stationxml_gen.py "$stations" "$work/split" --split
echo "StationXML: $stations stations, $(du -h "$work/network.xml" | cut -f1) in one file" >&2

# seconds CMD...: wall-clock seconds of one run, its output in $work/last.out.
seconds() {
  local t0=$EPOCHREALTIME
  "$@" >"$work/last.out" 2>&1 || { cat "$work/last.out" >&2; exit 1; }
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'
}
best() { tr ' ' '\n' | sort -n | head -1; }

# load DIR PATH: rurerorov-index --stationxml PATH in the runtime DIR.
load() { (cd "$1" && ODBCSYSINI=$1 ODBCINI=$1/odbc.ini "$build/rurerorov-index" --stationxml "$2"); }

# measure ENGINE DIR RESET-COMMAND: one table row per load kind.
measure() {
  local engine=$1 dir=$2 reset=$3 first="" again="" folder="" counts
  for _ in $(seq "$repeat"); do
    $reset
    first+=" $(seconds load "$dir" "$work/network.xml")"
    again+=" $(seconds load "$dir" "$work/network.xml")"
  done
  $reset
  folder=$(seconds load "$dir" "$work/split")
  counts=$($count_rows)
  printf '| %s | one file, empty database | %s s |\n' "$engine" "$(echo $first | best)"
  printf '| %s | one file again (every row replaced) | %s s |\n' "$engine" "$(echo $again | best)"
  printf '| %s | %s files, one per station | %s s |\n' "$engine" "$stations" "$folder"
  printf '| %s | rows staepoch, chanepoch, site, sitechan | %s |\n' "$engine" "$counts"
}

{
  echo "| engine | load | result |"
  echo "|---|---|---|"

  dir=$work/sqlite
  mkdir -p "$dir"
  write_runtime "$dir" "*" "Driver=rr-sqlite
Database=$dir/db.sqlite" data
  sqlite_reset() { rm -f "$dir/db.sqlite" && sqlite3 "$dir/db.sqlite" <deploy/schema-sqlite.sql; }
  sqlite_rows() {
    sqlite3 "$dir/db.sqlite" "SELECT (SELECT COUNT(*) FROM staepoch) || ', ' || (SELECT COUNT(*) FROM chanepoch)
      || ', ' || (SELECT COUNT(*) FROM site) || ', ' || (SELECT COUNT(*) FROM sitechan)"
  }
  count_rows=sqlite_rows
  measure SQLite "$dir" sqlite_reset

  pg_start "$work/pg"
  dir=$work/postgresql
  mkdir -p "$dir"
  write_runtime "$dir" "*" "Driver=rr-postgresql
Servername=$RR_PG_HOST
Port=$RR_PG_PORT
Database=stationxml" data
  pg_reset() {
    pg -d "$RR_PG_DB" -c "DROP DATABASE IF EXISTS stationxml" >/dev/null 2>&1
    pg -d "$RR_PG_DB" -c "CREATE DATABASE stationxml" >/dev/null
    pg -d stationxml -f deploy/schema-postgresql.sql >/dev/null 2>&1
  }
  pg_rows() {
    pg -d stationxml -At -c "SELECT (SELECT COUNT(*) FROM staepoch) || ', ' || (SELECT COUNT(*) FROM chanepoch)
      || ', ' || (SELECT COUNT(*) FROM site) || ', ' || (SELECT COUNT(*) FROM sitechan)"
  }
  count_rows=pg_rows
  measure PostgreSQL "$dir" pg_reset
} | tee "$work/stationxml.txt"
