#!/usr/bin/env bash
# How the server scales with the archive, the window and the clients
# (bench/README.md lists the figures and goals). Not run by test.sh: the
# archive of 10^7 rows alone takes minutes to make.
#   archive   filelist of 10^3, 10^5, 10^6, 10^7 rows (hourly runs over years
#             before 64 stations x 3 channels of demo data), SQLite and
#             PostgreSQL: median latency of a configuration reply and of a
#             one-minute fetch; the query plans of the largest archive
#   window    one 100-sps channel over 1, 7, 30 and 365 days (a day's file
#             indexed once per day): the server's peak RSS (VmHWM), a fresh
#             server for each; then 16 clients at once, a channel-month each
#   day       the channel-day reply against the same bytes from memory
#   clients   64 clients at once, each a different channel-hour, with
#             ACCEPTWAIT=0 and BACKLOG=128: all exact, the aggregate rate, and
#             whether the kernel dropped a connection (TcpExtListenOverflows)
#   network   STATIONS=* over 500 stations x 3 channels at location 00 (475
#             codes of network XX, 25 of them also in YY), 24 hourly runs
#             each, SQLite and PostgreSQL, against the same 500 stations in a
#             database without network and location codes: median
#             configuration reply (not part of the default run)
# Usage: bench/scale.sh [archive] [window] [day] [clients] [network]
#        (default: the first four);
# RR_ARCHIVE_ROWS lists other archive sizes.
# Builds into build-bench/ (RR_BUILD_DIR), works in build-bench/scale
# (RR_BENCH_DIR; databases are kept and reused), at most RR_JOBS (2) jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
work=$(realpath -m "${RR_BENCH_DIR:-$build/scale}")
day0=1704067200 # 2024-01-01T00:00:00Z, start of the demo data
parts=${*:-archive window day clients}
net_stations=500
sizes=${RR_ARCHIVE_ROWS:-1000 100000 1000000 10000000}
largest=${sizes##* }
mkdir -p "$work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov rurerorov-mkdemo rurerorov-e2e >/dev/null
e2e=$build/rurerorov-e2e
. bench/lib.sh

# demo NAME MKDEMO-ARGS...: a demo data set (files and demo.sql), made once.
demo() {
  local dir=$work/$1
  shift
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    "$build/rurerorov-mkdemo" "$@" "$dir" >/dev/null
    touch "$dir/.complete"
  fi
}

vmhwm() { awk '/VmHWM/ { print $2 }' "/proc/$pid/status"; }
listen_overflows() { awk '/^TcpExt:/ { if (!h) { for (i = 1; i <= NF; i++) c[$i] = i; h = 1 } else print $c["ListenOverflows"] }' /proc/net/netstat; }

# The history rows: K hourly runs before the demo data for each of the 192
# channels, pointing at the channel's own file (rows may share files).
history_sql() { # SERIES: a FROM item of one column i = 1..K
  cat <<EOT
INSERT INTO filelist (sta, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper)
SELECT f.sta, f.ch, f.tbegin - n.i * 3600.0, 3600.0, f.sps, f.datatype, f.foff, f.cpath, f.calib, f.calper
FROM (SELECT * FROM filelist WHERE tbegin = $day0) f, $1;
EOT
}

# Rows go in faster without indexes; the schema builds them again after.
drop_filelist_indexes() {
  echo "DROP INDEX filelist_sta_ch_tbegin; DROP INDEX filelist_sta_ch_tqty; DROP INDEX filelist_sta_ch_tend;"
}

# The statements the server sends, with parameters written in, for EXPLAIN.
plan_queries() {
  local t1=$((day0 + 60)) t2=$((day0 + 120))
  cat <<EOT
select tbegin, sps, tqty, datatype, foff, cpath, calib, calper from filelist where sta='P0' and ch='BHZ' and tbegin >= cast($t1 as double precision) - 1 - (select coalesce(max(m.tqty), 0) from filelist m where m.sta='P0' and m.ch='BHZ' and m.tqty > 0) and tbegin <= $t2 and (tbegin+tqty >= $t1 or tbegin >= $t1) order by tbegin;
select c.sta, c.chan, (select min(f.tbegin) from filelist f where f.sta=c.sta and f.ch=c.chan), (select max(f.tbegin+f.tqty) from filelist f where f.sta=c.sta and f.ch=c.chan), (select f.calib from filelist f where f.sta=c.sta and f.ch=c.chan and f.tbegin is not null order by f.tbegin limit 1), (select f.calper from filelist f where f.sta=c.sta and f.ch=c.chan and f.tbegin is not null order by f.tbegin limit 1) from sitechan c where lower(',P0,P1,') like lower('%,' || c.sta || ',%');
EOT
}

measure_archive() { # DIR ENGINE ROWS
  start_server "$1"
  local port
  port=$(port_of "$1")
  "$e2e" config 127.0.0.1 "$port" 30 >"$1/config.txt"
  "$e2e" fetch 127.0.0.1 "$port" P0 BHZ $((day0 + 60)) $((day0 + 120)) 30 >"$1/fetch.txt"
  stop_server
  printf '%s %s config_median %s fetch_median %s\n' "$2" "$3" "$(value config_median "$1/config.txt")" \
    "$(value fetch_median "$1/fetch.txt")" | tee -a "$work/archive.txt"
}

archive_sqlite() { # ROWS
  local rows=$1 dir=$work/arch-sqlite-$1
  mkdir -p "$dir"
  if [ ! -f "$dir/.complete" ]; then
    rm -f "$dir/db.sqlite"
    local t0=$SECONDS
    {
      echo "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      cat deploy/schema-sqlite.sql "$work/many/demo.sql"
      drop_filelist_indexes
      history_sql \
        "(WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < $(((rows - 192) / 192))) SELECT i FROM s) n"
      cat deploy/schema-sqlite.sql # the indexes again, built once over all rows
      echo "ANALYZE;"
    } | sqlite3 "$dir/db.sqlite" >/dev/null
    echo "sqlite $rows rows made in $((SECONDS - t0)) s" >&2
    touch "$dir/.complete"
  fi
  write_runtime "$dir" "$(cat "$work/many/stations.txt")" "Driver=rr-sqlite
Database=$dir/db.sqlite" "$work/many/data"
  measure_archive "$dir" SQLite "$rows"
}

archive_pg() { # ROWS
  local rows=$1 dir=$work/arch-pg-$1 db=arch$1
  mkdir -p "$dir"
  local t0=$SECONDS
  pg -d "$RR_PG_DB" -c "CREATE DATABASE $db" >/dev/null
  {
    cat deploy/schema-postgresql.sql "$work/many/demo.sql"
    drop_filelist_indexes
    history_sql "generate_series(1, $(((rows - 192) / 192))) AS n(i)"
    cat deploy/schema-postgresql.sql
    echo "VACUUM ANALYZE filelist;" # settled, as a database in service is
  } | pg -d "$db" >/dev/null 2>&1
  echo "postgresql $rows rows made in $((SECONDS - t0)) s" >&2
  write_runtime "$dir" "$(cat "$work/many/stations.txt")" "Driver=rr-postgresql
Servername=$RR_PG_HOST
Port=$RR_PG_PORT
Database=$db" "$work/many/data"
  measure_archive "$dir" PostgreSQL "$rows"
  if [ "$rows" = "$largest" ]; then
    plan_queries | sed 's/^/EXPLAIN /' | pg -d "$db" >"$work/plans-postgresql.txt"
  fi
  pg -d "$RR_PG_DB" -c "DROP DATABASE $db" >/dev/null
}

if [[ " $parts " == *" archive "* ]]; then
  echo "== archive sweep" >&2
  demo many --many 64
  : >"$work/archive.txt"
  for rows in $sizes; do archive_sqlite "$rows"; done
  plan_queries | sed 's/^/EXPLAIN QUERY PLAN /' | sqlite3 "$work/arch-sqlite-$largest/db.sqlite" \
    >"$work/plans-sqlite.txt"
  pg_start "$work/pg"
  for rows in $sizes; do archive_pg "$rows"; done
  echo "-- plans, $largest rows, SQLite" >&2 && cat "$work/plans-sqlite.txt" >&2
  echo "-- plans, $largest rows, PostgreSQL" >&2 && cat "$work/plans-postgresql.txt" >&2
fi

# The day demo indexed as a year: its 24-hour run of RRA HHZ once per day.
year_runtime() {
  demo day --hours 24
  local dir=$work/year
  mkdir -p "$dir"
  if [ ! -f "$dir/.complete" ]; then
    rm -f "$dir/db.sqlite"
    {
      cat deploy/schema-sqlite.sql "$work/day/demo.sql"
      cat <<EOT
INSERT INTO filelist (sta, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper)
SELECT f.sta, f.ch, f.tbegin + n.i * 86400.0, f.tqty, f.sps, f.datatype, f.foff, f.cpath, f.calib, f.calper
FROM (SELECT * FROM filelist WHERE sta = 'RRA' AND ch = 'HHZ') f,
     (WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 364) SELECT i FROM s) n;
ANALYZE;
EOT
    } | sqlite3 "$dir/db.sqlite"
    touch "$dir/.complete"
  fi
  write_runtime "$dir" "$(cat "$work/day/stations.txt")" "Driver=rr-sqlite
Database=$dir/db.sqlite" "$work/day/data"
}

