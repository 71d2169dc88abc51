# Sourced, after the arguments are read, by the release tests that run Orvane.exe under
# Wine: a display, a count of failed checks with got against expected, a folder's
# listing, an installer package made as the release makes it, msiexec with a log, and a
# good check seen through the probe.

# The program and the probe that looks for its window share one display, and it is this
# check's alone: the release checks run side by side.
if [ -z "${DISPLAY:-}" ] || [ "${ORVANE_OWN_DISPLAY:-}" != "$DISPLAY" ]; then
  exec "$root/scripts/with-display.sh" "$0" "$@"
fi

# A command that stops a check under set -e names itself, in its functions too: a Wine
# program that fails often says nothing, and the check then ended with no word of why.
# Where a check has set +e to take a failure as an answer, nothing is said.
set -E
trap 'stopped=$?; [[ $- != *e* ]] ||
  echo "$(basename "$0"): stopped at line $LINENO, where \"$BASH_COMMAND\" failed (exit code $stopped)" >&2' ERR

# Wine's menu builder would turn each shortcut an installer makes into a menu entry in
# the calling user's home (~/.local/share/applications, ~/.config/menus), outside the
# prefix, and leave it there after the uninstall.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winemenubuilder.exe=d"

# in_fresh_work DIR: DIR made afresh as $work, absolute (Wine wants an absolute prefix),
# with the check's own prefix in it as WINEPREFIX, stopped when the check ends.
in_fresh_work() {
  rm -rf "$1"
  mkdir -p "$1"
  work="$(cd "$1" && pwd)"
  export WINEPREFIX="$work/wineprefix"
  . "$root/scripts/wine-env.sh"
  trap '"$root/scripts/wine-prefix.sh" stop' EXIT
}

