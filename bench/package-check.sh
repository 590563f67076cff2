#!/usr/bin/env bash
# Runs inside the container booted by bench/package.sh, once the units are
# up: what the package installed, serving the demo through both faces.
# Its last line is "PACKAGE CHECK: passed" or "PACKAGE CHECK: failed".
set -uo pipefail
failed=0
check() { # check WHAT COMMAND...: runs it, prints its output, counts a failure
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
  [ -z "$out" ] || sed 's/^/    /' <<<"$out" | head -n 12
}
until_ok() { # until_ok COMMAND...: the command, tried for up to 30 s
  local i
  local out
  for i in $(seq 60); do out=$("$@" 2>&1) && { echo "$out"; return 0; }; sleep 0.5; done
  "$@"
}

check "the three units are active" systemctl is-active rurerorov rurerorov-fdsnws rurerorov-index
for u in rurerorov rurerorov-fdsnws rurerorov-index; do
  check "$u: $(systemd-analyze security --no-pager $u | sed -n 's/.*exposure level for [^:]*: //p')" true
done
check "settings that hold a password: 0640 root:rurerorov" \
  test "$(stat -c '%a %U:%G' /etc/rurerorov/rurerorov.ini /etc/rurerorov/rurerorov-fdsnws.ini | sort -u)" = "640 root:rurerorov"
check "the database made on install has the tables" \
  sqlite3 /var/lib/rurerorov/rurerorov.sqlite '.tables'

# The demo into the package's database and data folder, as its user.
demo=/var/lib/rurerorov/data/demo
runuser -u rurerorov -- mkdir -p $demo
runuser -u rurerorov -- rurerorov-mkdemo $demo >/dev/null
runuser -u rurerorov -- sh -c "cd $demo && sqlite3 /var/lib/rurerorov/rurerorov.sqlite <demo.sql"
sed -i "s#^DIR=.*#DIR=$demo/data#" /etc/rurerorov/kvx.ini
systemctl restart rurerorov
check "the server answers after the restart" until_ok rurerorov-client -s 127.0.0.1 config
check "client: config lists the demo stations" bash -o pipefail -c 'rurerorov-client -s 127.0.0.1 config | grep -E "RRA|RRB|RRC|RRD"'
check "client: a fetch of RRA HHZ, two minutes" bash -o pipefail -c \
  'rurerorov-client -s 127.0.0.1 fetch RRA HHZ 2024-01-01T02:13:00Z 2024-01-01T02:15:00Z >/tmp/rra.csv &&
   wc -l </tmp/rra.csv && head -n 3 /tmp/rra.csv && test "$(wc -l </tmp/rra.csv)" -gt 100'
gw=http://127.0.0.1:8080
check "gateway: station list" until_ok bash -o pipefail -c "curl -fsS '$gw/fdsnws/station/1/query?format=text&level=station' | grep RRA"
check "gateway: dataselect of RRA HHZ, 10 minutes" sh -c \
  "curl -fsS -o /tmp/rra.mseed '$gw/fdsnws/dataselect/1/query?net=XX&sta=RRA&loc=--&cha=HHZ&start=2024-01-01T02:10:00&end=2024-01-01T02:20:00' && stat -c '%s bytes of miniSEED' /tmp/rra.mseed && test -s /tmp/rra.mseed"
check "gateway: availability from the database" bash -o pipefail -c "curl -fsS '$gw/fdsnws/availability/1/extent?sta=RRA' | grep RRA"
check "gateway: the web page" sh -c "curl -fsS $gw/ | grep -o '<title>[^<]*</title>'"
check "the server's day file in /var/log/rurerorov" sh -c 'ls -l /var/log/rurerorov && grep -c "Sent Data" /var/log/rurerorov/*.log'
check "watcher: running, no failure logged" sh -c \
  '! journalctl -u rurerorov-index --no-pager -o cat | grep -i "error\|fail"'
if [ "$failed" = 0 ]; then echo "PACKAGE CHECK: passed"; else
  journalctl -u rurerorov -u rurerorov-fdsnws -u rurerorov-index --no-pager -o cat | tail -n 30
  echo "PACKAGE CHECK: failed"
fi
