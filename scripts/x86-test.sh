#!/usr/bin/env bash
# make test-x86: the x86 Orvane.exe, end to end, under 32-bit Wine in an emulated i386
# root (scripts/x86-root.sh makes it once), with the x86 stand-in built stdcall, built
# cdecl, and exporting only stdcall-decorated names. Each build is a case of its own: a
# good check whose report must be the factory record byte for byte, and (but for the
# decorated names) bad data, reset, unplug, replug, good data. ORVANE_X86_CASES picks
# cases (default "stdcall cdecl decorated"). Every case runs; the exit code is non-zero
# when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
here="$PWD/scripts"
. "$here/x86-emu.sh"
x86_need_root "$@"

build="$PWD/build/win32"
cases="${ORVANE_X86_CASES:-stdcall cdecl decorated}"
for name in $cases; do
  case "$name" in
    stdcall | cdecl | decorated) ;;
    *) x86_die "unknown case \"$name\" in ORVANE_X86_CASES; the cases are stdcall, cdecl and decorated" ;;
  esac
done
for file in Orvane.exe Quandel.dll cdecl/Quandel.dll decorated/Quandel.dll orvane_e2e_tests.exe orvane_text_hook.dll; do
  [ -f "$build/bin/$file" ] || x86_die "$build/bin/$file is missing; build the win32 preset first (make test-x86 does)"
done

x86_binfmt_acquire
"$here/x86-root.sh"

# A fresh copy of the booted prefix for every run, inside the build tree, so the cache
# stays as it was made.
run="$build/x86"
rm -rf "$run"
mkdir -p "$run"
tar -C "$run" -xf "$X86_PREFIX_TAR"
prefix="$run/$(basename "$X86_ROOT_PREFIX")"

started=$SECONDS
status=0
X86_BIND="$PWD" xvfb-run -a -f "$run/Xauthority" -s "-screen 0 1280x1024x24" \
  /bin/bash -c '. "$1"; shift; x86_in_root DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" "$@"' \
  x86-test "$here/x86-emu.sh" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="$X86_WINEDLLOVERRIDES" \
  /bin/bash "$here/x86-cases.sh" "$build/bin" "$run" $cases || status=$?
echo "x86: the cases took $((SECONDS - started)) s"
exit "$status"
