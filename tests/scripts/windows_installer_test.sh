#!/usr/bin/env bash
# windows_installer_test.sh <folder of quorvel.exe and quorvel-connector.exe>
# Builds the Windows installer from that folder and proves it under wine in a scratch prefix:
# a silent install puts both programs, the guides and the licences in Program Files\Quorvel and
# registers the uninstaller; both programs run from there; installing again while both run as
# services stops them, replaces the files and starts them again; a silent uninstall removes the
# services, the folder and the registration.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -eq 1 ] || { echo "usage: windows_installer_test.sh <exe folder>" >&2; exit 2; }
exes=$(cd "$1" && pwd)
command -v wine >/dev/null || { echo "windows_installer_test: wine is missing" >&2; exit 1; }

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "windows_installer_test: $*" >&2; exit 1; }

packaging/windows/build-installer "$exes" "$scratch/out" >/dev/null
version=$(packaging/version)
installer=$scratch/out/quorvel-$version-setup.exe

# wine's output goes to files, not pipes (a pipe can hold wine up until wineserver ends).
w() { wine "$@" >"$scratch/out.txt" 2>"$scratch/err.txt"; }
wineboot -i >/dev/null 2>&1
wineserver -w

# The machine's PATH as the registry holds it.
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
machine_path() {
  w reg query "$env_key" /v PATH /reg:64 || fail "reg query PATH: $(cat "$scratch/err.txt")"
  tr -d '\r' <"$scratch/out.txt" | sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//Ip'
}
path_before=$(machine_path)
[ -n "$path_before" ] || fail "wine's machine PATH is empty"

w "$installer" /S || fail "the silent install failed: $(cat "$scratch/err.txt")"
wineserver -w
[ "$(machine_path)" = "$path_before;C:\Program Files\Quorvel" ] ||
  fail "the install did not add its folder to PATH: $(machine_path)"
dir="$WINEPREFIX/drive_c/Program Files/Quorvel"
for f in quorvel.exe quorvel-connector.exe uninstall.exe hub-operator-guide.md member-sysop-guide.md road.svg; do
  [ -f "$dir/$f" ] || fail "$f was not installed in Program Files\\Quorvel"
done

w "C:\\Program Files\\Quorvel\\quorvel.exe" version || fail "quorvel.exe version failed"
[ "$(tr -d '\r' <"$scratch/out.txt")" = "quorvel $version" ] || fail "quorvel.exe version printed: $(cat "$scratch/out.txt")"
w "C:\\Program Files\\Quorvel\\quorvel-connector.exe" --version || fail "quorvel-connector.exe --version failed"
[ "$(tr -d '\r' <"$scratch/out.txt")" = "quorvel-connector $version" ] ||
  fail "quorvel-connector.exe --version printed: $(cat "$scratch/out.txt")"

# The licences are installed beside the programs.
for f in LICENSE.txt copyright-windows.txt LGPL-2.1.txt; do
  [ -f "$dir/$f" ] || fail "$f was not installed in Program Files\\Quorvel"
done

# ---- an upgrade over running services ----
# A hub and a connector run as services from the installed programs; installing again stops both,
# replaces the files and starts them again, so each logs its start a second time.
wineserver -w  # the server of the programs above ends; then one that stays up between the programs,
wineserver -p  # so that the services keep running
# Two ports that nothing listens on (ss, from iproute2, lists the listening ones).
free_port() {
  local p
  while :; do
    p=$(shuf -i 20000-60000 -n 1)
    ss -Hltn "sport = :$p" | grep -q . || { echo "$p"; return; }
  done
}
hub_port=$(free_port)
conn_port=$(free_port)
[ "$hub_port" != "$conn_port" ] || conn_port=$((hub_port + 1))
hub='C:\quorvel-upgrade-hub'
conn='C:\quorvel-upgrade-connector'
hub_log=$WINEPREFIX/drive_c/quorvel-upgrade-hub/quorvel.log
conn_log=$WINEPREFIX/drive_c/quorvel-upgrade-connector/quorvel-connector.log
exe_hub="C:\\Program Files\\Quorvel\\quorvel.exe"
exe_conn="C:\\Program Files\\Quorvel\\quorvel-connector.exe"
w "$exe_hub" -d "$hub" init || fail "quorvel.exe init: $(cat "$scratch/err.txt")"
w "$exe_hub" -d "$hub" set listen "127.0.0.1:$hub_port" || fail "quorvel.exe set listen"
mkdir -p "$WINEPREFIX/drive_c/quorvel-upgrade-connector"
printf 'system_tag = ABC\r\nssh_username = abc_bbs\r\nssh_password = x\r\nssh_host = 127.0.0.1\r\nssh_port = %s\r\nlocal_port = %s\r\n' \
  "$hub_port" "$conn_port" >"$WINEPREFIX/drive_c/quorvel-upgrade-connector/quorvel-connector.ini"
