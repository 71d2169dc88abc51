#!/usr/bin/env bash
# Runs one Windows program under Wine in the prefix named by WINEPREFIX.
# Without a display it brings its own virtual one.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private prefix}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"
"$here/wine-prefix.sh" boot
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$WINE" "$@"
fi
exec "$WINE" "$@"
