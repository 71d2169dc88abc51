#!/usr/bin/env bash
# Starts the built Orvane.exe under Wine against the simulated tablet.
#   With a display: shows the window; drive the tablet with scripts/tablet.sh.
#   Without one (or with ORVANE_HEADLESS=1): plays one operator session on a virtual
#   display by itself, with the tool copied where an operator's would be, and keeps a
#   screenshot of each state and the report.
set -Eeuo pipefail
# A step that fails stops the session; it says which, since many of them are quiet.
trap 'echo "run.sh: stopped at line $LINENO: $BASH_COMMAND (exit code $?)" >&2' ERR
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${1:-}" = --session ]; then
  build="$3"
else
  build="$(cd "${1:-$here/../build/win64}" && pwd)"
fi
bin="$build/bin"
. "$here/wine-env.sh"

tablet() { "$WINE" "$bin/quandelsim.exe" "$@"; }
probe() { "$WINE" "$bin/orvane-probe.exe" "$@"; }

# The prefix scripts/tablet.sh drives too.
interactive() {
  export WINEPREFIX="$build/runprefix"
  ORVANE_PREFIX_SEED="$build/wineprefix" "$here/wine-prefix.sh" boot
  cat <<MSG
Orvane Tool is starting under Wine with the simulated tablet.
Drive the tablet from another terminal:
  scripts/tablet.sh show                 what the tablet holds
  scripts/tablet.sh unplug               pull the cable
  scripts/tablet.sh plug                 plug it back in
  scripts/tablet.sh load bad-checksum    corrupt the record
  scripts/tablet.sh load default         put the factory record back
  scripts/tablet.sh fail write --next 1  make the next write fail
  scripts/tablet.sh clear                clear all faults
A good check leaves the tool waiting for nothing. To see a reset, close the window,
run scripts/tablet.sh load bad-checksum and make run again: its first check finds the
bad copy; press Reset Tablet, then unplug, wait for "No Device found!", and plug.
Reports are saved beside the executable: $bin
MSG
  "$WINE" "$bin/Orvane.exe"
}

shot() {
  sleep 0.3  # let the window repaint after the text changed
  import -window root -trim +repage "$out/$1.png"
  echo "  $1.png"
}

# Runs on the virtual display: bad tablet, reset, unplug, replug, good data.
session() {
  out="$1"
  # Every program of this prefix shares one virtual desktop, drawn by Wine with its
  # window frames, so that the probe sees the tool's window and screenshots show it
  # as an operator would. That setting would get in the way of the interactive run,
  # hence a prefix of its own (copied from the tests' one once make test has booted it).
  export WINEPREFIX="$build/sessionprefix"
  ORVANE_PREFIX_SEED="$build/wineprefix" "$here/wine-prefix.sh" boot
  "$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x420 /f >/dev/null 2>&1
  # Where the operator's guide installs it, so that the log's report path is the one an
  # operator sees; emptied first, since this prefix outlives each session.
  local folder='C:\Program Files\Orvane Tool' installed
  installed="$(winepath -u "$folder" 2>/dev/null)"
  [ -n "$installed" ] || { echo "run.sh: winepath cannot map $folder in $WINEPREFIX" >&2; return 1; }
  rm -rf "$installed"
  mkdir -p "$installed" "$out"
  cp "$bin/Orvane.exe" "$bin/Quandel.dll" "$installed/"
  QUANDEL_SIM_DIR="$(winepath -w "$out/tablet" 2>/dev/null)"
  export QUANDEL_SIM_DIR
  tablet reset-state >/dev/null
  tablet load bad-checksum >/dev/null
  tablet plug >/dev/null

  "$WINE" "$folder\Orvane.exe" &
  app=$!

  probe wait 'Tablet data is incorrect!\rPlease Press "Reset Tablet" button.' 60
  shot 1-bad-data
  probe click
  probe wait 'Reset Tablet success!\rPlease unplug usb cable, and plugin again.' 30
  shot 2-reset-done
  tablet unplug >/dev/null
  probe wait 'No Device found!' 30
  shot 3-unplugged
  tablet plug >/dev/null
  probe wait-prefix ' Reading .' 30
  shot 4-replugged-reading
  probe wait ' Tablet data is ok\r Reset end.' 30
  shot 5-data-ok
  cp "$installed"/TabRead*.txt "$out/"
  echo "  $(cd "$out" && ls TabRead*.txt)"
  probe close
  wait "$app" || true

  # The window in a high-contrast theme: Wine's own "High Contrast Black" colours for
  # this one program, which Wine never reports as a high-contrast theme; the window's
  # query answers "on" in it (tests/wine/window/HighContrastView.cpp).
  local colours='HKCU\Control Panel\Colors'
  for pair in "Window|0 0 0" "WindowText|255 255 255" "ButtonFace|0 0 0" "ButtonText|255 255 255" \
              "GrayText|0 255 0" "ButtonHilight|255 255 255" "ButtonShadow|128 128 128" \
              "ActiveCaption|128 0 128" "TitleText|255 255 255" "Background|0 0 0"; do
    "$WINE" reg add "$colours" /v "${pair%%|*}" /d "${pair#*|}" /f >/dev/null 2>&1
  done
  "$WINE" "$bin/orvane_high_contrast_view.exe" &
  app=$!
  probe wait 'Tablet data is incorrect!\rPlease Press "Reset Tablet" button.' 60
  shot 6-high-contrast
  probe close
  wait "$app" || true
  "$WINE" reg delete "$colours" /f >/dev/null 2>&1
  "$here/wine-prefix.sh" stop
}

if [ "${1:-}" = --session ]; then
  session "$2"
  exit 0
fi

if [ -n "${DISPLAY:-}" ] && [ -z "${ORVANE_HEADLESS:-}" ]; then
  interactive
else
  out="$build/run-$(date +%Y%m%d-%H%M%S)"
  echo "No display: playing one operator session on a virtual display."
  "$here/with-display.sh" --screen 800x420x24 "$0" --session "$out" "$build"
  echo "Screenshots and the report are in: $out"
fi
