#!/usr/bin/env bash
# Runs a command on a virtual display of its own. Xvfb picks a free display number
# itself (-displayfd); `xvfb-run -a` can pick one that another run on this machine
# takes at the same moment, and then the tool dies with that run's X server.
#   scripts/with-display.sh [--screen WIDTHxHEIGHTxDEPTH] COMMAND [ARG...]
set -euo pipefail
screen=1280x1024x24
if [ "${1:-}" = --screen ]; then
  screen="$2"
  shift 2
fi
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 30 display <"$fifo" || { echo "with-display.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
# Tells a script run here that the display is its own (tests/release/wine-checks.sh).
export ORVANE_OWN_DISPLAY="$DISPLAY"
"$@"
