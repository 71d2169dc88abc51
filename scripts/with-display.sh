#!/usr/bin/env bash
# Runs a command on a virtual display of its own (own_display in wine-env.sh).
#   scripts/with-display.sh [--screen WIDTHxHEIGHTxDEPTH] COMMAND [ARG...]
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
screen=()
if [ "${1:-}" = --screen ]; then
  screen=("$2")
  shift 2
fi
own_display "${screen[@]}" || exit 1
"$@"
