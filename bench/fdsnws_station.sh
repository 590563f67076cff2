#!/usr/bin/env bash
# Benchmark of the gateway's station service at network scale, its stations
# read from the database (bench/README.md, "Station service from the
# database"): 500 stations x 3 channels, each channel with a day of hourly
# runs in filelist and one channel epoch with the network fixture's response
# in chanepoch, on SQLite and on PostgreSQL. No server runs: with [DB] the
# station service reads the database only.
#   station?level=channel as text and as StationXML, median (p90) of
#   RR_REQUESTS (20) requests one after the other, with CONFIGCACHE=0 (every
#   request reads the database: the first request after the cache time) and
#   with the default 1000 ms (a burst served from one read).
# Builds into build-bench/ (RR_BUILD_DIR), works in build-bench/fdsnws-station
# (RR_BENCH_DIR), at most RR_JOBS (2) compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
work=$(realpath -m "${RR_BENCH_DIR:-$build/fdsnws-station}")
stations=500
requests=${RR_REQUESTS:-20}
day0=1704067200 # 2024-01-01T00:00:00Z
mkdir -p "$work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov-fdsnws >/dev/null
. bench/lib.sh

# The network fixture's first Response, as the StationXML loader stores it.
response=$(awk '/<Response>/ { on = 1 } on { print } /<\/Response>/ { exit }' fixtures/stationxml/network.xml |
  sed '1s#<Response>#<Response xmlns="http://www.fdsn.org/xml/station/1">#' | tr '\n' ' ')

# The rows: site, sitechan, filelist (24 hourly runs a channel), chanepoch.
write_sql() {
  awk -v n="$stations" -v t0="$day0" -v resp="$response" 'BEGIN {
    print "BEGIN;"
    split("HHZ HHN HHE", ch, " ")
    for (s = 0; s < n; s++) {
      sta = sprintf("S%03d", s)
      printf "INSERT INTO site (net, sta, lat, lon, elev, sitename) VALUES (\047XX\047, \047%s\047, %.4f, %.4f, %d, \047Site %d\047);\n", sta, 40 + s / 100, 10 + s / 50, s, s
      for (c = 1; c <= 3; c++) {
        printf "INSERT INTO sitechan (net, sta, loc, chan, sps) VALUES (\047XX\047, \047%s\047, \04700\047, \047%s\047, 100);\n", sta, ch[c]
        for (h = 0; h < 24; h++)
          printf "INSERT INTO filelist (net, sta, loc, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper) VALUES (\047XX\047, \047%s\047, \04700\047, \047%s\047, %d, 3600, 100, 9, 0, \047x\047, 0.5, 1);\n", sta, ch[c], t0 + 3600 * h
        printf "INSERT INTO chanepoch (net, sta, loc, chan, tbegin, sps, azimuth, dip, sensvalue, sensfreq, sensunits, response) VALUES (\047XX\047, \047%s\047, \04700\047, \047%s\047, %d, 100, 0, -90, 6.0E8, 1, \047M/S\047, \047%s\047);\n", sta, ch[c], t0 - 86400, resp
      }
    }
    print "COMMIT;"
  }' >"$work/rows.sql"
}

# run_gateway NAME ODBC-LINES CACHE-MS: medians of the station service.
run_gateway() {
  local dir=$work/$1 port pid
  mkdir -p "$dir"
  port=$(free_port)
  sed "s#/usr/lib/[^/]*/odbc/#/usr/lib/$(gcc -dumpmachine)/odbc/#" deploy/odbcinst.ini >"$dir/odbcinst.ini"
  printf '[fvklztig]\n%s\n' "$2" >"$dir/odbc.ini"
  printf '[FDSNWS]\nPORT=%s\nUPSTREAM=127.0.0.1:1\nCONFIGCACHE=%s\n[DB]\nDSN=fvklztig\nUID=%s\nPWD=%s\n' \
    "$port" "$3" "${RR_PG_USER:-kvx}" "${RR_PG_PASSWORD:-zqv}" >"$dir/fdsnws.ini"
  ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini "$build/rurerorov-fdsnws" "$dir/fdsnws.ini" >"$dir/fdsnws.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q "listening on port" "$dir/fdsnws.out" && break
    sleep 0.1
  done
  for format in text xml; do
    local url="http://127.0.0.1:$port/fdsnws/station/1/query?level=channel&format=$format"
    curl -sf -o "$dir/$format.out" "$url" # warm-up, and the reply kept
    for _ in $(seq "$requests"); do curl -sf -o /dev/null -w '%{time_total}\n' "$url"; done |
      sort -n | awk -v f="$format" -v b="$(stat -c %s "$dir/$format.out")" \
        '{ t[NR] = $1 * 1000 } END { printf "%s %.1f %.1f %d\n", f, t[int((NR + 1) / 2)], t[int(NR * 0.9 + 0.5)], b }'
  done | tee "$dir/result.txt"
  kill -TERM "$pid"
  wait "$pid" || true
}

write_sql
echo "== SQLite" >&2
rm -f "$work/db.sqlite"
sqlite3 "$work/db.sqlite" <deploy/schema-sqlite.sql
sqlite3 "$work/db.sqlite" <"$work/rows.sql"
for cache in 0 1000; do
  run_gateway "sqlite-$cache" "Driver=rr-sqlite
Database=$work/db.sqlite" "$cache"
done

echo "== PostgreSQL" >&2
pg_start "$work/pg"
pg -d "$RR_PG_DB" \
  -f deploy/schema-postgresql.sql -f "$work/rows.sql" >/dev/null
for cache in 0 1000; do
  run_gateway "pg-$cache" "Driver=rr-postgresql
Servername=$RR_PG_HOST
Port=$RR_PG_PORT
Database=$RR_PG_DB" "$cache"
done

echo
echo "| station?level=channel, $stations stations x 3 channels | reply | SQLite, median (p90) | PostgreSQL, median (p90) |"
echo "|---|---|---|---|"
for format in text xml; do
  for cache in 0 1000; do
    row() { awk -v f="$format" '$1 == f { printf "%s ms (%s ms)", $2, $3 }' "$work/$1-$cache/result.txt"; }
    bytes=$(awk -v f="$format" '$1 == f { print $4 }' "$work/sqlite-$cache/result.txt")
    printf '| %s, CONFIGCACHE=%s | %s bytes | %s | %s |\n' "$format" "$cache" "$bytes" "$(row sqlite)" "$(row pg)"
  done
done
