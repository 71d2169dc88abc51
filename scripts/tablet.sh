#!/usr/bin/env bash
# Drives the simulated tablet that `make run` uses: scripts/tablet.sh plug | unplug |
# load bad-checksum | show | ... (scripts/tablet.sh with no command lists them all).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build/win64"
[ -x "$build/bin/quandelsim.exe" ] || { echo "Build first: make run" >&2; exit 1; }
export WINEPREFIX="$(cd "$build" && pwd)/runprefix"
. "$here/wine-env.sh"
# Booted once, the prefix is used as it stands: a boot waits for the prefix's wineserver
# to end, which it does not while make run's tool is running in it.
"$here/wine-prefix.sh" check 2>/dev/null || "$here/wine-prefix.sh" boot
exec "$WINE" "$build/bin/quandelsim.exe" "$@"
