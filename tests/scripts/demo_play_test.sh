#!/usr/bin/env bash
# Plays a door through `scripts/demo --play` as a person would: the demo runs in one terminal,
# Debian's rlogin client in another (both tmux panes), keys are typed into the client. Then Ctrl-C
# in the demo's terminal must stop everything it started.
set -euo pipefail
cd "$(dirname "$0")/../.."

for tool in tmux rlogin; do
  command -v "$tool" >/dev/null || { echo "demo_play_test: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

scratch=$(mktemp -d)
sock="quorvel-play-test-$$"
t() { tmux -L "$sock" "$@"; }
finish() {
  t kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT

fail() {
  echo "demo_play_test: $*" >&2
  echo "--- demo terminal:" >&2;  cat "$scratch/demo.out" >&2 2>/dev/null || true
  echo "--- player terminal:" >&2; t capture-pane -p -J -S -100 -t play >&2 2>/dev/null || true
  exit 1
}

waitfor() {  # waitfor <seconds> <command...>: poll until the command succeeds
  local until=$(( SECONDS + $1 )); shift
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.2
  done
}
screen_has() { t capture-pane -p -J -t play | grep -E -q -- "$1"; }   # the visible screen
demo_says() { grep -q -- "$1" "$scratch/demo.out"; }

t new-session -d -s demo -x 200 -y 50
t set-option -g remain-on-exit on
t pipe-pane -t demo "cat >> $scratch/demo.out"
t send-keys -t demo "exec scripts/demo --play" Enter

waitfor 600 demo_says "rlogin -l Bob -p" || fail "the demo never said how to connect"
port=$(grep -o 'rlogin -l Bob -p [0-9]*' "$scratch/demo.out" | head -1 | awk '{print $5}')
# Debian's rlogin binds a privileged source port, which needs root.
rlogin=rlogin
[ "$(id -u)" -eq 0 ] || rlogin="sudo rlogin"

# Every process of the demo's terminal, to check after Ctrl-C that none is left.
descendants() {
  local p
  for p in $(ps -o pid= --ppid "$1"); do echo "$p"; descendants "$p"; done
}
demo_pid=$(t display-message -p -t demo '#{pane_pid}')
started=$(descendants "$demo_pid"; echo "$demo_pid")
echo "$started" | xargs ps -o args= -p | grep -q 'quorvel -d .* serve' || fail "no hub among the demo's processes"

# The player: the terminal type is not a door code, so the hub shows its door menu.
t new-session -d -s play -x 100 -y 40
t send-keys -t play "TERM=xterm $rlogin -l Bob -p $port 127.0.0.1; echo rlogin ended" Enter
waitfor 30 screen_has "Return to your BBS" || fail "no door menu"
key=$(t capture-pane -p -J -t play | sed -n 's/^ *\([0-9A-Z]\)) Guess the Number.*/\1/p')
[ -n "$key" ] || fail "the menu does not offer Guess the Number"
t send-keys -t play "$key"
waitfor 30 screen_has "Guess:" || fail "the door did not start"
t send-keys -t play 50 Enter
waitfor 15 screen_has "Higher|Lower|Right, 50" || fail "the door did not answer the guess"
t send-keys -t play Q Enter
menu_again() { screen_has "Return to your BBS" && ! screen_has "Guess:"; }   # the menu clears the screen
waitfor 15 menu_again || fail "no menu after the door"
t send-keys -t play q
waitfor 15 screen_has "^rlogin ended" || fail "rlogin did not end when the player left"

demo_says '\[ABC\]Bob' || fail "the logs shown do not name the player"

# Ctrl-C in the demo's terminal: the demo ends and takes everything it started with it.
t send-keys -t demo C-c
dead() { [ "$(t display-message -p -t demo '#{pane_dead}')" = 1 ]; }
waitfor 20 dead || fail "the demo did not stop on Ctrl-C"
sleep 1
# A process that has ended but is not yet reaped by its new parent (state Z) is not running.
left=$(for p in $started; do ps -o stat=,pid=,args= -p "$p" || true; done | awk '$1 !~ /^Z/')
[ -z "$left" ] || fail "left running after Ctrl-C: $left"

echo "demo_play_test: passed"
