#!/usr/bin/env bash
# Checks the Debian packages that scripts/package made (in the folder given, default
# build/packages): both unpack into a scratch root, their programs run from there, the manual pages,
# guides and systemd units are where they belong, no unit is enabled, the runtime libraries are
# declared, and lintian finds no errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build/packages}

hub_deb=$(ls "$dir"/quorvel_*.deb)
conn_deb=$(ls "$dir"/quorvel-connector_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }

dpkg -x "$hub_deb" "$root"
dpkg -x "$conn_deb" "$root"

[ "$("$root/usr/bin/quorvel" version)" = "quorvel 0.2.0" ] || fail "quorvel version from the unpacked package"
[ "$("$root/usr/bin/quorvel-connector" --version)" = "quorvel-connector 0.2.0" ] ||
  fail "quorvel-connector --version from the unpacked package"

for f in usr/share/man/man1/quorvel.1.gz usr/share/man/man1/quorvel-connector.1.gz \
         usr/share/doc/quorvel/hub-operator-guide.md usr/share/doc/quorvel/road.svg \
         usr/share/doc/quorvel/copyright usr/share/doc/quorvel/changelog.gz \
         usr/share/doc/quorvel-connector/member-sysop-guide.md usr/share/doc/quorvel-connector/copyright \
         usr/lib/systemd/system/quorvel.service usr/lib/systemd/system/quorvel-connector.service \
         etc/quorvel-connector/quorvel-connector.ini; do
  [ -f "$root/$f" ] || fail "$f is missing"
done
# Installed, not enabled: nothing links the units into a target.
[ ! -e "$root/etc/systemd" ] || fail "a package enables a systemd unit"
grep -q '^ExecStart=/usr/bin/quorvel -d /var/lib/quorvel serve$' "$root/usr/lib/systemd/system/quorvel.service" ||
  fail "quorvel.service does not run the packaged hub folder"
grep -q '^ExecStart=/usr/bin/quorvel-connector /etc/quorvel-connector/quorvel-connector.ini$' \
  "$root/usr/lib/systemd/system/quorvel-connector.service" || fail "quorvel-connector.service does not use the conffile"

for deb in "$hub_deb" "$conn_deb"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libssh libc6 libstdc++6; do
    echo "$depends" | grep -q "$lib" || fail "$(basename "$deb") does not depend on $lib: $depends"
  done
done
dpkg-deb --ctrl-tarfile "$conn_deb" | tar -xO ./conffiles | grep -qx /etc/quorvel-connector/quorvel-connector.ini ||
  fail "the connector's settings are not a conffile"

# lintian: errors fail the test; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$hub_deb" "$conn_deb" || fail "lintian reports errors"

echo "package_test: passed"
