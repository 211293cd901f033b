#!/usr/bin/env bash
# promtool check metrics on what GET /metrics answers after some load.
# promtool comes from Debian's prometheus package, downloaded and extracted
# into BUILD-DIR/tools (never installed: installing it starts the daemon).
#   promtool_test.sh BUILD-DIR
set -euo pipefail
build="$(realpath "$1")"
tools="$build/tools"
# shellcheck source=../support/scratch.sh
. "$(dirname "$0")/../support/scratch.sh" "promtool test"
dir="$scratch"

promtool="$tools/prometheus/usr/bin/promtool"
if [[ ! -x "$promtool" ]]; then
  mkdir -p "$tools"
  sudo=""
  [[ "$(id -u)" = 0 ]] || sudo="sudo"
  (cd "$tools" && apt-get download prometheus >/dev/null 2>&1) ||
    { $sudo apt-get update -qq && (cd "$tools" && apt-get download prometheus >/dev/null 2>&1); } ||
    fail "apt-get download prometheus failed"
  dpkg-deb -x "$(ls "$tools"/prometheus_*.deb | head -1)" "$tools/prometheus"
fi

mkdir -p "$dir/depot/P"
start_server "$dir" "$build/bin/orvel-server" --listen 127.0.0.1:0 --depot "d=$dir/depot" --log "$dir/server.log"
base="http://127.0.0.1:$server_port"
for _ in 1 2 3; do curl -s -o /dev/null "$base/cmd.ovx/delivery/regions/get?prjCode=P&depot=d"; done
curl -s -o /dev/null -d '{"prjCode":"P","depot":"d","parentId":0,"region":{"name":"A","dir":0}}' "$base/cmd.ovx/delivery/regions/add"
curl -s -o /dev/null -d '{}' "$base/cmd.ovx/delivery/regions/add"
curl -s -o /dev/null -X PUT "$base/"
curl -s -o /dev/null "$base/healthz"
curl -fsS "$base/metrics" > "$dir/metrics"
grep -q '^orvel_http_requests_total{method="GET",family="regions_get",status="2xx"} 3$' "$dir/metrics" ||
  fail "the gets are not counted: $(cat "$dir/metrics")"
grep -q '^orvel_command_errors_total{family="regions_add",step="[0-9]*"} 1$' "$dir/metrics" ||
  fail "the failed add is not counted: $(cat "$dir/metrics")"
"$promtool" check metrics < "$dir/metrics" || fail "promtool check metrics failed"
echo "promtool check metrics passed"
