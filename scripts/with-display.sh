#!/usr/bin/env bash
# Runs a command on a virtual display of its own (own_display in wine-env.sh).
#   scripts/with-display.sh [--screen WIDTHxHEIGHTxDEPTH] COMMAND [ARG...]
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
screen=1280x1024x24
if [ "${1:-}" = --screen ]; then
  screen="$2"
  shift 2
fi
own_display "$screen" || { echo "with-display.sh: Xvfb did not start" >&2; exit 1; }
"$@"
