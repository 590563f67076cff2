# The gateway pieces of bench/soak.sh; sourced, never run. The caller has
# set $build, $work, $port (the server's) and $day0.

# start_gateway: the gateway in $work in front of the server, its settings
# at their defaults but the per-address cap, off since every client of the
# siege comes from 127.0.0.1; sets $gw_port and $gw_pid.
start_gateway() {
  gw_port=$(free_port)
  printf '[FDSNWS]\nPORT=%s\nUPSTREAM=127.0.0.1:%s\nPERADDRESS=0\n' "$gw_port" "$port" >"$work/rurerorov-fdsnws.ini"
  (cd "$work" && exec "${RR_FDSNWS_BIN:-$build/rurerorov-fdsnws}" rurerorov-fdsnws.ini >gateway.out 2>&1) &
  gw_pid=$!
  for _ in $(seq 100); do
    [ -n "$(ss -Hltn "sport = :$gw_port")" ] && return 0
    sleep 0.1
  done
  echo "soak.sh: the gateway did not start:" >&2
  cat "$work/gateway.out" >&2
  exit 1
}

vmrss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$gw_pid/status"; }
threads_of() { sed -n 's/^Threads:[[:space:]]*//p' "/proc/$gw_pid/status"; }

# stream_memory: the gateway's VmRSS and threads with N dataselect replies
# open, each to a client that read 16 KiB through a small receive buffer and
# then stalls (so that every reply stays open with its queues full): one
# line per N, then kB per stream.
stream_memory() {
  # Every channel of six hours, about 22 MB: more than the kernel's socket
  # buffers take (up to 4 MB on the sending side), so the reply stays open.
  local path="/fdsnws/dataselect/1/query?sta=*&cha=*"
  path+="&start=$(date -u -d "@$day0" +%FT%T)&end=$(date -u -d "@$((day0 + 6 * 3600))" +%FT%T)"
  curl -s -o /dev/null "http://127.0.0.1:$gw_port/fdsnws/station/1/query" # every thread started
  local rss0 n holder rss
  rss0=$(vmrss_kb)
  echo "gateway_streams_0_vmrss_kb $rss0 threads $(threads_of)"
  for n in 32 100; do
    "$build/rurerorov-soak" --hold-streams 127.0.0.1 "$gw_port" "$n" 6 "$path" >"$work/held.txt" &
    holder=$!
    sleep 4
    rss=$(vmrss_kb)
    echo "gateway_streams_${n}_vmrss_kb $rss threads $(threads_of)"
    echo "gateway_kb_per_stream_at_$n $(((rss - rss0) / n))"
    wait "$holder" || echo "gateway_streams_$n: not all held ($(cat "$work/held.txt"))"
    sleep 1
  done
}
