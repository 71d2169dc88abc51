#!/usr/bin/env bash
# The x86 package as an operator on 64-bit Windows meets it, under Wine's WoW64: msiexec
# /qn installs it into Program Files (x86)\Orvane Tool, with its guides, licence and
# third-party notices, and the x86 stand-in named by QUANDELDLL; the installed tool checks
# the simulated tablet and saves its report, the factory record, in the install folder;
# uninstalling leaves the library and the report.
#   installer-x86.sh package X86_BIN_DIR PACKAGES_DIR
#     makes the package, its guides, licence and notices; the win32 build does it, where
#     Python, dpkg and wixl are.
#   installer-x86.sh X86_BIN_DIR PACKAGES_DIR WORK_DIR
#     the check, run by the x86 suite where scripts/wow64.sh runs it (in the VM too), in
#     its prefix (WINEPREFIX), a fresh copy of the booted one that scripts/wine-run.sh
#     made for it alone.
# X86_BIN_DIR is the win32 build's bin folder (Orvane.exe, Quandel.dll, orvane-probe.exe).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
version=2.0.0.1

if [ "${1:-}" = package ]; then
  bin32="$(cd "$2" && pwd)"
  mkdir -p "$3"
  guide="$3/README-$version-x86.txt"
  setup="$3/INSTALL-$version-x86.txt"
  export SOURCE_DATE_EPOCH=1718000000
  "$root/scripts/dist-package.py" guide "$root/app/README.txt.in" "$guide" VERSION="$version" \
    SUPPORT_EMAIL=help@orvane.test ARCH=x86 BITS=32
  "$root/scripts/dist-package.py" guide "$root/app/INSTALL.txt.in" "$setup" VERSION="$version" \
    SUPPORT_EMAIL=help@orvane.test ARCH=x86 BITS=32
  "$root/scripts/dist-package.py" guide "$root/LICENSE" "$3/LICENSE.txt"
  "$root/scripts/notices.py" write "$3/THIRD-PARTY-NOTICES.txt" "$bin32/.." Orvane.exe="$bin32/Orvane.exe"
  exec "$root/scripts/dist-package.py" msi "$3/OrvaneTool-$version-x86.msi" ARCH=x86 VERSION="$version" \
    SUPPORT_EMAIL=help@orvane.test EXE="$bin32/Orvane.exe" GUIDE="$guide" INSTALL="$setup" \
    LICENCE="$3/LICENSE.txt" NOTICES="$3/THIRD-PARTY-NOTICES.txt" ICON="$root/app/Orvane.ico"
fi

bin32="$(cd "$1" && pwd)"
packages="$(cd "$2" && pwd)"
package="$packages/OrvaneTool-$version-x86.msi"
work="$3"
. "$root/tests/release/wine-checks.sh"
[ -f "$package" ] || { echo "installer_x86: no package $package; the win32 build makes it"; exit 1; }
: "${WINEPREFIX:?WINEPREFIX must name the booted prefix of this test}"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
. "$root/scripts/wine-env.sh"
"$root/scripts/wine-prefix.sh" check
trap '"$root/scripts/wine-prefix.sh" stop' EXIT

echo "== $("$WINE" --version) under WoW64, in a copy of the booted prefix"
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files (x86)/Orvane Tool"
mkdir -p "$drive/Maker"
cp "$bin32/Quandel.dll" "$drive/Maker/Quandel.dll"

echo "== install $version (x86) with QUANDELDLL"
expect "msiexec /i exit code" "$(msiexec /i "$package" 'QUANDELDLL=C:\Maker\Quandel.dll')" 0
expect "install folder" "$(listing "$folder")" \
  "INSTALL.txt,LICENSE.txt,Orvane.exe,Quandel.dll,README.txt,THIRD-PARTY-NOTICES.txt"
cmp -s "$bin32/Orvane.exe" "$folder/Orvane.exe" || fail "the installed Orvane.exe is not the x86 one packed"
cmp -s "$bin32/Quandel.dll" "$folder/Quandel.dll" || fail "the installed Quandel.dll is not the one named by QUANDELDLL"
for file in README-$version-x86.txt:README.txt INSTALL-$version-x86.txt:INSTALL.txt LICENSE.txt:LICENSE.txt \
  THIRD-PARTY-NOTICES.txt:THIRD-PARTY-NOTICES.txt; do
  cmp -s "$packages/${file%%:*}" "$folder/${file#*:}" || fail "the installed ${file#*:} is not the one packed"
done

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
