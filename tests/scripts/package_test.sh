#!/usr/bin/env bash
# Checks the Debian packages that scripts/package made (in the folder given, default
# build/packages): both unpack into a scratch root, their programs run from there, the manual pages,
# guides, systemd units and the fail2ban filter (a conffile) are where they belong, no unit is
# enabled, the runtime libraries are declared, systemd accepts the units and rates their exposure, each maintainer script makes the
# calls of a package with systemd units (run for install, upgrade, remove and purge with stand-ins
# for deb-systemd-helper, deb-systemd-invoke, adduser, getent, chown and systemctl, its paths moved
# into the scratch root), and lintian finds no errors or warnings, nor a program built without
# hardening.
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

version=$(packaging/version)
[ "$("$root/usr/bin/quorvel" version)" = "quorvel $version" ] || fail "quorvel version from the unpacked package"
[ "$("$root/usr/bin/quorvel-connector" --version)" = "quorvel-connector $version" ] ||
  fail "quorvel-connector --version from the unpacked package"

# The packaged hub works in its service's folder without -d, as root and as the service's account:
# run as /usr/bin/quorvel in a mount namespace of its own, over a /var/lib of its own, so that this
# machine is left as it was. (nobody stands in for the package's system user quorvel.)
if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
  QUORVEL_DIR='' unshare --mount sh -eu -c '
    root=$1
    mount -t tmpfs tmpfs /var/lib
    "$root/usr/bin/quorvel" -d /var/lib/quorvel init >/dev/null 2>&1
    chown -R nobody:nogroup /var/lib/quorvel
    chmod 0700 /var/lib/quorvel
    cp /usr/bin/setpriv /var/lib/setpriv
    mount --bind "$root/usr/bin" /usr/bin
    # Only builtins from here on: /usr/bin is now the one of the package.
    case "$(/usr/bin/quorvel help)" in
      *"/var/lib/quorvel, the"*) ;;
      *) echo "quorvel help does not name /var/lib/quorvel"; exit 1 ;;
    esac
    for cmd in "bbs list" who; do
      /usr/bin/quorvel $cmd >/dev/null || { echo "quorvel $cmd as root"; exit 1; }
      /var/lib/setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/quorvel $cmd >/dev/null ||
        { echo "quorvel $cmd as the service account"; exit 1; }
    done
    # check finds problems in a new folder (no door BBS yet) but reads the folder it defaults to.
    for as in "" "/var/lib/setpriv --reuid=nobody --regid=nogroup --clear-groups"; do
      out=$($as /usr/bin/quorvel check 2>&1) || true
      case "$out" in
        *"ok       hub.json: read"*) ;;
        *) echo "quorvel check ${as:+as the service account }did not read /var/lib/quorvel:"; echo "$out"; exit 1 ;;
      esac
    done
  ' sh "$root" || fail "the packaged hub without -d in /var/lib/quorvel: see above"
else
  echo "package_test: not root or no mount namespaces: the packaged hub's folder is not tried"
fi

for f in usr/share/man/man1/quorvel.1.gz usr/share/man/man1/quorvel-connector.1.gz \
         usr/share/doc/quorvel/hub-operator-guide.md usr/share/doc/quorvel/road.svg \
         usr/share/doc/quorvel/status-page.png \
         usr/share/doc/quorvel/copyright usr/share/doc/quorvel/changelog.gz \
         usr/share/doc/quorvel-connector/member-sysop-guide.md usr/share/doc/quorvel-connector/copyright \
         usr/lib/systemd/system/quorvel.service usr/lib/systemd/system/quorvel-connector.service \
         etc/quorvel-connector/quorvel-connector.ini \
         etc/fail2ban/filter.d/quorvel.conf usr/share/doc/quorvel/examples/quorvel-jail.local; do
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
dpkg-deb --ctrl-tarfile "$hub_deb" | tar -xO ./conffiles | grep -qx /etc/fail2ban/filter.d/quorvel.conf ||
  fail "the hub's fail2ban filter is not a conffile"

