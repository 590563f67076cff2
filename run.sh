#!/usr/bin/env bash
# From a fresh Debian 12 machine to a running demo server, in one command:
#   1. installs the packages that building and running need
#      (deploy/install-deps.sh; the tests' own come with ./test.sh);
#   2. builds the five programs into build/ (no tests, no benchmarks);
#   3. makes demo/ once: synthetic waveform files of four stations, an SQLite
#      database that indexes them, the ODBC files and the two settings files;
#   4. runs build/rurerorov in demo/, in the foreground, on port 14002, and
#      beside it the FDSN web gateway build/rurerorov-fdsnws on port 8080.
# On a fresh clone the server starts as soon as it and the demo are ready;
# the client, the indexer, the gateway and the web page are built while it
# serves.
# Run it again and it reuses demo/ (delete that folder to make it afresh).
# Ctrl-C, or SIGTERM to this script (as a supervisor stops it), stops both.
# RR_BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build=$(realpath -m "${RR_BUILD_DIR:-build}")
demo=$root/demo
port=14002

./deploy/install-deps.sh

fdsnws_port=8080
for p in "$port" "$fdsnws_port"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    echo "run.sh: something already listens on port $p; stop it first." >&2
    exit 1
  fi
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRR_TESTS=OFF -DRR_BENCH=OFF >/dev/null

make_demo() {
  echo "Making the demo runtime in $demo ..."
  rm -rf "$demo"
  mkdir -p "$demo/log"
  "$build/rurerorov-mkdemo" "$demo"
  sqlite3 "$demo/demo.sqlite" <deploy/schema-sqlite.sql
  sqlite3 "$demo/demo.sqlite" <"$demo/demo.sql"

  # The drivers as deployed, with this machine's library folder.
  local multiarch
  multiarch=$(gcc -dumpmachine)
  sed "s#/usr/lib/[^/]*/odbc/#/usr/lib/$multiarch/odbc/#" deploy/odbcinst.ini >"$demo/odbcinst.ini"
  cat >"$demo/odbc.ini" <<EOT
[fvklztig]
Driver=rr-sqlite
Database=$demo/demo.sqlite
Timeout=100000
EOT
  cat >"$demo/rurerorov.ini" <<EOT
[RUREROROV]
LOG=log
STATIONS=$(cat "$demo/stations.txt")
PORT=$port
ACCEPTWAIT=0
BACKLOG=128
; the gateway beside it connects from this host: room for its 128 streams
PERADDRESS=136
[DB]
DSN=fvklztig
UID=kvx
PWD=zqv
EOT
  cat >"$demo/kvx.ini" <<EOT
[DATA]
DIR=data
EOT
  touch "$demo/.complete"
}

# Every long step runs in the background of this script, which waits for
# it: a trap runs only between commands, so INT, TERM and HUP must find the
# script in `wait`, not behind a minute-long build. Builds run in a session
# of their own so that stopping one stops its compilers too.
server_pid="" fdsnws_pid="" step_pid=""
stop_all()
{
  trap - INT TERM HUP
  [ -z "$step_pid" ] || kill -TERM -- "-$step_pid" "$step_pid" 2>/dev/null || true
  kill -TERM $server_pid $fdsnws_pid 2>/dev/null || true
  wait 2>/dev/null || true
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all; exit 129' HUP

build_targets() {
  setsid cmake --build "$build" -j"$(nproc)" --target "$@" &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=""
  if [ "$status" != 0 ]; then
    echo "run.sh: building $* failed." >&2
    stop_all
    exit "$status"
  fi
}

build_targets rurerorov-mkdemo
demo_pid=""
if [ ! -f "$demo/.complete" ]; then
  make_demo &
  demo_pid=$!
fi
build_targets rurerorov
[ -z "$demo_pid" ] || wait "$demo_pid" || { echo "run.sh: making the demo failed." >&2; stop_all; exit 1; }

# Its [DB] section lets the availability services read the demo's file index.
[ -f "$demo/rurerorov-fdsnws.ini" ] ||
  printf '[FDSNWS]\nPORT=%s\nUPSTREAM=127.0.0.1:%s\nNETWORK=XX\n[DB]\nDSN=fvklztig\nUID=kvx\nPWD=zqv\n' \
    "$fdsnws_port" "$port" >"$demo/rurerorov-fdsnws.ini"
export ODBCSYSINI=$demo ODBCINI=$demo/odbc.ini
(cd "$demo" && exec "$build/rurerorov") &
server_pid=$!
echo "Serving demo/ on port $port; building the client, the indexer and the FDSN web gateway ..."
# The web page beside the gateway, from pinned, integrity-checked packages,
# fetched while the rest compiles (not before the server: its bundling would
# take processor time from the server's build); without it the gateway still
# serves its FDSN services.
./deploy/install-web.sh "$build/www" &
web_pid=$!

build_targets rurerorov-client rurerorov-index rurerorov-fdsnws
wait "$web_pid" || echo "run.sh: the web page could not be built; the services run without it." >&2
(cd "$demo" && exec "$build/rurerorov-fdsnws" rurerorov-fdsnws.ini) &
fdsnws_pid=$!

echo "Serving demo/ on port $port, and the FDSN web services on port $fdsnws_port. In another terminal:"
echo "  $build/rurerorov-client config"
echo "  $build/rurerorov-client fetch RRA HHZ 2024-01-01T02:10:00Z 2024-01-01T02:20:00Z -o out"
echo "  curl -o rra.mseed 'http://localhost:$fdsnws_port/fdsnws/dataselect/1/query?net=XX&sta=RRA&loc=--&cha=HHZ&start=2024-01-01T02:10:00&end=2024-01-01T02:20:00'"
echo "The web page (stations, availability, waveforms): http://localhost:$fdsnws_port/?sta=RRA,RRB,RRD&cha=HHZ,BHZ,EHZ&start=2024-01-01T02:12:00&end=2024-01-01T02:17:00"
# Both programs ignore Ctrl-C's SIGINT as background programs of a script;
# INT, TERM and HUP here are passed on to both as TERM.
status=0
wait -n "$server_pid" "$fdsnws_pid" || status=$?
stop_all
exit "$status"
