#!/usr/bin/env bash
# Installs, upgrades and removes the Windows Installer packages under Wine, in a fresh
# prefix of its own, as an administrator would with msiexec /qn:
#   - a QUANDELDLL that is not there stops the install before anything is installed, and
#     with basic UI (/qb) the message box says why;
#   - the x64 package puts Orvane.exe, README.txt, INSTALL.txt, LICENSE.txt and
#     THIRD-PARTY-NOTICES.txt in Program Files\Orvane Tool, copies
#     the stand-in Quandel.dll named by QUANDELDLL beside them, adds the Start-menu
#     shortcut and one Apps & features entry; the installed tool checks the simulated
#     tablet and saves its report in the install folder;
#   - a newer version replaces it (one entry), so does a rebuild with the same three
#     leading version fields, and an older one is refused with a message box saying why;
#   - uninstalling removes what the package installed and leaves Quandel.dll and the
#     reports;
#   - the x86 package installs into Program Files (x86) and its entry is in the 32-bit view;
#     the x64 package of the same version replaces it.
#   installer.sh X64_BIN_DIR X86_BIN_DIR WORK_DIR
# The BIN_DIRs are the win64 and win32 builds' bin folders (Orvane.exe; the x64 one also
# Quandel.dll and orvane-probe.exe).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin64="$(cd "$1" && pwd)"
bin32="$(cd "$2" && pwd)"
work="$3"
. "$root/tests/release/wine-checks.sh"

in_fresh_work "$work"
mkdir -p "$work/packages"

