#!/usr/bin/env bash
# Makes the prefix named by WINEPREFIX afresh, for the build of bitness $2 (x64 or x86),
# from the booted one named by ORVANE_PREFIX_SEED, with a screen of $1 pixels per inch.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private prefix}"
: "${ORVANE_PREFIX_SEED:?ORVANE_PREFIX_SEED must name the booted prefix}"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
. "$root/scripts/wine-env.sh"
rm -rf "$WINEPREFIX"
"$root/scripts/wine-prefix.sh" boot "$2"
own_display || exit 1
"$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
wineserver -w
