#!/usr/bin/env bash
# Runs one test: a Windows program under Wine, or a script that drives Wine itself,
#   wine-run.sh PROGRAM [ARG...]
# CTest puts it before every test program of a Windows tree (its
# CMAKE_CROSSCOMPILING_EMULATOR, cmake/mingw-w64.cmake). WINEPREFIX names the booted
# prefix of the test's kind; the test runs in a fresh copy of it, removed when the test
# ends, so that no test sees what another left in its prefix, and on a display of its
# own: tests run side by side, and two on one display would share its focus and its
# keyboard. The test's Wine processes end with it, before their display goes.
#
# ORVANE_TEST_SECONDS (cmake/WineDeadline.cmake) is how long the test may take, and
# ORVANE_X86_TIMEOUT_FACTOR times that where its route emulates it (the VM sets it).
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the booted prefix}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"
# Wine would quietly make a prefix of its own at first use, without the settings the
# boot gives it.
[ -f "$WINEPREFIX/.orvane-ready" ] ||
  { echo "wine-run: $WINEPREFIX is not booted; run scripts/wine-prefix.sh boot first" >&2; exit 1; }
seed="$WINEPREFIX"
# Beside the booted prefix, on its file system, so that its system folders link. Its
# name holds this script's process id and start: a boot removes a copy only once its
# owner is gone (wine-prefix.sh), since another ctest of the tree may boot meanwhile.
export WINEPREFIX
WINEPREFIX="$(mktemp -d "$seed.test.$$-$(started $$).XXXXXX")"
at_exit 'rm -rf "$WINEPREFIX"'
copy_prefix "$seed" "$WINEPREFIX" || { echo "wine-run: cannot copy $seed" >&2; exit 1; }
own_display || exit 1
at_exit 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true'

program=("$@")
case "$1" in
  *.exe | *.EXE) program=("$WINE" "$@") ;;
esac
deadline=()
if [ -n "${ORVANE_TEST_SECONDS:-}" ]; then
  seconds=$((ORVANE_TEST_SECONDS * ${ORVANE_X86_TIMEOUT_FACTOR:-1}))
  deadline=(timeout --kill-after=10 "$seconds")
fi
status=0
"${deadline[@]}" "${program[@]}" || status=$?
[ "$status" -ne 124 ] || [ ${#deadline[@]} -eq 0 ] ||
  echo "wine-run: stopped after its deadline of ${seconds} s (${ORVANE_TEST_SECONDS} s x ${ORVANE_X86_TIMEOUT_FACTOR:-1})" >&2
exit "$status"
