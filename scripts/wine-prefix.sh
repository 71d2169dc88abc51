#!/usr/bin/env bash
# boot: makes the private Wine prefix named by WINEPREFIX ready (created once, crash
#       dialog off) and waits until Wine has settled.
# stop: ends the wineserver of that prefix only.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private prefix}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"

case "${1:-}" in
  boot)
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Parallel first boots of one prefix would trample each other.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.orvane-ready" ]; then
      "$WINE" wineboot -i >/dev/null 2>&1 || true
      "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.orvane-ready"
    fi
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 boot|stop" >&2
    exit 2
    ;;
esac
