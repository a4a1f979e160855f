#!/usr/bin/env bash
# The Windows programs under wine, checked from the Linux side (run by tests/windows/run, which sets
# up wine's environment and keeps its server up):
#   1. the host key file that quorvel.exe init writes is read by OpenSSH's ssh-keygen, with the
#      fingerprint that quorvel.exe printed;
#   2. the whole road: quorvel.exe serve and quorvel-connector.exe under wine, the demo door BBS's
#      RLogin server on Linux (its account command, which the hub runs as a child process, is the
#      Windows build of the same program, writing the same account files), and a player who
#      connects by RLogin, plays a door from the menu and comes back to the menu.
#   tests/windows/road.sh <Windows build folder> <Linux build folder> <log folder>
set -euo pipefail
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
logs=$3
hubexe=$win/src/hub/quorvel.exe
connexe=$win/src/connector/quorvel-connector.exe
doorbbs=$linux/tools/quorvel-demo-doorbbs
accounts=$win/tools/quorvel-demo-doorbbs.exe

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "road: $*" >&2; exit 1; }
# wine's output to a file, never through a pipe.
q() { wine "$hubexe" -d "$(winepath -w "$hub")" "$@" >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; fail "quorvel.exe $* failed"; }; tr -d '\r' <"$work/out.txt"; }
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitfor() {  # waitfor <file> <text>
  for _ in $(seq 300); do grep -aq "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  cat "$1" >&2; fail "timed out waiting for \"$2\" in $1"
}

# 1. The host key.
hub=$work/hub
q init >"$work/init.txt"
printed=$(sed -n 's/^Host key: //p' "$work/init.txt")
[ -n "$printed" ] || { cat "$work/init.txt"; fail "init printed no host key"; }
# (Files that wine writes have mode 0644, which ssh-keygen warns about: its warning goes to a file.)
keygen=$(ssh-keygen -l -f "$hub/host_ed25519" 2>"$work/keygen.txt") || { cat "$work/keygen.txt"; fail "ssh-keygen cannot read the host key"; }
echo "$keygen" | grep -q "^256 $printed .*(ED25519)$" || fail "ssh-keygen says \"$keygen\", quorvel.exe printed $printed"
echo "ok   host key read by ssh-keygen ($printed)"

# 2. The whole road.
hubport=$(freeport)
doorport=$(freeport)
bbsport=$(freeport)
mkdir -p "$work/doorbbs" "$work/bbs"
q set public_host 127.0.0.1 >/dev/null
q set public_port "$hubport" >/dev/null
q set listen "127.0.0.1:$hubport" >/dev/null
q set backend_rlogin "127.0.0.1:$doorport" >/dev/null
q set door_bbs kestrine >/dev/null
q set kestrine "$(winepath -w "$accounts")" >/dev/null
q set kestrine_dir "$(winepath -w "$work/doorbbs")" >/dev/null
q bbs add ABC "Alpha Beta BBS" >"$work/added.txt"
q door add guess GUESS "Guess the Number" >/dev/null
q door add echo ECHO "Echo Chamber" >/dev/null
sed -n '/^; quorvel-connector.ini/,$p' "$work/added.txt" |
  sed "s/^local_port .*/local_port      = $bbsport/" >"$work/bbs/quorvel-connector.ini"

rm -f "$logs"/road-*.txt  # waited on below: nothing of an earlier run may be read
"$doorbbs" serve "127.0.0.1:$doorport" "$work/doorbbs" >"$logs/road-doorbbs.txt" 2>&1 &
pids+=($!)
wine "$hubexe" -d "$(winepath -w "$hub")" serve >"$logs/road-hub.txt" 2>&1 &
pids+=($!)
wine "$connexe" "$(winepath -w "$work/bbs/quorvel-connector.ini")" >"$logs/road-connector.txt" 2>&1 &
pids+=($!)
waitfor "$logs/road-hub.txt" "listening on"
waitfor "$logs/road-connector.txt" "listening on"

# The player, as the BBS's RLogin client sends it: password, user name, no door code (the menu),
# speed. Picks Guess the Number (2), guesses 50, leaves the door with Q, and is back at the menu.
screen=$work/screen.bin
exec 3<>"/dev/tcp/127.0.0.1/$bbsport"
cat <&3 >"$screen" &
reader=$!
printf '\0secret\0Bob\0/38400\0' >&3
waitfor "$screen" "Guess the Number"
printf '2' >&3
waitfor "$screen" "1 to 100"
printf '50\r' >&3
waitfor "$screen" "Higher\|Lower\|Well played"
menus=$(grep -ac "Guess the Number" "$screen" || true)
grep -aq "Well played" "$screen" || printf 'Q\r' >&3  # a right guess ends the door by itself
for _ in $(seq 300); do
  [ "$(grep -ac "Guess the Number" "$screen" || true)" -gt "$menus" ] && break
  sleep 0.1
done
[ "$(grep -ac "Guess the Number" "$screen" || true)" -gt "$menus" ] ||
  { tr -d '\000' <"$screen" | tr '\033' '^' >&2; fail "the player did not come back to the menu"; }
printf 'q' >&3
for _ in $(seq 100); do kill -0 "$reader" 2>/dev/null || break; sleep 0.1; done
kill "$reader" 2>/dev/null || true
exec 3>&-
waitfor "$logs/road-hub.txt" "Bob"
echo "ok   road: RLogin player through quorvel-connector.exe and quorvel.exe to the door BBS and back to the menu"
