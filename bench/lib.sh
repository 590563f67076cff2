# Shell pieces the benchmark scripts share; sourced, never run. The caller
# has set $build (the build folder) and runs from the repository's root.

# A free TCP port on 127.0.0.1.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# write_runtime DIR STATIONS ODBC-SOURCE-LINES DATADIR [EXTRA-RUREROROV-LINES]:
# the settings and ODBC files of a server in DIR, on a free port, with the
# deploy templates' ACCEPTWAIT=0 and BACKLOG=128, and no per-address cap
# (every benchmark client comes from 127.0.0.1). The port is in DIR/port.
write_runtime() {
  local dir=$1 port
  port=$(free_port)
  echo "$port" >"$dir/port"
  sed "s#/usr/lib/[^/]*/odbc/#/usr/lib/$(gcc -dumpmachine)/odbc/#" deploy/odbcinst.ini >"$dir/odbcinst.ini"
  printf '[fvklztig]\n%s\n' "$3" >"$dir/odbc.ini"
  printf '[RUREROROV]\nLOG=\nSTATIONS=%s\nPORT=%s\nACCEPTWAIT=0\nBACKLOG=128\nPERADDRESS=0\n%s[DB]\nDSN=fvklztig\nUID=kvx\nPWD=zqv\n' \
    "$2" "$port" "${5:+$5
}" >"$dir/rurerorov.ini"
  printf '[DATA]\nDIR=%s\n' "$4" >"$dir/kvx.ini"
}

# sqlite_demo DIR MKDEMO-ARGS...: a demo data set with its SQLite database in
# DIR, made once (reused when DIR/.complete is there).
sqlite_demo() {
  local dir=$1
  shift
  [ -f "$dir/.complete" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir"
  "$build/rurerorov-mkdemo" "$@" "$dir" >/dev/null
  sqlite3 "$dir/db.sqlite" <deploy/schema-sqlite.sql
  sqlite3 "$dir/db.sqlite" <"$dir/demo.sql"
  touch "$dir/.complete"
}

# sqlite_runtime DIR MKDEMO-ARGS...: the demo data set of sqlite_demo with
# the settings of a server on it (write_runtime), data in DIR/data.
sqlite_runtime() {
  local dir=$1
  sqlite_demo "$@"
  write_runtime "$dir" "$(cat "$dir/stations.txt")" "Driver=rr-sqlite
Database=$dir/db.sqlite" data
}

port_of() { sed -n 's/^PORT=//p' "$1/rurerorov.ini"; }

# start_server DIR: runs the server there in the background, sets $pid, and
# returns once it listens. A probe connection would hold the server's drain
# for its 60-s read wait, so readiness is read from the socket table.
start_server() {
  (cd "$1" && ODBCSYSINI=$1 ODBCINI=$1/odbc.ini exec "$build/rurerorov" >server.out 2>&1) &
  pid=$!
  local port
  port=$(port_of "$1")
  for _ in $(seq 200); do
    [ -n "$(ss -Hltn "sport = :$port")" ] && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): the server in $1 did not start:" >&2
  cat "$1/server.out" >&2
  exit 1
}

stop_server() {
  kill -TERM "$pid"
  wait "$pid" || true
}

value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

# A throw-away PostgreSQL cluster in folder $1 (made afresh; stopped when the
# script ends), its RR_PG_* variables exported and PGPASSWORD set.
pg_start() {
  pgdir=$1
  fixtures/db/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true
  rm -rf "$pgdir"
  trap 'fixtures/db/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true' EXIT
  eval "$(fixtures/db/pg-cluster.sh start "$pgdir")"
  export PGPASSWORD=$RR_PG_PASSWORD
}

# psql on that cluster, stopping at the first error.
pg() { psql -X -q -v ON_ERROR_STOP=1 -h "$RR_PG_HOST" -p "$RR_PG_PORT" -U "$RR_PG_USER" "$@"; }
