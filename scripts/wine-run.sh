#!/usr/bin/env bash
# Runs one Windows program under Wine in the prefix named by WINEPREFIX, which must
# have been booted already (CTest's wine_prefix_boot does it once for the whole run).
# Tests run side by side, each in a prefix of its lane, so each also gets a display of
# its own: two on one display would share its focus and its keyboard. The prefix's
# Wine processes end with the program, before their display goes; the lane's next test
# starts its own, on its own display.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private prefix}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"
if [ "${1:-}" = --on-display ]; then
  shift
  status=0
  "$WINE" "$@" || status=$?
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  exit "$status"
fi
# Wine would quietly make a prefix of its own at first use, without the settings the
# boot gives it.
"$here/wine-prefix.sh" check
exec "$here/with-display.sh" "$0" --on-display "$@"
