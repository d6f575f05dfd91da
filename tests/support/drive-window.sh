#!/usr/bin/env bash
# Plays the user of Atualizador.exe's window on an X display: waits for the
# window, presses "ATUALIZAR SISTEMA" with the keyboard, waits for the message
# that ends the command (captioned "Atenção" unless told otherwise), optionally
# takes a screenshot of the screen, answers the message with Enter and closes
# the window.
#   drive-window.sh <PID of the program> [screenshot.png] [caption of the message]
# BEFORE_CLICK in the environment: a command run once the window shows (its
# start-up done) and before the click; its failure fails the drive. AFTER_CLICK:
# one run right after the click.
# CLOSING_MESSAGES: how many messages end the command, answered in turn (default 1).
# DRIVE_WINDOW_RECORD, when set, names a command run with the ids of the main
# window and the message while each message is shown.
# Needs xdotool (and ImageMagick's import for the screenshot) and DISPLAY.
set -euo pipefail
pid=$1 screenshot=${2:-} closing=${3:-Atenção}

fail() {
  echo "drive-window: $*" >&2
  for id in $(xdotool search --name . 2>/dev/null); do echo "  window $id: $(xdotool getwindowname "$id")" >&2; done
  # Wine's own processes too: a program that shows no window may be waiting on one of them.
  ps -eo pid,stat,etime,args | grep -i -e '\.exe' -e wineserver | grep -v grep | sed 's/^/  /' >&2 || true
  exit 1
}

# Waits, at most $2 tenths of a second, for a shown window named $1 other than
# window $3; prints its id.
wait_window() {
  local name=$1 tenths=$2 other=${3:-} id
  for _ in $(seq "$tenths"); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    id=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | grep -vx "${other:-none}" | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Gives window $1 the input focus; a window just mapped may refuse it for a moment.
focus() {
  for _ in $(seq 50); do
    xdotool windowfocus --sync "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "window $1 does not take the focus"
}

window=$(wait_window "ATUALIZADOR DO SISTEMA" 600) || fail "the window did not appear"
if [ -n "${BEFORE_CLICK:-}" ]; then eval "$BEFORE_CLICK" || fail "BEFORE_CLICK failed"; fi
# The button is first in the tab order and has the focus: Space presses it.
focus "$window"
xdotool key --window "$window" space
if [ -n "${AFTER_CLICK:-}" ]; then eval "$AFTER_CLICK" || fail "AFTER_CLICK failed"; fi

for message in $(seq "${CLOSING_MESSAGES:-1}"); do
  box=$(wait_window "$closing" 900 "$window") || fail "no closing message $message after the click"
  if [ -n "$screenshot" ]; then
    # The message paints itself after it appears: shoot until two shots agree.
    import -window root "$screenshot"
    for _ in $(seq 20); do
      import -window root "$screenshot.next.png"
      if cmp -s "$screenshot" "$screenshot.next.png"; then break; fi
      mv "$screenshot.next.png" "$screenshot"
    done
    rm -f "$screenshot.next.png"
  fi
  # A caller may record the windows while the message is up.
  [ -z "${DRIVE_WINDOW_RECORD:-}" ] || "$DRIVE_WINDOW_RECORD" "$window" "$box"
  focus "$box"
  xdotool key --window "$box" Return
  for _ in $(seq 50); do xdotool search --onlyvisible --name "^$closing\$" 2>/dev/null | grep -qx "$box" || break; sleep 0.1; done
done

focus "$window"
xdotool key --window "$window" alt+F4
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
fail "the program did not end when its window closed"
