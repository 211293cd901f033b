#!/usr/bin/env bash
# Installs, removes and purges the Debian package DEB on this machine, and
# checks what each step leaves: the user, the state and log directories,
# the depots (kept by remove and by purge) and the configuration (kept by
# remove, gone after purge).  It changes the system: run it only in a
# disposable container, as root (scripts/test-package --install), and say
# so with ORVEL_DISPOSABLE=1.
#   install_package.sh DEB
set -euo pipefail
deb="$(realpath "$1")"
fail() { echo "install check: $*" >&2; exit 1; }
[[ "${ORVEL_DISPOSABLE:-}" = 1 ]] || fail "set ORVEL_DISPOSABLE=1 to say that this machine may be changed"
[[ "$(id -u)" = 0 ]] || fail "dpkg -i needs root"

apt-get install -y -qq "$deb" >/dev/null
getent passwd orvel >/dev/null || fail "no user orvel"
for dir in /var/lib/orvel /var/lib/orvel/publish /var/lib/orvel/depots /var/log/orvel/plugin; do
  [[ "$(stat -c %U "$dir")" = orvel ]] || fail "$dir is not owned by orvel"
done
[[ -f /etc/orvel/datasource.json && -f /etc/default/orvel-server ]] || fail "no configuration"
[[ "$(realpath /usr/lib/orvel/publish)" = /var/lib/orvel/publish ]] || fail "publish link"

mkdir -p /var/lib/orvel/depots/city/Centre
echo '{"regions":[],"nextId":1}' > /var/lib/orvel/depots/city/Centre/Regions.json
dpkg --remove orvel-server >/dev/null
[[ ! -e /usr/bin/orvel-server ]] || fail "remove left the server"
[[ -f /var/lib/orvel/depots/city/Centre/Regions.json ]] || fail "remove took the depots"
[[ -f /etc/default/orvel-server ]] || fail "remove took the configuration"

dpkg --purge orvel-server >/dev/null
[[ ! -e /etc/default/orvel-server && ! -e /etc/orvel/datasource.json ]] || fail "purge left the configuration"
[[ ! -e /etc/logrotate.d/orvel-server ]] || fail "purge left the logrotate file"
[[ -f /var/lib/orvel/depots/city/Centre/Regions.json ]] || fail "purge took the depots"
echo "install, remove and purge passed"
