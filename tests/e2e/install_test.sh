#!/usr/bin/env bash
# cmake --install makes a prefix whose orvel-server finds its plug-in and
# its page without --plugin or --web.
#   install_test.sh BUILD-DIR
set -euo pipefail
build="$1"
# shellcheck source=../support/scratch.sh
. "$(dirname "$0")/../support/scratch.sh" "install test"
prefix="$scratch"

cmake --install "$build" --prefix "$prefix" > /dev/null
[[ -x "$prefix/bin/orvel-server" ]] || fail "no bin/orvel-server"
[[ -f "$prefix/lib/orvel/RegionFilesExtender.so" ]] || fail "no lib/orvel/RegionFilesExtender.so"
[[ -f "$prefix/lib/orvel/datasource.json" ]] || fail "no lib/orvel/datasource.json"
[[ -d "$prefix/lib/orvel/log" ]] || fail "no lib/orvel/log/"
[[ -d "$prefix/lib/orvel/publish" ]] || fail "no lib/orvel/publish/"
[[ -d "$prefix/share/orvel/web" ]] || fail "no share/orvel/web/"

echo '<p>installed page</p>' > "$prefix/share/orvel/web/install-probe.html"
mkdir -p "$prefix/depot/P"
start_server "$prefix" "$prefix/bin/orvel-server" --listen 127.0.0.1:0 --depot "d=$prefix/depot" --log "$prefix/server.log"
port="$server_port"

# fetch TARGET: the answer, status line to body.
fetch() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n' "$1" >&3
  cat <&3
  exec 3<&-
}
page="$(fetch /install-probe.html)"
grep -q '^HTTP/1.1 200' <<<"$page" || fail "the page: $page"
grep -q 'installed page' <<<"$page" || fail "the page's content: $page"
get="$(fetch '/cmd.ovx/delivery/regions/get?prjCode=P&depot=d')"
grep -q '{"regions":\[\],"nextId":1}' <<<"$get" || fail "the plug-in: $get"
grep -q "with the plug-in $prefix/lib/orvel/RegionFilesExtender.so," "$prefix/server.log" ||
  fail "the plug-in was not the installed one: $(head -3 "$prefix/server.log")"

# In a root without /proc the server cannot find its own directory: it says
# so and how to go on, instead of only that the plug-in does not exist.
# A mount namespace of its own with an empty /proc stands for that root.
if unshare --mount true 2>/dev/null; then
  out="$(unshare --mount sh -c 'mount -t tmpfs none /proc && exec "$0" --listen 127.0.0.1:0' \
    "$prefix/bin/orvel-server" 2>&1)" && fail "it started without /proc: $out"
  grep -q '/proc/self/exe cannot be read' <<<"$out" || fail "without /proc: $out"
  grep -q 'mount /proc in this root, or name the plug-in with --plugin FILE' <<<"$out" || fail "no remedy: $out"
else
  echo "install test: no mount namespace here (unshare needs root); the start without /proc is not checked"
fi
echo "install test: passed"
