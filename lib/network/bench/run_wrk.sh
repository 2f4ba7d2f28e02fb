#!/bin/sh
# Requests per second of the network core's HTTP server over loopback, measured with wrk,
# with keep-alive and with a new connection per request.
#   lib/network/bench/run_wrk.sh <build-dir> [seconds]
set -e
build=${1:?build directory}
secs=${2:-5}
port=8181
"$build/lib/network/bench/net_bench_server" $port &
server=$!
trap 'kill $server 2>/dev/null' EXIT
sleep 0.3
echo "== keep-alive"
wrk -t1 -c32 -d${secs}s --latency "http://127.0.0.1:$port/api/version"
echo "== new connection per request"
wrk -t1 -c32 -d${secs}s --latency -H "Connection: close" "http://127.0.0.1:$port/api/version"
