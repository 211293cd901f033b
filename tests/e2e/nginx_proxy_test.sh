#!/usr/bin/env bash
# The login configuration of docs/proxies.md (docs/nginx-orvel.conf) in front of
# the built orvel-server: without the login every changing form gets 401
# and the catalogue stays as it was, reads pass; with the login the change
# lands.  nginx runs as the current user with a prefix of its own in a
# scratch directory.
#   nginx_proxy_test.sh BUILD-DIR
set -euo pipefail
build="$1"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../support/scratch.sh
. "$repo/tests/support/scratch.sh" "nginx proxy test"
dir="$scratch"
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[[ -x "$nginx" ]] || fail "nginx is not installed (scripts/install-deps installs nginx-light)"

catalogue='{"regions":[{"name":"Pier 4","dir":0,"id":1,"files":[]}],"nextId":2}'
mkdir -p "$dir/depot/P"
echo -n "$catalogue" > "$dir/depot/P/Regions.json"
start_server "$dir" "$build/bin/orvel-server" --listen 127.0.0.1:0 --depot "d=$dir/depot" --log "$dir/server.log"
port="$server_port"

# That configuration with this test's port, password file and
# scratch paths; nginx takes a free port of its own.
nginx_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
chmod 755 "$dir"
echo 'operator:{PLAIN}secret' > "$dir/htpasswd"
chmod 644 "$dir/htpasswd"
user_line=""
[[ "$(id -u)" = 0 ]] && user_line="user $(id -un) $(id -gn);"
sed -e "s|listen 80;|listen 127.0.0.1:$nginx_port;|" -e "s|listen 80 default_server;|listen 127.0.0.1:$nginx_port default_server;|" \
    -e "s|server_name example.org;|server_name 127.0.0.1;|" -e "s|127.0.0.1:8080|127.0.0.1:$port|" \
    -e "s|/etc/nginx/orvel.htpasswd|$dir/htpasswd|" "$repo/docs/nginx-orvel.conf" > "$dir/orvel.conf"
cat > "$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events {}
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  include $dir/orvel.conf;
}
CONF
"$nginx" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" -g 'daemon off;' &
watch_process $!
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.05; done
base="http://127.0.0.1:$nginx_port"

# Sends METHOD PATH [BODY] through nginx, as curl sends it (no path
# squashing), with CURL_USER when set; prints the status.
status_of() {
  local args=(-s -o /dev/null -w '%{http_code}' --path-as-is -X "$1")
  [[ -n "${CURL_USER:-}" ]] && args+=(-u "$CURL_USER")
  [[ -n "${3:-}" ]] && args+=(--data-binary "$3" -H 'Content-Type: application/json')
  curl "${args[@]}" "$base$2"
}

query='prjCode=P&depot=d&id=1'
add='{"prjCode":"P","depot":"d","parentId":0,"region":{"name":"B","dir":0}}'
changing=(
  "GET /cmd.ovx/delivery/regions/del?$query"
  "GET /cmd.ovx/delivery/regionsdel?$query"
  "GET /CMD.OVX/DELIVERY/REGIONS/DEL?$query"
  "GET /cmd.ovx\\delivery\\regions\\del?$query"
  "GET /cmd.ovx/delivery/regions/del/../get?$query"
  "GET /cmd.ovx/delivery/regions/%64el?$query"
  "GET /cmd.ovx/delivery/regions%2Fdel?$query"
  "GET /cmd.ovx/delivery/regions/get%2F..%2Fdel?$query"
  "GET /cmd.ovx/delivery/regions/get/%2E%2E/del?$query"
  "GET /orvel.ovx/delivery/regions/get/cmd.ovx/delivery/regions/del?$query"
  "GET /orvel.ovx/delivery/regions/get\\cmd.ovx\\delivery\\regions\\del?$query"
  "GET /orvel.ovx/delivery/projfiles/list/x/CMD.OVX/delivery/regions/del?$query"
  "GET /site/cmd.ovx/delivery/regions/del?$query"
  "GET //cmd.ovx//delivery//regions//del?$query"
  "POST /cmd.ovx/delivery/regions/add"
  "POST /orvel.ovx/delivery/regions/mod"
  "POST /cmd.ovx/delivery/regions/setfiles"
)
for request in "${changing[@]}"; do
  method="${request%% *}" path="${request#* }"
  body=""
  [[ "$method" = POST ]] && body="$add"
  got="$(status_of "$method" "$path" "$body")"
  [[ "$got" = 401 ]] || fail "$request without the login: $got, not 401"
done
[[ "$(cat "$dir/depot/P/Regions.json")" = "$catalogue" ]] || fail "the catalogue changed: $(cat "$dir/depot/P/Regions.json")"

for path in "/cmd.ovx/delivery/regions/get?prjCode=P&depot=d" "/ORVEL.OVX/delivery/Regions/Get?prjCode=P&depot=d" \
            "/cmd.ovx/delivery/projfiles/list/p"; do
  got="$(status_of GET "$path")"
  [[ "$got" = 200 ]] || fail "the read $path without the login: $got, not 200"
done
curl -fsS "$base/cmd.ovx/delivery/regions/get?prjCode=P&depot=d" | grep -q '"Pier 4"' || fail "the read's answer"
# A name nginx does not serve gets no answer at all.
[[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: evil.test' "$base/cmd.ovx/delivery/regions/get?prjCode=P&depot=d")" = 000 ]] ||
  fail "a name the configuration does not serve was answered"
[[ "$(CURL_USER=operator:wrong status_of GET "/cmd.ovx/delivery/regions/del?$query")" = 401 ]] || fail "a wrong password"

CURL_USER=operator:secret
[[ "$(status_of POST /cmd.ovx/delivery/regions/add "$add")" = 200 ]] || fail "add with the login"
grep -q '"B"' "$dir/depot/P/Regions.json" || fail "the add with the login did not land"
[[ "$(status_of GET "/cmd.ovx/delivery/regions/del?$query")" = 200 ]] || fail "del with the login"
! grep -q '"Pier 4"' "$dir/depot/P/Regions.json" || fail "the del with the login did not land"
echo "nginx proxy test passed"
