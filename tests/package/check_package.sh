#!/usr/bin/env bash
# Checks the Debian package DEB with Debian's tools and runs what it holds:
#   - lintian reports no error and no warning;
#   - the manual page names every option of --help, and the examples are
#     the configurations and the API description of docs/;
#   - systemd-analyze verify, on the extracted tree with this system's unit
#     directory copied in, prints nothing;
#   - systemd-analyze security --offline=yes scores the unit 2.0 or less;
#   - the extracted server, plug-in and page serve the demo, with the
#     package's links rewritten into the scratch root and the options of
#     its /etc/default/orvel-server.
#   check_package.sh DEB
set -euo pipefail
deb="$(realpath "$1")"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../support/scratch.sh
. "$repo/tests/support/scratch.sh" "package check"
root="$scratch"

echo "--- lintian"
lintian_out="$(lintian --allow-root "$deb" 2>&1)" || true
echo "$lintian_out"
! grep -q '^E: ' <<< "$lintian_out" || fail "lintian reports errors"
warnings="$(grep '^W: ' <<< "$lintian_out" || true)"
[[ -z "$warnings" ]] || fail "lintian warns: $warnings"

dpkg-deb -x "$deb" "$root"

echo "--- the manual page and the examples"
manual="$root/usr/share/man/man8/orvel-server.8.gz"
[[ -f "$manual" ]] || fail "no usr/share/man/man8/orvel-server.8.gz"
# Made from --help: every option that the extracted server's --help names
# is in the page.
page="$(zcat "$manual" | sed 's/\\-/-/g')"
options="$("$root/usr/bin/orvel-server" --help | grep -o '^  --[a-z-]*' | tr -d ' ')"
[[ -n "$options" ]] || fail "--help names no option"
for option in $options; do
  grep -qF -- "$option" <<< "$page" || fail "the manual page lacks $option"
done
for example in nginx-orvel.conf openapi.yaml; do
  cmp -s "$repo/docs/$example" "$root/usr/share/doc/orvel-server/examples/$example" ||
    fail "usr/share/doc/orvel-server/examples/$example is not docs/$example"
done
# The configurations that docs/proxies.md prints, as it prints them now.
"$repo/packaging/doc-examples" "$repo/docs/proxies.md" "$root/from-docs"
for example in nginx-proxy.conf nginx-cache.conf nginx-tls.conf varnish-orvel.vcl; do
  cmp -s "$root/from-docs/$example" "$root/usr/share/doc/orvel-server/examples/$example" ||
    fail "usr/share/doc/orvel-server/examples/$example is not what docs/proxies.md prints"
done
unit="$root/usr/lib/systemd/system/orvel-server.service"
[[ -f "$unit" ]] || fail "no unit at usr/lib/systemd/system/orvel-server.service"

echo "--- systemd-analyze verify"
cp -an /lib/systemd/system/. "$root/usr/lib/systemd/system/"
verify_out="$(systemd-analyze verify --root="$root" orvel-server.service 2>&1)" || fail "verify failed: $verify_out"
[[ -z "$verify_out" ]] || fail "verify printed: $verify_out"

echo "--- systemd-analyze security"
security_out="$(systemd-analyze security --offline=yes --root="$root" orvel-server.service 2>&1 || true)"
score="$(sed -n 's/.*Overall exposure level for orvel-server.service: \([0-9.]*\).*/\1/p' <<< "$security_out")"
[[ -n "$score" ]] || fail "no exposure score: $security_out"
echo "exposure level: $score"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure level $score is over 2.0: $security_out"

echo "--- the timeout of a stop covers the stop grace and the lock budget"
stop="$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")"
[[ -n "$stop" && "$stop" -ge 15 ]] || fail "TimeoutStopSec=$stop is under 10 s + 5 s"

echo "--- the depot recipe of docs/operating.md, run for two depots, keeps both"
recipe="$(grep -o "sed -i 's|^ORVEL_DEPOTS=.*/etc/default/orvel-server" "$repo/docs/operating.md" || true)"
[[ -n "$recipe" ]] || fail "no depot recipe in docs/operating.md"
defaults="$root/recipe-default"
cp "$root/etc/default/orvel-server" "$defaults"
# The recipe's line for depot city, then the same with another name.
for depot in city harbour; do
  command="${recipe//city/$depot}"
  eval "${command//\/etc\/default\/orvel-server/$defaults}" || fail "the recipe failed: $command"
done
ORVEL_DEPOTS=""
# shellcheck source=/dev/null
. "$defaults"
[[ "$ORVEL_DEPOTS" = " --depot city=/var/lib/orvel/depots/city --depot harbour=/var/lib/orvel/depots/harbour" ]] ||
  fail "after two depots: ORVEL_DEPOTS=\"$ORVEL_DEPOTS\""

echo "--- the extracted package serves the demo and the page"
lib="$root/usr/lib/orvel"
for link in datasource.json publish log; do
  [[ -L "$lib/$link" ]] || fail "usr/lib/orvel/$link is not a link"
done
[[ "$(readlink "$lib/datasource.json")" = /etc/orvel/datasource.json ]] || fail "datasource.json points elsewhere"
[[ "$(readlink "$lib/publish")" = /var/lib/orvel/publish ]] || fail "publish points elsewhere"
mkdir -p "$root$(readlink "$lib/log")" "$root/var/lib/orvel/depots"
cp -r "$repo/demo/publish" "$root/var/lib/orvel/"
cp -r "$repo/demo/depot" "$root/var/lib/orvel/depots/demo"
for link in datasource.json publish log; do
  ln -sfn "$root$(readlink "$lib/$link")" "$lib/$link"
done

# The service's options, with their paths moved into the scratch root and
# a free port.
ORVEL_OPTIONS="" ORVEL_DEPOTS=""
# shellcheck source=/dev/null
. "$root/etc/default/orvel-server"
options="${ORVEL_OPTIONS//\/var\//$root/var/} --listen 127.0.0.1:0 --depot demo=$root/var/lib/orvel/depots/demo"
# shellcheck disable=SC2086
start_server "$root" "$root/usr/bin/orvel-server" $options
base="http://127.0.0.1:$server_port"

curl -fsS "$base/cmd.ovx/delivery/regions/get?prjCode=harbour&depot=demo" | grep -q '"Pier 4"' ||
  fail "get of the demo's catalogue"
curl -fsS "$base/cmd.ovx/delivery/projfiles/list/harbour" | grep -q "\"ProjPath\":\"$root/usr/lib/orvel/publish/harbour/KWQZPData/\"" ||
  fail "the file list from the publish depot"
curl -fsS "$base/" | grep -q '<html' || fail "the page"
curl -fsS -d '{"prjCode":"harbour","depot":"demo","parentId":0,"region":{"name":"Berth","dir":0}}' \
  "$base/cmd.ovx/delivery/regions/add" | grep -q '"Berth"' || fail "add"
grep -q '"Berth"' "$root/var/lib/orvel/depots/demo/harbour/Regions.json" || fail "the change is not in the depot"
for _ in $(seq 200); do grep -q '"GET /cmd.ovx/delivery/regions/get' "$root/var/log/orvel/access.log" 2>/dev/null && break; sleep 0.05; done
grep -q '"GET /cmd.ovx/delivery/regions/get?prjCode=harbour&depot=demo HTTP/1.1" 200 ' "$root/var/log/orvel/access.log" ||
  fail "no combined access line in var/log/orvel/access.log"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server did not stop cleanly"
echo "the extracted package served the demo and the page"