# systemd accepts both units as packaged (their /usr/bin pointed at the unpacked programs), and
# rates them below 4.0 ("OK") in its exposure score.
for unit in quorvel quorvel-connector; do
  sed "s#/usr/bin/#$root/usr/bin/#" "$root/usr/lib/systemd/system/$unit.service" >"$root/$unit.service"
  out=$(systemd-analyze verify --man=no "$root/$unit.service" 2>&1) || fail "systemd-analyze verify $unit.service: $out"
  [ -z "$out" ] || fail "systemd-analyze verify $unit.service: $out"
  score=$(systemd-analyze security --offline=true "$root/usr/lib/systemd/system/$unit.service" 2>&1 |
          sed -n 's/^.*Overall exposure level for .*: \([0-9.]*\) .*$/\1/p')
  [ -n "$score" ] || fail "systemd-analyze security gave no score for $unit.service"
  awk -v s="$score" 'BEGIN { exit !(s < 4.0) }' || fail "$unit.service is too exposed: $score"
  echo "package_test: $unit.service exposure $score"
done

# ---- maintainer scripts, with stand-ins ----
# Each script is taken from its package with its paths moved into the scratch root, where
# /run/systemd/system exists (systemd runs). The stand-ins log their calls; deb-systemd-helper
# keeps the little state that its answers depend on.
ms=$root/maintainer
mkdir -p "$ms/bin" "$ms/state" "$root/run/systemd/system" "$root/etc/quorvel-connector"
calls=$ms/calls
for tool in adduser chown systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$calls" >"$ms/bin/$tool"
done
# getent knows the users that the stand-in adduser made.
echo "echo \"\$*\" >>\"$ms/users\"" >>"$ms/bin/adduser"
printf '#!/bin/sh\ngrep -q " $2\\$" "%s" 2>/dev/null\n' "$ms/users" >"$ms/bin/getent"
printf '%s\n' '#!/bin/sh' \
  "state=$ms/state" \
  "echo \"deb-systemd-helper \$*\" >>\"$calls\"" \
  '[ "$1" = --quiet ] && shift' \
  'case "$1" in' \
  '  debian-installed) [ -e "$state/$2" ] ;;' \
  '  update-state) touch "$state/$2" ;;' \
  '  was-enabled) [ -e "$state/$2.enabled" ] ;;' \
  '  purge) rm -f "$state/$2" "$state/$2.enabled" ;;' \
  'esac' >"$ms/bin/deb-systemd-helper"
chmod +x "$ms/bin/"*

