#!/usr/bin/env bash
# Replays the configure step of the Debian package DEB (its postinst, with
# DPKG_ROOT set to a scratch root) over the state and log directories as an
# install, an upgrade or the service user's own code may have left them,
# and checks that root follows no link: a link planted where a directory of
# the service belongs is refused with a message that names it, and nothing
# outside /var/lib/orvel and /var/log/orvel changes.  The user orvel is
# played by nobody:nogroup (a chown stand-in maps the names), and the
# helpers that touch the running system are stand-ins that do nothing.
#   configure_test.sh DEB
set -euo pipefail
deb="$(realpath "$1")"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../support/scratch.sh
. "$repo/tests/support/scratch.sh" "configure check"

dpkg-deb -e "$deb" "$scratch/control"
postinst="$scratch/control/postinst"
[[ -x "$postinst" ]] || fail "the package has no postinst"

stubs="$scratch/stubs"
mkdir -p "$stubs"
for tool in adduser deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\nexit 0\n' > "$stubs/$tool"
done
printf '#!/bin/sh\n[ "$1 $2" = "passwd orvel" ] && exit 0\nexec /usr/bin/getent "$@"\n' > "$stubs/getent"
# chown and install with orvel's names turned into nobody's.
for tool in chown install; do
  cat > "$stubs/$tool" <<EOF
#!/bin/bash
args=()
for a in "\$@"; do
  case "\$a" in
    orvel:orvel) a=nobody:nogroup ;;
  esac
  args+=("\$a")
done
# -o orvel / -g orvel of install
for i in "\${!args[@]}"; do
  [[ "\${args[\$i]}" = orvel && \$i -gt 0 && "\${args[\$((i - 1))]}" = -o ]] && args[\$i]=nobody
  [[ "\${args[\$i]}" = orvel && \$i -gt 0 && "\${args[\$((i - 1))]}" = -g ]] && args[\$i]=nogroup
done
exec /usr/bin/$tool "\${args[@]}"
EOF
done
chmod +x "$stubs"/*

service_dirs=(var/lib/orvel var/lib/orvel/publish var/lib/orvel/depots var/log/orvel var/log/orvel/plugin)

# What is outside the package's own paths: every file with its owner, mode
# and link target.
outside() {
  find "$1" \( -path "$1/var/lib/orvel" -o -path "$1/var/log/orvel" \) -prune \
    -o -printf '%P %u:%g %m %y %l\n' | sort
}

# A root as the system has it: a root-owned directory that a link may
# point to, with a unit file in it.
new_root() {
  local root="$1"
  mkdir -p "$root/var/lib" "$root/var/log" "$root/etc/systemd/system"
  echo "[Unit]" > "$root/etc/systemd/system/other.service"
  chmod 0755 "$root/etc/systemd/system"
}

# Directories as an earlier install left them, owned by the service user.
installed_dirs() {
  local root="$1" dir
  for dir in "${service_dirs[@]}"; do
    mkdir -p "$root/$dir"
    chown nobody:nogroup "$root/$dir"
    chmod 0750 "$root/$dir"
  done
}

run_configure() {
  PATH="$stubs:$PATH" DPKG_ROOT="$1" "$postinst" configure "${2:-}" > "$1.out" 2>&1
}

echo "--- a first install makes every directory, owned by the service user"
root="$scratch/fresh"
new_root "$root"
run_configure "$root" || fail "configure of a first install failed: $(cat "$root.out")"
for dir in "${service_dirs[@]}"; do
  [[ -d "$root/$dir" && ! -L "$root/$dir" ]] || fail "$dir was not made"
  [[ "$(stat -c '%U:%G %a' "$root/$dir")" = "nobody:nogroup 750" ]] ||
    fail "$dir is $(stat -c '%U:%G %a' "$root/$dir"), not the service user's 0750"
done

echo "--- an upgrade leaves the directories as they are"
root="$scratch/upgrade"
new_root "$root"
installed_dirs "$root"
chmod 0700 "$root/var/lib/orvel/depots"
mkdir "$root/var/lib/orvel/depots/city"
before="$(find "$root" -printf '%P %u:%g %m %y %l\n' | sort)"
run_configure "$root" 1.0.0 || fail "configure of an upgrade failed: $(cat "$root.out")"
[[ "$(find "$root" -printf '%P %u:%g %m %y %l\n' | sort)" = "$before" ]] || fail "an upgrade changed the directories"

echo "--- a link or a file where a directory belongs is refused, and nothing outside changes"
# Each case: the path planted, and what is planted there (a link to the
# root-owned unit directory, or a plain file).
cases=(
  "var/lib/orvel/publish link"
  "var/lib/orvel/depots link"
  "var/log/orvel/plugin link"
  "var/log/orvel link"
  "var/lib/orvel link"
  "var/lib/orvel/depots file"
)
n=0
for case in "${cases[@]}"; do
  read -r planted kind <<< "$case"
  n=$((n + 1))
  root="$scratch/planted-$n"
  new_root "$root"
  installed_dirs "$root"
  rm -rf "${root:?}/$planted"
  if [[ "$kind" = link ]]; then
    ln -s "$root/etc/systemd/system" "$root/$planted"
  else
    echo "not a directory" > "$root/$planted"
  fi
  before="$(outside "$root")"
  if run_configure "$root" 1.0.0; then
    fail "$planted ($kind): configure went on over it"
  fi
  grep -q "$root/$planted" "$root.out" || fail "$planted ($kind): the message does not name it: $(cat "$root.out")"
  [[ "$(outside "$root")" = "$before" ]] ||
    fail "$planted ($kind): configure changed what is outside the package's paths: $(diff <(echo "$before") <(outside "$root"))"
  if [[ "$kind" = link ]]; then
    [[ -L "$root/$planted" ]] || fail "$planted: the link is gone"
  fi
done
echo "configure checks passed: ${#cases[@]} planted paths refused"
