#!/usr/bin/env bash
# Readies the prefix named by WINEPREFIX, for the build of bitness $2 (x64 or x86), with
# a screen of $1 pixels per inch.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private prefix}"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
. "$root/scripts/wine-env.sh"
"$root/scripts/wine-prefix.sh" boot "$2"
"$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
wineserver -w
