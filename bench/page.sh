#!/usr/bin/env bash
# Benchmark of the gateway's web page in Debian's chromium (headless, through
# tests/fdsnws/browser/page.mjs; bench/README.md lists the figures and goals):
#   traces  the demo opened on RRA HHZ, RRB BHZ and RRD EHZ over ten minutes
#           (02:10-02:20): milliseconds from navigation to the first drawn trace
#   many    64 stations (rurerorov-mkdemo --many 64): milliseconds from
#           navigation to the table and to the availability timelines
#   bytes   the page's own transfer (HTML, CSS, scripts) and the data it read
#   cpu     on the first load, the processor time of the page's main thread
#           to the first trace and to the availability, from a trace of the
#           browser: a figure that other work on the machine changes far
#           less than the time from navigation
# Each view is loaded RR_LOADS (7) times in one running browser (it has shown
# one small page of the gateway first): the first load, from an empty profile
# (nothing fetched or compiled yet), is shown apart; the median is of the
# others, which revalidate the page's files (304) as a returning visit does. Builds into build-bench/ (RR_BUILD_DIR), works in
# build-bench/page (RR_BENCH_DIR, reused when run again); needs
# deploy/install-test-deps.sh to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${RR_BUILD_DIR:-build-bench}")
work=$(realpath -m "${RR_BENCH_DIR:-$build/page}")
loads=${RR_LOADS:-7}
mkdir -p "$work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRR_BENCH=ON >/dev/null
cmake --build "$build" -j"${RR_JOBS:-2}" --target rurerorov rurerorov-mkdemo rurerorov-fdsnws >/dev/null
./deploy/install-web.sh "$build/www" >/dev/null
. bench/lib.sh

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

# serve NAME MKDEMO-ARGS...: a demo data set, its server and a gateway;
# sets $gw_port.
serve() {
  local dir=$work/$1
  shift
  sqlite_runtime "$dir" "$@"
  start_server "$dir"
  pids+=("$pid")
  gw_port=$(free_port)
  printf '[FDSNWS]\nPORT=%s\nUPSTREAM=127.0.0.1:%s\n' "$gw_port" "$(port_of "$dir")" >"$dir/fdsnws.ini"
  "$build/rurerorov-fdsnws" "$dir/fdsnws.ini" >"$dir/fdsnws.out" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    [ -n "$(ss -Hltn "sport = :$gw_port")" ] && return 0
    sleep 0.1
  done
  echo "page.sh: the gateway did not start" >&2
  exit 1
}

# measure NAME QUERY: page.mjs's lines for $loads loads of the page.
measure() {
  node tests/fdsnws/browser/page.mjs "http://127.0.0.1:$gw_port/?$2" "$work/$1.png" "$loads" >"$work/$1.out"
  # Apart, since tracing slows the load it traces.
  RR_PAGE_CPU=1 node tests/fdsnws/browser/page.mjs "http://127.0.0.1:$gw_port/?$2" "" 2 >"$work/$1.cpu.out"
}

# first|median FIELD NAME: the field of the timing lines (median without the first load).
first() { grep '^timing ' "$work/$2.out" | head -n 1 | tr ' ' '\n' | sed -n "s/^$1=//p"; }
median() {
  grep '^timing ' "$work/$2.out" | tail -n +2 | tr ' ' '\n' | sed -n "s/^$1=//p" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
cpu() { grep '^cpu ' "$work/$2.cpu.out" | head -n 1 | tr ' ' '\n' | sed -n "s/^$1=//p"; }
bytes() { grep '^transfer ' "$work/$2.out" | head -n 1 | tr ' ' '\n' | sed -n "s/^$1=//p"; }

echo "== 3 channels x 10 minutes" >&2
serve demo
measure traces "sta=RRA,RRB,RRD&cha=HHZ,BHZ,EHZ&start=2024-01-01T02:10:00&end=2024-01-01T02:20:00"
echo "== 64 stations" >&2
serve many --many 64
measure many ""

echo
echo "| measurement (ms from navigation) | median of $((loads - 1)) later loads | first load | goal |"
echo "|---|---|---|---|"
printf '| first drawn trace, 3 channels x 10 min | %s | %s | < 1000 |\n' "$(median first-trace traces)" "$(first first-trace traces)"
printf '| 64 stations: table drawn | %s | %s | |\n' "$(median stations many)" "$(first stations many)"
printf '| 64 stations: table and availability drawn | %s | %s | < 1000 |\n' "$(median availability many)" "$(first availability many)"
printf '| first load, main thread processor time to the first trace / to the 64 stations'"'"' availability | %s / %s | | |\n' \
  "$(cpu first-trace traces)" "$(cpu availability many)"
printf '| first load, of that in the scripts'"'"' top level (compiling and running it) | %s / %s | | |\n' \
  "$(cpu script traces)" "$(cpu script many)"
printf '| the page'"'"'s own transfer (HTML, CSS, scripts) | %s bytes | | |\n' "$(bytes page traces)"
printf '| data read for the 3-channel view / the 64-station view | %s / %s bytes | | |\n' "$(bytes data traces)" "$(bytes data many)"
echo
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