if [[ " $parts " == *" window "* ]]; then
  echo "== window sweep" >&2
  year_runtime
  : >"$work/window.txt"
  for days in 1 7 30 365; do
    start_server "$work/year"
    "$e2e" fetch 127.0.0.1 "$(port_of "$work/year")" RRA HHZ $day0 $((day0 + days * 86400)) 1 >"$work/fetch-$days.txt"
    printf 'window %s days %s samples vmhwm %s kB in %s ms\n' "$days" "$(value fetch_samples "$work/fetch-$days.txt")" \
      "$(vmhwm)" "$(value fetch_median "$work/fetch-$days.txt")" | tee -a "$work/window.txt"
    stop_server
  done
  start_server "$work/year"
  port=$(port_of "$work/year")
  clients=()
  for i in $(seq 0 15); do
    t1=$((day0 + i * 86400 * 20))
    "$e2e" fetch 127.0.0.1 "$port" RRA HHZ $t1 $((t1 + 30 * 86400)) 1 >"$work/month-$i.txt" &
    clients+=($!)
  done
  wait "${clients[@]}"
  printf 'months16 vmhwm %s kB\n' "$(vmhwm)" | tee -a "$work/window.txt"
  stop_server
fi

if [[ " $parts " == *" day "* ]]; then
  echo "== channel-day against the limit" >&2
  year_runtime
  start_server "$work/year"
  for _ in 1 2 3; do
    "$e2e" day 127.0.0.1 "$(port_of "$work/year")" RRA HHZ $day0 $((day0 + 86400)) | grep day_ratio
  done | tee "$work/day.txt"
  stop_server
