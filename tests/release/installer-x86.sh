#!/usr/bin/env bash
# The x86 package as an operator on 64-bit Windows meets it, under Wine's WoW64 (run
# through scripts/wow64.sh, as the x86 suites are): msiexec /qn installs it into
# Program Files (x86)\Orvane Tool with the x86 stand-in named by QUANDELDLL; the
# installed tool checks the simulated tablet and saves its report, the factory record,
# in the install folder; uninstalling leaves the library and the report.
#   installer-x86.sh X86_BIN_DIR WORK_DIR
# X86_BIN_DIR is the win32 build's bin folder (Orvane.exe, Quandel.dll, orvane-probe.exe).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin32="$(cd "$1" && pwd)"
work="$2"
version=2.0.0.1
package="$work/packages/OrvaneTool-$version-x86.msi"

if [ "${3:-}" != --under-wow64 ]; then
  # The package is made here, where Python and wixl are; only Wine runs under WoW64.
  rm -rf "$work"
  mkdir -p "$work/packages"
  work="$(cd "$work" && pwd)"
  package="$work/packages/OrvaneTool-$version-x86.msi"
  guide="$work/packages/README-$version-x86.txt"
  export SOURCE_DATE_EPOCH=1718000000
  "$root/scripts/dist-package.py" guide "$root/app/README.txt.in" "$guide" VERSION="$version" \
    SUPPORT_EMAIL=help@orvane.test ARCH=x86 BITS=32
  "$root/scripts/dist-package.py" msi "$package" ARCH=x86 VERSION="$version" \
    SUPPORT_EMAIL=help@orvane.test EXE="$bin32/Orvane.exe" GUIDE="$guide" ICON="$root/app/Orvane.ico"
  # In the VM only what is carried in is there, and only the logs come back.
  ORVANE_VM_CARRY="$bin32 $work" ORVANE_VM_RETURN="$work" exec "$root/scripts/wow64.sh" run "$0" "$bin32" "$work" --under-wow64
fi

. "$root/tests/release/wine-checks.sh"
export WINEPREFIX="$work/wineprefix"
. "$root/scripts/wine-env.sh"
trap '"$root/scripts/wine-prefix.sh" stop' EXIT

echo "== $("$WINE" --version) under WoW64, a fresh prefix"
"$root/scripts/wine-prefix.sh" boot x86
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files (x86)/Orvane Tool"
mkdir -p "$drive/Maker"
cp "$bin32/Quandel.dll" "$drive/Maker/Quandel.dll"

echo "== install $version (x86) with QUANDELDLL"
expect "msiexec /i exit code" "$(msiexec /i "$package" 'QUANDELDLL=C:\Maker\Quandel.dll')" 0
expect "install folder" "$(listing "$folder")" "Orvane.exe,Quandel.dll,README.txt"
cmp -s "$bin32/Orvane.exe" "$folder/Orvane.exe" || fail "the installed Orvane.exe is not the x86 one packed"
cmp -s "$bin32/Quandel.dll" "$folder/Quandel.dll" || fail "the installed Quandel.dll is not the one named by QUANDELDLL"

echo "== the installed x86 Orvane.exe checks the simulated tablet"
QUANDEL_SIM_DIR="$(winepath -w "$work/tablet" 2>/dev/null)"
export QUANDEL_SIM_DIR
expect_good_check "the installed x86 tool shows a good check" "$folder/Orvane.exe" "$bin32"
reports="$(cd "$folder" && ls TabRead*.txt 2>/dev/null | paste -sd, -)"
expect "reports in the install folder" "$(echo "$reports" | tr ',' '\n' | grep -c .)" 1
if [ -n "$reports" ]; then
  # The factory record's three copies, as the operator's guide shows them.
  dumps='06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF \r\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 F8 \r\n'
  expected="$work/expected-report.txt"
  for block in 8191 8190 8189; do
    printf "$dumps%s Block verify ok\r\n%s---------------------------\r\n" "$block" "$block"
  done >"$expected"
  if cmp -s "$expected" "$folder/$reports"; then
    echo "  ok    report $reports: the factory record, 18 lines"
  else
    fail "report $reports is not the factory record (expected in $expected)"
  fi
fi

echo "== uninstall"
expect "msiexec /x exit code" "$(msiexec /x "$package")" 0
expect "install folder keeps the library and the report" "$(listing "$folder")" "Quandel.dll,$reports"

finish installer_x86 "msiexec logs in $work"