w "$exe_hub" -d "$hub" service install || fail "quorvel.exe service install: $(cat "$scratch/out.txt")"
w "$exe_hub" service start || fail "quorvel.exe service start: $(cat "$scratch/out.txt")"
w "$exe_conn" service install "$conn\\quorvel-connector.ini" || fail "quorvel-connector.exe service install: $(cat "$scratch/out.txt")"
w "$exe_conn" service start || fail "quorvel-connector.exe service start: $(cat "$scratch/out.txt")"

# starts <log> <count>: waits (up to 30 s) until the log holds count start lines.
starts() {
  for _ in $(seq 150); do
    [ "$(grep -c 'listening on' "$1" 2>/dev/null || true)" -ge "$2" ] && return 0
    sleep 0.2
  done
  return 1
}
starts "$hub_log" 1 || fail "the hub's service did not start: $(cat "$hub_log" 2>/dev/null)"
starts "$conn_log" 1 || fail "the connector's service did not start: $(cat "$conn_log" 2>/dev/null)"

w "$installer" /S || fail "the silent upgrade failed: $(cat "$scratch/err.txt")"
starts "$hub_log" 2 || fail "the hub's service did not start again after the upgrade: $(cat "$hub_log")"
starts "$conn_log" 2 || fail "the connector's service did not start again after the upgrade: $(cat "$conn_log")"
# Stopped before the files were replaced: the start lines are the only ones of their kind, and
# the hub reports no failure of its own.
if grep -q 'quorvel: ' "$hub_log"; then fail "the hub logged a failure: $(cat "$hub_log")"; fi

# The services end with the wine server; the uninstaller then removes them.
wineserver -k || true
wineserver -w
for svc in Quorvel QuorvelConnector; do
  w reg query "HKLM\\System\\CurrentControlSet\\Services\\$svc" /reg:64 || fail "the service $svc is not registered"
done
# ---- end upgrade ----

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel'
w reg query "$key" /v UninstallString /reg:64 || fail "no uninstall entry"
grep -q 'uninstall.exe' "$scratch/out.txt" || fail "the uninstall entry does not name uninstall.exe"

# The uninstaller copies itself away and runs from there; wait for it, and for the folder to go.
w "C:\\Program Files\\Quorvel\\uninstall.exe" /S || fail "the silent uninstall failed"
wineserver -w
for _ in $(seq 50); do [ -e "$dir" ] || break; sleep 0.2; done
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir")"
if w reg query "$key" /reg:64; then fail "the uninstall entry is still there"; fi
for svc in Quorvel QuorvelConnector; do
  if w reg query "HKLM\\System\\CurrentControlSet\\Services\\$svc" /reg:64; then fail "the service $svc is still installed"; fi
done
[ "$(machine_path)" = "$path_before" ] || fail "the uninstall did not put PATH back: $(machine_path)"

# A PATH longer than NSIS's strings (1,024 characters) cannot be read whole by the installer: it
# is left as it is, by the install and by the uninstall.
long_path=$path_before
for i in $(seq 60); do long_path="$long_path;C:\Tools\Folder$i\bin"; done
[ ${#long_path} -gt 1024 ] || fail "the long PATH is only ${#long_path} characters"
w reg add "$env_key" /v PATH /t REG_EXPAND_SZ /d "$long_path" /f /reg:64 || fail "reg add PATH"
w "$installer" /S || fail "the silent install with a long PATH failed: $(cat "$scratch/err.txt")"
wineserver -w
[ -f "$dir/quorvel-connector.exe" ] || fail "with a long PATH, nothing was installed"
[ "$(machine_path)" = "$long_path" ] || fail "the install changed a PATH too long for it: $(machine_path)"
w "C:\\Program Files\\Quorvel\\uninstall.exe" /S || fail "the silent uninstall with a long PATH failed"
wineserver -w
for _ in $(seq 50); do [ -e "$dir" ] || break; sleep 0.2; done
[ "$(machine_path)" = "$long_path" ] || fail "the uninstall changed a PATH too long for it: $(machine_path)"

echo "windows_installer_test: passed"