fi

if [[ " $parts " == *" clients "* ]]; then
  echo "== 64 clients at once" >&2
  year_runtime
  start_server "$work/year"
  before=$(listen_overflows)
  "$e2e" clients 127.0.0.1 "$(port_of "$work/year")" 64 $day0 \
    RRA.HHZ RRA.HHN RRA.HHE RRD.EHZ RRB.BHZ RRB.BHN RRB.BHE RRC.BHZ | tee "$work/clients.txt"
  echo "listen_overflows $(($(listen_overflows) - before)) drops" | tee -a "$work/clients.txt"
  stop_server
fi

# The network: sitechan and filelist rows of 475 codes of XX (S000..S474)
# and 25 of YY sharing codes S450..S474, three channels at 00 each, 24 hourly
# runs per channel (the reply reads spans only: no data files). SERIES K: a
# FROM item of one column i = 0..K-1. LEGACY: 1 for 500 codes and no network
# or location columns, as a database made before them.
network_sql() { # SERIES-OF-500 SERIES-OF-24 LEGACY THREE-DIGITS-OF-k
  local cols="net, sta, loc," sel="n.net, n.sta, '00',"
  if [ "$3" = 1 ]; then cols="sta," sel="n.sta,"; fi
  local k="(CASE WHEN s.i < 475 THEN s.i WHEN $3 = 1 THEN s.i ELSE s.i - 50 END)"
  cat <<EOT
CREATE TABLE netsta AS SELECT
  CASE WHEN s.i < 475 THEN 'XX' ELSE 'YY' END AS net, 'S' || ${4//k/$k} AS sta
  FROM $1 s;
CREATE TABLE netcha AS SELECT c.cha FROM (SELECT 'BHZ' AS cha UNION ALL SELECT 'BHN' UNION ALL SELECT 'BHE') c;
INSERT INTO sitechan ($cols chan, sps) SELECT $sel c.cha, 20.0 FROM netsta n, netcha c;
INSERT INTO filelist ($cols ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper)
  SELECT $sel c.cha, $day0 + h.i * 3600.0, 3600.0, 20.0, 9, 0, n.net || '/' || n.sta || '/' || c.cha, 1.0, 1.0
  FROM netsta n, netcha c, $2 h;
DROP TABLE netsta; DROP TABLE netcha;
EOT
}

# The columns dropped after the schema made them: a database of before.
legacy_sql() {
  for t in site sitechan filelist; do echo "ALTER TABLE $t DROP COLUMN net;"; done
  for t in sitechan filelist; do echo "ALTER TABLE $t DROP COLUMN loc;"; done
}

measure_network() { # DIR ENGINE KIND
  start_server "$1"
  "$e2e" config 127.0.0.1 "$(port_of "$1")" 30 >"$1/config.txt"
  stop_server
  printf '%s %s stations %s config_channels %s config_median %s config_p90 %s\n' "$2" "$3" \
    "$(sed -n 's/.*: \([0-9]*\) stations (.*/\1/p' "$1/server.out" | head -n 1)" \
    "$(value config_channels "$1/config.txt")" \
    "$(value config_median "$1/config.txt")" "$(value config_p90 "$1/config.txt")" | tee -a "$work/network.txt"
}

network_sqlite() { # LEGACY
  local dir=$work/net-sqlite-$1
  rm -rf "$dir" && mkdir -p "$dir"
  {
    cat deploy/schema-sqlite.sql
    [ "$1" = 1 ] && legacy_sql
    network_sql "(WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < $((net_stations - 1))) SELECT i FROM s)" \
      "(WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 23) SELECT i FROM s)" "$1" \
      "printf('%03d', k)"
    echo "ANALYZE;"
  } | sqlite3 "$dir/db.sqlite" >/dev/null
  write_runtime "$dir" "*" "Driver=rr-sqlite
Database=$dir/db.sqlite" "$dir"
  measure_network "$dir" SQLite "$([ "$1" = 1 ] && echo older || echo current)"
}

network_pg() { # LEGACY
  local dir=$work/net-pg-$1 db=net$1
  rm -rf "$dir" && mkdir -p "$dir"
  pg -d "$RR_PG_DB" -c "DROP DATABASE IF EXISTS $db" >/dev/null
  pg -d "$RR_PG_DB" -c "CREATE DATABASE $db" >/dev/null
  {
    cat deploy/schema-postgresql.sql
    [ "$1" = 1 ] && legacy_sql
    network_sql "(SELECT generate_series(0, $((net_stations - 1))) AS i)" "(SELECT generate_series(0, 23) AS i)" "$1" \
      "lpad(k::text, 3, '0')"
    echo "VACUUM ANALYZE;"
  } | pg -d "$db" >/dev/null 2>&1
  write_runtime "$dir" "*" "Driver=rr-postgresql
Servername=$RR_PG_HOST
Port=$RR_PG_PORT
Database=$db" "$dir"
  measure_network "$dir" PostgreSQL "$([ "$1" = 1 ] && echo older || echo current)"
  pg -d "$RR_PG_DB" -c "DROP DATABASE $db" >/dev/null
}

if [[ " $parts " == *" network "* ]]; then
  echo "== STATIONS=* over $net_stations stations x 3 channels" >&2
  : >"$work/network.txt"
  for legacy in 0 1; do network_sqlite $legacy; done
  pg_start "$work/pg"
  for legacy in 0 1; do network_pg $legacy; done
fi
