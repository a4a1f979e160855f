#!/usr/bin/env bash
# windows_installer_test.sh <folder of quorvel.exe and quorvel-connector.exe>
# Builds the Windows installer from that folder and proves it under wine in a scratch prefix:
# a silent install puts both programs in Program Files\Quorvel and registers the uninstaller;
# both programs run from there; a silent uninstall removes the folder and the registration.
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
installer=$scratch/out/quorvel-0.2.0-setup.exe

# wine's output goes to files, not pipes (a pipe can hold wine up until wineserver ends).
w() { wine "$@" >"$scratch/out.txt" 2>"$scratch/err.txt"; }
wineboot -i >/dev/null 2>&1
wineserver -w

w "$installer" /S || fail "the silent install failed: $(cat "$scratch/err.txt")"
wineserver -w
dir="$WINEPREFIX/drive_c/Program Files/Quorvel"
for f in quorvel.exe quorvel-connector.exe uninstall.exe hub-operator-guide.md member-sysop-guide.md road.svg; do
  [ -f "$dir/$f" ] || fail "$f was not installed in Program Files\\Quorvel"
done

w "C:\\Program Files\\Quorvel\\quorvel.exe" version || fail "quorvel.exe version failed"
[ "$(tr -d '\r' <"$scratch/out.txt")" = "quorvel 0.2.0" ] || fail "quorvel.exe version printed: $(cat "$scratch/out.txt")"
w "C:\\Program Files\\Quorvel\\quorvel-connector.exe" --version || fail "quorvel-connector.exe --version failed"
[ "$(tr -d '\r' <"$scratch/out.txt")" = "quorvel-connector 0.2.0" ] ||
  fail "quorvel-connector.exe --version printed: $(cat "$scratch/out.txt")"

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel'
w reg query "$key" /v UninstallString /reg:64 || fail "no uninstall entry"
grep -q 'uninstall.exe' "$scratch/out.txt" || fail "the uninstall entry does not name uninstall.exe"

# The uninstaller copies itself away and runs from there; wait for it, and for the folder to go.
w "C:\\Program Files\\Quorvel\\uninstall.exe" /S || fail "the silent uninstall failed"
wineserver -w
for _ in $(seq 50); do [ -e "$dir" ] || break; sleep 0.2; done
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir")"
if w reg query "$key" /reg:64; then fail "the uninstall entry is still there"; fi

echo "windows_installer_test: passed"