# Packages of made-up versions, so that the versions' order is the test's own: 2.0.0.1,
# a rebuild 2.0.0.7 that Windows Installer cannot tell from it, and a newer 2.1.0.0.
export SOURCE_DATE_EPOCH=1718000000
build() { make_package "$1" "$2" "$3" "$work/packages"; }  # arch version bin
build x64 2.0.0.1 "$bin64"
build x64 2.0.0.7 "$bin64"
build x64 2.1.0.0 "$bin64"
build x86 2.0.0.1 "$bin32"
for package in "$work"/packages/*.msi; do
  name="$(basename "$package" .msi)"
  arch="${name##*-}" version="${name#OrvaneTool-}" version="${version%-*}"
  "$root/scripts/check-msi.py" --arch "$arch" --version "$version" --support-email help@orvane.test \
    "$package" >"$work/packages/$name.check.txt" || { cat "$work/packages/$name.check.txt"; fail "$name fails inspection"; }
done

ready_prefix "$bin64"
drive="$WINEPREFIX/drive_c"
folder64="$drive/Program Files/Orvane Tool"
folder32="$drive/Program Files (x86)/Orvane Tool"
mkdir -p "$drive/Maker"
cp "$bin64/Quandel.dll" "$drive/Maker/Quandel.dll"

# Windows Installer's 1603, "fatal error during installation", as Wine passes it on: its
# low byte.
refused=$((1603 % 256))
stopped_before_installing() {  # what: the last run's log shows it stopped at the launch conditions
  local log
  log="$(ls -t "$work"/msiexec-*.log | head -1)"
  if ! grep -aq 'Action start .*: LaunchConditions\.' "$log" || grep -aq 'Action start .*: InstallInitialize\.' "$log"; then
    fail "$1: $log does not show the install stopped by its launch conditions"
  fi
}

uninstall_values() {  # view value: that value of every entry named Orvane Tool in that view
  "$WINE" reg query "HKLM\\$1\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null | tr -d '\r' |
    awk -v want="$2" -F '    ' '
      function flush() { if (name == "Orvane Tool") print value; name = ""; value = "" }
      /^HKEY_/ { flush(); next }
      $2 == "DisplayName" { name = $4 }
      $2 == want { value = $4 }
      END { flush() }'
}
entries() {  # "version view" of every Apps & features entry named Orvane Tool
  local view
  for view in 'Software' 'Software\Wow6432Node'; do
    uninstall_values "$view" DisplayVersion | sed "s/\$/ ${view##*\\}/"
  done | sort | paste -sd, -
}
entry_value() {  # name: that value of the x64 entries
  uninstall_values Software "$1" | paste -sd, -
}
# Windows puts the shortcut in the all-users Start menu, Wine's msi in the installing
# user's; and Wine before 7 keeps that under the profile itself, not under AppData. So
# both folders are taken from the prefix, as Explorer names them.
start_menus() {
  local key='Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
  { "$WINE" reg query "HKCU\\$key" /v Programs; "$WINE" reg query "HKLM\\$key" /v "Common Programs"; } 2>/dev/null |
    tr -d '\r' | awk -F '    ' '$3 == "REG_SZ" { print $4 }'
}
shortcut() {  # where the Start-menu shortcut is, if anywhere
  local menu
  while IFS= read -r menu; do
    [ ! -f "$(winepath -u "$menu\\Orvane Tool.lnk" 2>/dev/null)" ] || echo "$menu\\Orvane Tool.lnk"
  done <<<"$menus" | paste -sd, -
}
package() { echo "$work/packages/OrvaneTool-$1.msi"; }
shows_message() {  # what package message [PROPERTY=value...]: with basic UI the refusal shows message
  local what="$1" package="$2" message="$3" trace="$work/msgbox-$RANDOM.txt" i
  shift 3
  # Wine traces each message box's text, quoted as C would write it.
  WINEDEBUG=-all,+msgbox "$WINE" msiexec /i "$(winepath -w "$package")" /qb "$@" >/dev/null 2>"$trace" &
  local launcher=$!
  for i in $(seq 120); do
    grep -q 'MSGBOX_OnInit' "$trace" && break
    sleep 0.5
  done
  # The box waits for a click that no one gives: end this prefix's processes.
  wineserver -k
  wait "$launcher" || true
  local shown
  shown="$(sed -n 's/^.*MSGBOX_OnInit L"\(.*\)"$/\1/p' "$trace" | sed 's/\\\(["\\]\)/\1/g')"
  expect "$what: message box" "$shown" "$message"
}

menus="$(start_menus)"
[ "$(wc -l <<<"$menus")" -eq 2 ] || fail "the prefix names no user's and all-users Start-menu folders: got '$menus'"

echo "== QUANDELDLL naming no file, or not Quandel.dll, stops the install"
for given in 'C:\Maker\nowhere\Quandel.dll' 'C:\Maker\Quandel.dll.bak' 'C:\Maker'; do
  [ "$given" != 'C:\Maker\Quandel.dll.bak' ] || cp "$drive/Maker/Quandel.dll" "$drive/Maker/Quandel.dll.bak"
  expect "QUANDELDLL=$given: msiexec /i exit code" "$(msiexec /i "$(package 2.0.0.1-x64)" "QUANDELDLL=$given")" "$refused"
  stopped_before_installing "QUANDELDLL=$given"
  expect "QUANDELDLL=$given: install folder" "$(listing "$folder64")" none
  expect "QUANDELDLL=$given: Apps & features" "$(entries)" ""
done
rm -f "$drive/Maker/Quandel.dll.bak"
shows_message "QUANDELDLL naming no file" "$(package 2.0.0.1-x64)" \
  'Quandel.dll was not found at C:\Maker\nowhere\Quandel.dll. QUANDELDLL must name the Quandel.dll of the tablet maker, for example QUANDELDLL="C:\Maker\Quandel.dll". Nothing was installed.' \
  'QUANDELDLL=C:\Maker\nowhere\Quandel.dll'
expect "after the message: install folder" "$(listing "$folder64")" none

echo "== install 2.0.0.1 (x64) with QUANDELDLL"
started=$(date +%s)
expect "msiexec /i exit code" "$(msiexec /i "$(package 2.0.0.1-x64)" 'QUANDELDLL=C:\Maker\Quandel.dll')" 0
echo "  (took $(( $(date +%s) - started )) s)"
expect_installed "$folder64" x64 2.0.0.1 "$work/packages" "$bin64" "$bin64/Quandel.dll"
expect "Start-menu shortcut" "$(shortcut | grep -c 'Orvane Tool.lnk')" 1
echo "  shortcut at $(shortcut)"
expect "Apps & features" "$(entries)" "2.0.0.1 Software"
for row in "Publisher|Orvane" "Contact|help@orvane.test" "HelpLink|mailto:help@orvane.test"; do
  expect "entry's ${row%%|*}" "$(entry_value "${row%%|*}")" "${row#*|}"
done
[ -f "$drive/Maker/Quandel.dll" ] || fail "QUANDELDLL's file was moved away instead of copied"

echo "== the installed Orvane.exe checks the simulated tablet"
expect_installed_check "$folder64" "$bin64"
echo "  report: Program Files/Orvane Tool/$report"

echo "== a rebuild with the same three version fields, 2.0.0.7, replaces it"
expect "msiexec /i exit code" "$(msiexec /i "$(package 2.0.0.7-x64)")" 0
expect "Apps & features" "$(entries)" "2.0.0.7 Software"

echo "== the newer 2.1.0.0 replaces it"
expect "msiexec /i exit code" "$(msiexec /i "$(package 2.1.0.0-x64)")" 0
expect "Apps & features" "$(entries)" "2.1.0.0 Software"
expect "install folder" "$(listing "$folder64")" \
  "INSTALL.txt,LICENSE.txt,Orvane.exe,Quandel.dll,README.txt,THIRD-PARTY-NOTICES.txt,$report"
cmp -s "$work/packages/README-2.1.0.0-x64.txt" "$folder64/README.txt" || fail "README.txt is not 2.1.0.0's guide"

echo "== the older 2.0.0.1 is refused over it"
expect "msiexec /i exit code" "$(msiexec /i "$(package 2.0.0.1-x64)")" "$refused"
stopped_before_installing "2.0.0.1 over 2.1.0.0"
grep -aq '^Property(S): ORVANE_NEWER_FOUND = ' "$(ls -t "$work"/msiexec-*.log | head -1)" ||
  fail "2.0.0.1 over 2.1.0.0: the log does not show the newer version found"
shows_message "2.0.0.1 over 2.1.0.0" "$(package 2.0.0.1-x64)" \
  'A newer version of Orvane Tool is already installed. To go back to version 2.0.0.1, uninstall the newer one first under Apps & features.'
expect "Apps & features" "$(entries)" "2.1.0.0 Software"
cmp -s "$work/packages/README-2.1.0.0-x64.txt" "$folder64/README.txt" || fail "the refused install changed README.txt"

echo "== uninstall"
expect "msiexec /x exit code" "$(msiexec /x "$(package 2.1.0.0-x64)")" 0
expect "Apps & features" "$(entries)" ""
expect "install folder keeps the library and the report" "$(listing "$folder64")" "Quandel.dll,$report"
expect "Start-menu shortcut" "$(shortcut)" ""
expect "QUANDELDLL's own file" "$(listing "$drive/Maker")" "Quandel.dll"

echo "== x86 into Program Files (x86)"
expect "msiexec /i exit code" "$(msiexec /i "$(package 2.0.0.1-x86)")" 0
expect "install folder" "$(listing "$folder32")" "INSTALL.txt,LICENSE.txt,Orvane.exe,README.txt,THIRD-PARTY-NOTICES.txt"
cmp -s "$bin32/Orvane.exe" "$folder32/Orvane.exe" || fail "the installed x86 Orvane.exe is not the one packed"
cmp -s "$work/packages/THIRD-PARTY-NOTICES-x86.txt" "$folder32/THIRD-PARTY-NOTICES.txt" ||
  fail "the installed x86 THIRD-PARTY-NOTICES.txt is not the x86 build's notices"
expect "Apps & features" "$(entries)" "2.0.0.1 Wow6432Node"

echo "== the other bitness of the same version replaces it"
expect "msiexec /i exit code" "$(msiexec /i "$(package 2.0.0.1-x64)")" 0
expect "Apps & features" "$(entries)" "2.0.0.1 Software"
expect "x86 install folder" "$(listing "$folder32")" none
expect "x64 install folder" "$(listing "$folder64")" \
  "INSTALL.txt,LICENSE.txt,Orvane.exe,Quandel.dll,README.txt,THIRD-PARTY-NOTICES.txt,$report"
expect "msiexec /x exit code" "$(msiexec /x "$(package 2.0.0.1-x64)")" 0
expect "Apps & features" "$(entries)" ""

finish installer "msiexec logs in $work"