# ready_prefix BIN: boots WINEPREFIX unless it is booted already. Where the suites have
# booted BIN's tree's own prefix, it becomes a copy of that one (a boot is the costliest
# thing Wine does, and the suites' tests run in copies of their own, so it stays as
# booted); otherwise it is booted here.
ready_prefix() {
  local started=$SECONDS
  ORVANE_PREFIX_SEED="$(cd "$1/.." && pwd)/wineprefix" "$root/scripts/wine-prefix.sh" boot
  echo "== the prefix ready in $((SECONDS - started)) s"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {  # what, got, expected
  if [ "$2" = "$3" ]; then echo "  ok    $1: $2"; else fail "$1: got '$2', expected '$3'"; fi
}
listing() {  # the files in a folder, sorted byte by byte, or "none"
  if [ -d "$1" ]; then (cd "$1" && ls -A | LC_ALL=C sort | paste -sd, -) else echo none; fi
}

# The operator's guides, the licence, the third-party notices and the installer package of
# one bitness and version, made as make dist makes them from a build's Orvane.exe, in
# OUT_DIR: README-VERSION-ARCH.txt, INSTALL-VERSION-ARCH.txt, LICENSE.txt,
# THIRD-PARTY-NOTICES-ARCH.txt and OrvaneTool-VERSION-ARCH.msi. The licence and each
# bitness's notices are made once per OUT_DIR, so one OUT_DIR takes one build of each
# bitness. SOURCE_DATE_EPOCH must be set.
# The support address is help@orvane.test unless a fifth argument names another.
make_package() {  # arch version bin_dir out_dir [support_address]
  local guide="$4/README-$2-$1.txt" setup="$4/INSTALL-$2-$1.txt" notices="$4/THIRD-PARTY-NOTICES-$1.txt"
  local bits=64 address="${5:-help@orvane.test}"
  [ "$1" = x64 ] || bits=32
  mkdir -p "$4"
  [ -f "$4/LICENSE.txt" ] || "$root/scripts/dist-package.py" guide "$root/LICENSE" "$4/LICENSE.txt"
  [ -f "$notices" ] || "$root/scripts/notices.py" write "$notices" "$3/.." Orvane.exe="$3/Orvane.exe"
  "$root/scripts/dist-package.py" guide "$root/app/README.txt.in" "$guide" VERSION="$2" \
    SUPPORT_EMAIL="$address" ARCH="$1" BITS="$bits"
  "$root/scripts/dist-package.py" guide "$root/app/INSTALL.txt.in" "$setup" VERSION="$2" \
    SUPPORT_EMAIL="$address" ARCH="$1" BITS="$bits"
  "$root/scripts/dist-package.py" msi "$4/OrvaneTool-$2-$1.msi" ARCH="$1" VERSION="$2" \
    SUPPORT_EMAIL="$address" EXE="$3/Orvane.exe" GUIDE="$guide" INSTALL="$setup" \
    LICENCE="$4/LICENSE.txt" NOTICES="$notices" ICON="$root/app/Orvane.ico"
}

# FOLDER holds exactly what make_package packed into PACKAGES for ARCH and VERSION, the
# build's Orvane.exe and the Quandel.dll the install was given.
expect_installed() {  # folder arch version packages_dir bin_dir quandel.dll
  local file
  expect "install folder" "$(listing "$1")" \
    "INSTALL.txt,LICENSE.txt,Orvane.exe,Quandel.dll,README.txt,THIRD-PARTY-NOTICES.txt"
  for file in "$5/Orvane.exe:Orvane.exe" "$6:Quandel.dll" "$4/README-$3-$2.txt:README.txt" \
    "$4/INSTALL-$3-$2.txt:INSTALL.txt" \
    "$4/LICENSE.txt:LICENSE.txt" "$4/THIRD-PARTY-NOTICES-$2.txt:THIRD-PARTY-NOTICES.txt"; do
    cmp -s "${file%:*}" "$1/${file##*:}" || fail "the installed ${file##*:} is not ${file%:*}"
  done
}

# Runs msiexec with no UI on a package and gives its exit code; the verbose log goes into
# $work, numbered in the order of the runs. WINE must be set.
msiexec() {  # action package [PROPERTY=value...]: the exit code, logged verbosely
  local action="$1" package="$2" log
  shift 2
  # Numbered by the logs already there: this runs in a subshell.
  log="$work/msiexec-$(find "$work" -maxdepth 1 -name 'msiexec-*.log' | wc -l)-$(basename "$package" .msi)${action/\//-}.log"
  set +e
  "$WINE" msiexec "$action" "$(winepath -w "$package")" /qn /l*v "$(winepath -w "$log")" "$@" >/dev/null 2>&1
  local rc=$?
  set -e
  echo "$rc"
}

# Starts the program and waits until the probe sees its window show a finished good
# check of the simulated tablet (which starts plugged in with the factory record), then
# closes it. WINE, and the tablet's QUANDEL_SIM_DIR, must be set.
expect_good_check() {  # what, Orvane.exe, folder of orvane-probe.exe
  "$WINE" "$2" &
  local started=$! seen=0
  "$WINE" "$3/orvane-probe.exe" wait ' Tablet data is ok\r Reset end.' 60 || seen=$?
  "$WINE" "$3/orvane-probe.exe" close || true
  wait "$started" || true
  if [ "$seen" -eq 0 ]; then echo "  ok    $1"; else fail "$1: no finished good check seen (probe's exit code $seen)"; fi
}

# The last line, and the exit code: 1 when any check failed.
# The installed Orvane.exe in FOLDER checks the simulated tablet of $work/tablet and saves
# its report there; REPORT is set to the report's name.
expect_installed_check() {  # folder, folder of orvane-probe.exe
  QUANDEL_SIM_DIR="$(winepath -w "$work/tablet" 2>/dev/null)"
  export QUANDEL_SIM_DIR
  expect_good_check "the installed tool shows a good check" "$1/Orvane.exe" "$2"
  report="$(cd "$1" && ls TabRead*.txt 2>/dev/null | head -1)"
  [ -n "$report" ] || fail "the installed tool saved no report in its folder"
}

finish() {  # test's name, [where to look further]
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures check(s) failed${2:+ ($2)}"
    exit 1
  fi
  echo "$1: every check passed"
}
