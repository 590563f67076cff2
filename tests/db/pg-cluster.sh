#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the database tests.
#
#   eval "$(tests/db/pg-cluster.sh start DIR)"   # prints export lines
#   tests/db/pg-cluster.sh stop DIR
#   tests/db/pg-cluster.sh resume DIR             # starts a stopped one again, same port
#
# The cluster listens on a free port of 127.0.0.1 with its socket in DIR, and
# has a login role that may create databases (each test fixture makes its
# own). citext is installed in template1 so every new database has it.
set -euo pipefail

PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
PG_USER=kvx
PG_PASSWORD=zqv
PG_DB=rurerorov

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

psql_admin() {
  as_owner "$PGBIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres "$@"
}

run_cluster() {
  as_owner "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off" \
    start >/dev/null
}

start() {
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
  chmod 700 "$dir"
  as_owner "$PGBIN/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --no-locale >/dev/null
  port=$(free_port)
  run_cluster
  echo "$port" >"$dir/port"
  psql_admin -d postgres -c "CREATE ROLE $PG_USER LOGIN CREATEDB PASSWORD '$PG_PASSWORD'"
  psql_admin -d template1 -c "CREATE EXTENSION IF NOT EXISTS citext"
  psql_admin -d postgres -c "CREATE DATABASE $PG_DB OWNER $PG_USER"
  cat <<EOT
export RR_PG_HOST=127.0.0.1
export RR_PG_PORT=$port
export RR_PG_USER=$PG_USER
export RR_PG_PASSWORD=$PG_PASSWORD
export RR_PG_DB=$PG_DB
EOT
}

stop() {
  [ -d "$dir/data" ] || return 0
  as_owner "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
}

# For outage tests: the same cluster, data and port as before the stop.
resume() {
  port=$(cat "$dir/port")
  run_cluster
}

[ $# -eq 2 ] || { echo "usage: $0 start|stop|resume DIR" >&2; exit 2; }
dir=$(realpath -m "$2")
case "$1" in
  start) start ;;
  stop) stop ;;
  resume) resume ;;
  *) echo "usage: $0 start|stop|resume DIR" >&2; exit 2 ;;
esac
