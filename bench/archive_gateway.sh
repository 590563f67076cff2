#!/usr/bin/env bash
# The gateway reading the archive itself, side by side with Debian's nginx
# serving the same files over HTTP/1.1 from the page cache, and with the
# gateway in front of a server (the path before it read the archive), on
# the archive rurerorov-archive-bench makes (12 channels of Steim-2 day
# files at 20 sps in 512-byte records; one day of them converted to int32):
#
#   day      a channel-day from the Steim-2 archive held in place, against
#            nginx sending the day file
#   window   a 10-minute window, against nginx sending a byte range of the
#            reply's size from the middle of the day file
#   int32    a channel-day from the plain int32 files, the gateway reading
#            them itself against the gateway in front of a server
#   keep-alive  KEEPALIVE (200) 10-minute windows on one connection, against
#            as many of nginx's byte ranges: a client's fixed cost a request
#
# Every figure is a whole curl process, timed by TIMER (default
# "/usr/bin/time -f %e", one run; give a tool that runs a command A against
# B in turn and prints medians, e.g. TIMER='mytimer --vs'), so the
# comparisons are of the same client doing the same work.
#
#   bench/archive_gateway.sh [BUILD] [DIR]     (defaults: build, /tmp/rr-archive-gateway)
# BEFORE=path/to/rurerorov-fdsnws runs that gateway binary in front of the
# server (e.g. one built before it read the archive), for "today's" figure.
# Needs nginx (Debian's nginx-light) and curl. SQLite.
set -euo pipefail
B=$(cd "${1:-build}" && pwd)
DIR=${2:-/tmp/rr-archive-gateway}
RUNS=${RUNS:-11}
mkdir -p "$DIR"
PIDS=()
: >"$DIR/gateway.pids" # the gateways start in command substitutions: their ids go through a file
cleanup() { for p in "${PIDS[@]}" $(cat "$DIR/gateway.pids"); do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The archive, made once (reused when complete).
"$B/rurerorov-archive-bench" --dir "$DIR/a" --plain-days 1 --runs 1 --fetches 5 2 20 >"$DIR/archive.out"

# gateway NAME DBDIR KEYS: a gateway on the database of DBDIR; prints its port.
gateway() {
    local name=$1 db=$2 keys=$3 port
    port=$(free_port)
    mkdir -p "$DIR/$name"
    printf '[FDSNWS]\nPORT=%s\nPERADDRESS=0\n%s\n' "$port" "$keys" >"$DIR/$name/rurerorov-fdsnws.ini"
    grep -A3 '^\[DB\]' "$db/rurerorov.ini" >>"$DIR/$name/rurerorov-fdsnws.ini"
    (cd "$DIR/$name" && ODBCSYSINI=$db ODBCINI=$db/odbc.ini exec "${4:-$B/rurerorov-fdsnws}" >gw.out 2>&1) &
    echo $! >>"$DIR/gateway.pids"
    for _ in $(seq 100); do grep -q "listening on port" "$DIR/$name/gw.out" 2>/dev/null && break; sleep 0.1; done
    echo "$port"
}

# The server on the plain side's database and tree, for the path before.
SRV=$(free_port)
mkdir -p "$DIR/server/log"
printf '[RUREROROV]\nLOG=%s/server/log\nSTATIONS=ARA,ARB,ARC,ARD\nPORT=%s\nACCEPTWAIT=0\nBACKLOG=128\nPERADDRESS=0\n' \
    "$DIR" "$SRV" >"$DIR/server/rurerorov.ini"
grep -A3 '^\[DB\]' "$DIR/a/db-plain/rurerorov.ini" >>"$DIR/server/rurerorov.ini"
printf '[DATA]\nDIR=%s/a/plain\n' "$DIR" >"$DIR/server/kvx.ini"
(cd "$DIR/server" && ODBCSYSINI=$DIR/a/db-plain ODBCINI=$DIR/a/db-plain/odbc.ini exec "$B/rurerorov" >srv.out 2>&1) &
PIDS+=($!)
sleep 1

GW_IN=$(gateway gw-inplace "$DIR/a/db-inplace" "$(printf 'UPSTREAM=127.0.0.1:1\n[DATA]\nDIR=%s/a/data' "$DIR")")
GW_PLAIN=$(gateway gw-plain "$DIR/a/db-plain" "$(printf 'UPSTREAM=127.0.0.1:1\n[DATA]\nDIR=%s/a/plain' "$DIR")")
GW_UP=$(gateway gw-upstream "$DIR/a/db-plain" "UPSTREAM=127.0.0.1:$SRV" "${BEFORE:-}")

NG=$(free_port)
mkdir -p "$DIR/nginx"
cat >"$DIR/nginx/nginx.conf" <<EOF
worker_processes auto;
pid $DIR/nginx/nginx.pid;
error_log $DIR/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    types { application/vnd.fdsn.mseed mseed; }
    default_type application/octet-stream;
    server { listen 127.0.0.1:$NG; root $DIR/a/data; }
}
EOF
nginx -p "$DIR/nginx" -c "$DIR/nginx/nginx.conf" -g 'daemon off;' &
PIDS+=($!)
sleep 0.5