# step <deb> <script> <args...>: runs the packaged script with the stand-ins first on the PATH and
# leaves its calls in $got, one a line.
step() {
  local deb=$1 name=$2
  shift 2
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$name" |
    sed -e "s#/var/lib/quorvel#$root/var/lib/quorvel#g" -e "s#/etc/quorvel-connector#$root/etc/quorvel-connector#g" \
        -e "s#/run/systemd/system#$root/run/systemd/system#g" >"$ms/$name"
  chmod +x "$ms/$name"
  : >"$calls"
  PATH="$ms/bin:$PATH" "$ms/$name" "$@" || fail "$(basename "$deb") $name $* failed"
  got=$(cat "$calls")
}
# expect <what> <lines...>: the calls of the last step, exactly.
expect() {
  local what=$1
  shift
  local want=""
  [ $# -eq 0 ] || want=$(printf '%s\n' "$@")
  [ "$got" = "$want" ] || fail "$what made the calls:
$got
and not:
$want"
}

for pkg in quorvel quorvel-connector; do
  u=$pkg.service
  if [ "$pkg" = quorvel ]; then
    deb=$hub_deb
    made=("adduser --system --group --home $root/var/lib/quorvel --no-create-home --quiet quorvel"
          "chown quorvel:quorvel $root/var/lib/quorvel")
    moved=()
  else
    deb=$conn_deb
    echo "; settings" >"$root/etc/quorvel-connector/quorvel-connector.ini"
    made=("adduser --system --group --home /nonexistent --no-create-home --quiet quorvel-connector"
          "chown root:quorvel-connector $root/etc/quorvel-connector $root/etc/quorvel-connector/quorvel-connector.ini"
          "chown quorvel-connector:quorvel-connector $root/var/lib/quorvel-connector")
    moved=("chown quorvel-connector:quorvel-connector $root/var/lib/quorvel-connector/quorvel_known_hosts")
  fi

  # Installing: the user and the folder; the unit registered, neither enabled nor started.
  step "$deb" postinst configure
  expect "$pkg postinst configure (install)" "${made[@]}" \
    "deb-systemd-helper debian-installed $u" "deb-systemd-helper update-state $u" "systemctl --system daemon-reload"
  [ -d "$root/var/lib/$pkg" ] || fail "$pkg postinst made no /var/lib/$pkg"

  # The operator enables it; an upgrade keeps it enabled and restarts it if it runs (and moves
  # the connector's trusted key out of /etc).
  touch "$ms/state/$u.enabled"
  [ "$pkg" = quorvel ] || echo "hub ssh-ed25519 AAAA" >"$root/etc/quorvel-connector/quorvel_known_hosts"
  step "$deb" prerm upgrade 0.2.0
  expect "$pkg prerm upgrade"
  step "$deb" postinst configure 0.2.0
  expect "$pkg postinst configure (upgrade)" "${moved[@]}" \
    "deb-systemd-helper debian-installed $u" "deb-systemd-helper unmask $u" "deb-systemd-helper --quiet was-enabled $u" \
    "deb-systemd-helper enable $u" "deb-systemd-helper update-state $u" "systemctl --system daemon-reload" \
    "deb-systemd-invoke try-restart $u"

  # Removing stops it and masks it until a purge; a purge cleans up its links and its state.
  step "$deb" prerm remove
  expect "$pkg prerm remove" "deb-systemd-invoke stop $u"
  step "$deb" postrm remove
  expect "$pkg postrm remove" "systemctl --system daemon-reload" "deb-systemd-helper mask $u"
  [ -d "$root/var/lib/$pkg" ] || fail "$pkg postrm remove took /var/lib/$pkg"
  step "$deb" postrm purge
  expect "$pkg postrm purge" "deb-systemd-helper purge $u" "deb-systemd-helper unmask $u"
  [ ! -e "$root/var/lib/$pkg" ] || fail "$pkg postrm purge left /var/lib/$pkg"
  [ ! -e "$ms/state/$u" ] || fail "$pkg postrm purge left the unit's state"
done

# The connector's trusted key moves out of /etc on upgrade, whole; one that the settings place
# themselves stays where they say.
mkdir -p "$root/etc/quorvel-connector"
echo "; settings" >"$root/etc/quorvel-connector/quorvel-connector.ini"
echo "hub ssh-ed25519 AAAA" >"$root/etc/quorvel-connector/quorvel_known_hosts"
step "$conn_deb" postinst configure 0.2.0
[ "$(cat "$root/var/lib/quorvel-connector/quorvel_known_hosts")" = "hub ssh-ed25519 AAAA" ] ||
  fail "the connector's upgrade did not move its trusted key"
[ ! -e "$root/etc/quorvel-connector/quorvel_known_hosts" ] || fail "the trusted key stayed beside the settings too"
rm -rf "$root/var/lib/quorvel-connector"
echo "known_hosts = /etc/quorvel-connector/quorvel_known_hosts" >>"$root/etc/quorvel-connector/quorvel-connector.ini"
echo "hub ssh-ed25519 AAAA" >"$root/etc/quorvel-connector/quorvel_known_hosts"
step "$conn_deb" postinst configure 0.2.0
[ -e "$root/etc/quorvel-connector/quorvel_known_hosts" ] && [ ! -e "$root/var/lib/quorvel-connector/quorvel_known_hosts" ] ||
  fail "the upgrade moved a trusted key that the settings place themselves"
# ---- end maintainer scripts ----

# lintian: no errors and no warnings.
lintian --fail-on error,warning --tag-display-limit 0 "$hub_deb" "$conn_deb" || fail "lintian reports errors or warnings"
# Both programs listen on the network: they are built with Debian's hardening flags (fortify,
# relro, bind-now, PIE), so lintian's informational hardening tags stay silent too.
hardening=$(lintian --display-info --tag-display-limit 0 "$hub_deb" "$conn_deb" | grep 'hardening-' || true)
[ -z "$hardening" ] || fail "lintian reports missing hardening: $hardening"

echo "package_test: passed"
