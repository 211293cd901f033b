#!/usr/bin/env bash
# promtool check metrics on what GET /metrics answers after some load.
# promtool comes from Debian's prometheus package, downloaded and extracted
# into BUILD-DIR/tools (never installed: installing it starts the daemon).
#   promtool_test.sh BUILD-DIR
set -euo pipefail
build="$(realpath "$1")"
tools="$build/tools"
dir="$(mktemp -d "${TMPDIR:-/tmp}/orvel-promtool-XXXXXX")"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "promtool test: $*" >&2; exit 1; }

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
"$build/bin/orvel-server" --listen 127.0.0.1:0 --depot "d=$dir/depot" --log "$dir/server.log" > "$dir/out" 2>&1 &
server=$!
for _ in $(seq 200); do grep -q '^listening on' "$dir/out" && break; sleep 0.05; done
port="$(sed -n 's|^listening on http://127.0.0.1:||p' "$dir/out")"
[[ -n "$port" ]] || fail "the server did not start"
base="http://127.0.0.1:$port"
for _ in 1 2 3; do curl -s -o /dev/null "$base/cmd.ovx/delivery/regions/get?prjCode=P&depot=d"; done
curl -s -o /dev/null -d '{"prjCode":"P","depot":"d","parentId":0,"region":{"name":"A","dir":0}}' "$base/cmd.ovx/delivery/regions/add"
curl -s -o /dev/null -X PUT "$base/"
curl -s -o /dev/null "$base/healthz"
curl -fsS "$base/metrics" > "$dir/metrics"
grep -q '^orvel_http_requests_total{method="GET",family="regions_get",status="2xx"} 3$' "$dir/metrics" ||
  fail "the gets are not counted: $(cat "$dir/metrics")"
"$promtool" check metrics < "$dir/metrics" || fail "promtool check metrics failed"
echo "promtool check metrics passed"