DAYFILE=2024/XX/ARA/HHZ.D/XX.ARA..HHZ.D.2024.001
Q="fdsnws/dataselect/1/query?net=XX&sta=ARA&cha=HHZ"
DAY="&start=2024-01-01T00:00:00&end=2024-01-01T23:59:59.95"
WIN="&start=2024-01-01T12:00:00&end=2024-01-01T12:10:00"
cat "$DIR/a/data/$DAYFILE" >/dev/null # the page cache

check() { # URL: status and bytes, so that a figure is never of an error
    curl -s -o /dev/null -w "%{http_code} %{size_download} bytes  $1\n" "$1"
}
check "http://127.0.0.1:$GW_IN/$Q$DAY"
curl -s "http://127.0.0.1:$GW_IN/$Q$DAY" | cmp - "$DIR/a/data/$DAYFILE" && echo "the day's reply is the day file, byte for byte"
cmp <(curl -s "http://127.0.0.1:$GW_PLAIN/$Q$DAY") <(curl -s "http://127.0.0.1:$GW_UP/$Q$DAY") &&
    echo "the int32 day's reply is the one through the server, byte for byte"
check "http://127.0.0.1:$NG/$DAYFILE"
WINBYTES=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$GW_IN/$Q$WIN")
OFF=$((($(stat -c %s "$DIR/a/data/$DAYFILE") / 2) / 512 * 512))
RANGE="$OFF-$((OFF + WINBYTES - 1))"
check "http://127.0.0.1:$GW_IN/$Q$WIN"
check "http://127.0.0.1:$GW_PLAIN/$Q$DAY"
check "http://127.0.0.1:$GW_UP/$Q$DAY"

# The transfer alone, by curl's own clock (connect to last byte), median of
# RUNS: the whole-process figures below also count curl's start, the same
# few milliseconds on both sides.
transfer() { # ARGS...: median seconds
    for _ in $(seq "$RUNS"); do curl -s -o /dev/null -w '%{time_total}\n' "$@"; done | sort -g |
        awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
TIMER=${TIMER:-}
run() { # LABEL ARGS_A ARGS_B: curl with A's arguments against curl with B's
    echo "== $1"
    local ta tb a="curl -s -o /dev/null $2" b="curl -s -o /dev/null $3"
    ta=$(transfer $2)
    tb=$(transfer $3)
    echo "transfer median: A $ta s, B $tb s, A/B $(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.2f", a / b }')"
    if [ -n "$TIMER" ]; then
        $TIMER "$b" -- $a
    else
        /usr/bin/time -f "A %e s" $a
        /usr/bin/time -f "B %e s" $b
    fi
}
run "day: gateway in place vs nginx day file" "http://127.0.0.1:$GW_IN/$Q$DAY" \
    "http://127.0.0.1:$NG/$DAYFILE"
run "window: gateway 10 min ($WINBYTES bytes) vs nginx range $RANGE" "http://127.0.0.1:$GW_IN/$Q$WIN" \
    "-r $RANGE http://127.0.0.1:$NG/$DAYFILE"
# A client that keeps its connection and asks many short windows (a
# picker's loop, a web page's panels): KEEPALIVE requests on one connection
# in one curl, the gateway's windows of the channel's day against nginx's
# byte ranges of the same size, whole process against whole process.
KEEPALIVE=${KEEPALIVE:-200}
keepalive_config() { # FILE URL [RANGE]: KEEPALIVE requests of URL, each to /dev/null
    for _ in $(seq "$KEEPALIVE"); do
        echo "url = \"$2\""
        echo "output = /dev/null"
        [ -z "${3:-}" ] || echo "range = $3"
    done >"$1"
}
keepalive_config "$DIR/ka-gateway.cfg" "http://127.0.0.1:$GW_IN/$Q$WIN"
keepalive_config "$DIR/ka-nginx.cfg" "http://127.0.0.1:$NG/$DAYFILE" "$RANGE"
echo "== keep-alive: $KEEPALIVE gateway 10-min windows vs $KEEPALIVE nginx ranges, one connection each"
for side in gateway nginx; do
    s=$(date +%s%N)
    curl -s -K "$DIR/ka-$side.cfg"
    echo "$side: $(awk -v t=$(($(date +%s%N) - s)) -v n="$KEEPALIVE" 'BEGIN { printf "%.3f", t / n / 1e6 }') ms a request"
done
if [ -n "$TIMER" ]; then $TIMER "curl -s -K $DIR/ka-nginx.cfg" -- curl -s -K "$DIR/ka-gateway.cfg"; fi
run "int32: gateway reading the plain files vs gateway in front of the server" \
    "http://127.0.0.1:$GW_PLAIN/$Q$DAY" "http://127.0.0.1:$GW_UP/$Q$DAY"
