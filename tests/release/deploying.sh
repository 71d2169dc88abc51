#!/usr/bin/env bash
# The administrator's guide, docs/deploying.md, as it stands: each of its `bat` blocks is
# run as written, in a batch file of its own, in a fresh Wine prefix, with the packages
# it names made from the builds as make dist makes them. The guide's example product
# codes are put in as those of the packages made here, as the guide tells the
# administrator to. Every command must end with exit code 0. Around them this checks
# what the guide says they do:
#   - install, x86: from a UNC QUANDELDLL, into Program Files (x86);
#   - install: from a UNC QUANDELDLL, over the x86 package of the same version, which it
#     replaces, leaving the x86 folder with its Quandel.dll and its report; the files it
#     says, the log where it says, and the product code read from it;
#   - the detection commands answer 0 while their package is installed, and 1 otherwise;
#   - the installed tool's report lands in the install folder, and the collect commands
#     put it, and the x86 folder's, under the PC's name on the share; the old x86 folder
#     is removed;
#   - uninstall: nothing of the package is left, only what the guide says stays.
#   deploying.sh X64_BIN_DIR X86_BIN_DIR WORK_DIR
# The BIN_DIRs are the win64 and win32 builds' bin folders (Orvane.exe; the x64 one also
# Quandel.dll and orvane-probe.exe).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin64="$(cd "$1" && pwd)"
bin32="$(cd "$2" && pwd)"
work="$3"
guide="$root/docs/deploying.md"
. "$root/tests/release/wine-checks.sh"

in_fresh_work "$work"

# The blocks, by the name on their first line ("rem NAME").
declare -A block=()
name=""
while IFS= read -r line; do
  if [ "$line" = '```bat' ]; then name=-; continue; fi
  [ -n "$name" ] || continue
  if [ "$line" = '```' ]; then name=""; continue; fi
  if [ "$name" = - ]; then
    [[ "$line" == "rem "* ]] || { echo "deploying: a bat block in $guide must start with 'rem NAME', got '$line'"; exit 1; }
    name="${line#rem }"
    block[$name]=""
    continue
  fi
  block[$name]+="$line"$'\n'
done <"$guide"
for wanted in install "install, x86" "read the product code" "detect any version" "detect this version" \
  "detect this version, x86" "collect reports" "collect reports, x86" "remove the old x86 folder" uninstall; do
  [ -n "${block[$wanted]:-}" ] || { echo "deploying: $guide has no bat block 'rem $wanted'"; exit 1; }
done

# The packages the install commands name, made from these builds.
msi="$(grep -o 'OrvaneTool-[0-9.]*-x64\.msi' <<<"${block[install]}" | head -1)"
[ -n "$msi" ] || { echo "deploying: the install command names no OrvaneTool-<version>-x64.msi"; exit 1; }
version="${msi#OrvaneTool-}" version="${version%-x64.msi}"
msi32="$(grep -o 'OrvaneTool-[0-9.]*-x86\.msi' <<<"${block[install, x86]}" | head -1)"
[ "$msi32" = "OrvaneTool-$version-x86.msi" ] ||
  { echo "deploying: the x86 install command names '$msi32', not OrvaneTool-$version-x86.msi"; exit 1; }
export SOURCE_DATE_EPOCH=1718000000
make_package x64 "$version" "$bin64" "$work/packages" >/dev/null
make_package x86 "$version" "$bin32" "$work/packages" >/dev/null
property() {  # package name
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
product="$(property "$work/packages/$msi" ProductCode)"
product32="$(property "$work/packages/$msi32" ProductCode)"

# A product code follows a package's contents, so the guide's blocks name example codes,
# one for each bitness, which its text gives: the administrator puts in the package's.
codes_in() {  # block names...: the product codes they name, one a line
  local name
  for name in "$@"; do grep -o '{[0-9A-Fa-f-]\{36\}}' <<<"${block[$name]}" || true; done | sort -u
}
example="$(codes_in "detect this version" uninstall)"
example32="$(codes_in "detect this version, x86")"
[ "$(wc -w <<<"$example")" = 1 ] && [ "$(wc -w <<<"$example32")" = 1 ] && [ "$example" != "$example32" ] ||
  { echo "deploying: the x64 blocks must name one example product code ('$example') and the x86 block another ('$example32')"; exit 1; }
for named in "$example" "$example32"; do
  grep -qF "\`$named\`" "$guide" || fail "the guide's text does not give $named as an example product code"
done
echo "== the guide's example product codes, put in as this check's packages': $example as $product (x64), $example32 as $product32 (x86)"

ready_prefix "$bin64"
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/Orvane Tool"
folder32="$drive/Program Files (x86)/Orvane Tool"
mkdir -p "$drive/deploy"
cp "$work/packages/$msi" "$work/packages/$msi32" "$drive/deploy/"
# Wine serves \\server\share\... from the prefix's dosdevices/unc/server/share.
share="$WINEPREFIX/dosdevices/unc/fileserver"
mkdir -p "$share/tablets/x64" "$share/tablets/x86" "$share/reports"
cp "$bin64/Quandel.dll" "$share/tablets/x64/Quandel.dll"
cp "$bin32/Quandel.dll" "$share/tablets/x86/Quandel.dll"
temp="$(winepath -u "$("$WINE" cmd /c echo %TEMP% | tr -d '\r')")"
computer="$("$WINE" cmd /c echo %COMPUTERNAME% | tr -d '\r')"

# The prefix's files, to compare with what the uninstall leaves.
snapshot() {  # out
  (cd "$drive" && find . -type f | LC_ALL=C sort) >"$1"
}
snapshot "$work/before.txt"

# One command in a batch file of its own, run from C:\deploy: its output, then the
# exit code as cmd sees it (Wine passes on only the low byte).
run_bat() {  # file, out, command line...
  local file="$1" out="$2" line
  shift 2
  {
    printf '@echo off\r\ncd /d C:\\deploy\r\n'
    for line in "$@"; do
      printf '%s\r\necho deploying-exit-code %%errorlevel%%\r\n' "$line"
    done
  } >"$file"
  "$WINE" cmd /c "C:\\deploy\\$(basename "$file")" 2>/dev/null | tr -d '\r' >"$out" || true
}

# Some Wines fail a command form that Windows and other Wines take. A control runs that
# form on something the guide does not touch; where it fails, the guide's lines of that
# form run another way, with the same effect, and the log says so. The guide itself stays
# as Windows wants it.
#   - Wine 10's xcopy refuses a quoted source path that holds a space ("Invalid number of
#     parameters"): the copy runs from the source's folder, with the file pattern alone.
#   - Wine 6's reg has no /reg:32 ("Invalid command line parameters"): the query names
#     the 32-bit view's key itself (HKLM\SOFTWARE\Wow6432Node\...).
#   - A reg without /reg:64 (as Wine 6's, with no /reg:32): the query goes without it,
#     since Wine's 64-bit reg reads the 64-bit view.
#   - A Wine without find: the file is shown whole with type, and the check looks for
#     the line in it.
declare -A wine_lacks=()
control() {  # key, form, command line: whether Wine takes this form (answers 0)
  local out="$work/control-$1.out"
  run_bat "$drive/deploy/control-$1.cmd" "$out" "$3"
  if [ "$(sed -n 's/^deploying-exit-code //p' "$out")" = 0 ]; then
    echo "  ok    control: this Wine takes $2: $3"
  else
    wine_lacks[$1]=1
    echo "  note  control: this Wine fails $2: $3, saying: $(grep -v '^deploying-exit-code ' "$out" | paste -sd' ' -)"
  fi
}
controls() {
  mkdir -p "$drive/deploy/control source" "$drive/deploy/control source 2"
  echo control >"$drive/deploy/control source/control.txt"
  control xcopy-space "xcopy's quoted source with a space" \
    'xcopy "C:\deploy\control source\control*.txt" "C:\deploy\control source 2\" /d /y /i'
  # A value of the 32-bit view written by its redirected name, where every Wine keeps it,
  # and read back through /reg:32; removed again, so that the registry is as it was.
  run_bat "$drive/deploy/control-reg-32-add.cmd" "$work/control-reg-32-add.out" \
    'reg add "HKLM\SOFTWARE\Wow6432Node\DeployingControl" /v Mark /d 32 /f'
  control reg-32 "reg's /reg:32" 'reg query "HKLM\SOFTWARE\DeployingControl" /v Mark /reg:32'
  run_bat "$drive/deploy/control-reg-32-delete.cmd" "$work/control-reg-32-delete.out" \
    'reg delete "HKLM\SOFTWARE\Wow6432Node\DeployingControl" /f'
  # The same for the 64-bit view, which Wine's 64-bit reg writes by its plain name.
  run_bat "$drive/deploy/control-reg-64-add.cmd" "$work/control-reg-64-add.out" \
    'reg add "HKLM\SOFTWARE\DeployingControl64" /v Mark /d 64 /f'
  control reg-64 "reg's /reg:64" 'reg query "HKLM\SOFTWARE\DeployingControl64" /v Mark /reg:64'
  run_bat "$drive/deploy/control-reg-64-delete.cmd" "$work/control-reg-64-delete.out" \
    'reg delete "HKLM\SOFTWARE\DeployingControl64" /f'
  control find "find with a quoted string and a quoted file" 'find "control" "C:\deploy\control source\control.txt"'
}
# A guide's line as this Wine runs it.
wine_form() {  # line
  local line="$1" re_xcopy='^xcopy "([^"]*)\\([^"\\]*)" (.*)$' re_reg='^reg query "HKLM\\SOFTWARE\\([^"]*)" (.*) /reg:32$'
  local re_reg64='^(reg query .*) /reg:64$' re_find='^find "[^"]*" (.*)$'
  if [ -n "${wine_lacks[xcopy-space]:-}" ] && [[ "$line" =~ $re_xcopy ]]; then
    line="cd /d \"${BASH_REMATCH[1]}\" && xcopy ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"
  elif [ -n "${wine_lacks[reg-32]:-}" ] && [[ "$line" =~ $re_reg ]]; then
    line="reg query \"HKLM\\SOFTWARE\\Wow6432Node\\${BASH_REMATCH[1]}\" ${BASH_REMATCH[2]}"
  elif [ -n "${wine_lacks[reg-64]:-}" ] && [[ "$line" =~ $re_reg64 ]]; then
    line="${BASH_REMATCH[1]}"
  elif [ -n "${wine_lacks[find]:-}" ] && [[ "$line" =~ $re_find ]]; then
    line="type ${BASH_REMATCH[1]}"
  fi
  [ "$line" = "$1" ] || echo "  note  this Wine runs the guide's '$1' as '$line'" >&2
  printf '%s\n' "$line"
}

# A guide's line with the example product codes put in as this check's packages'.
deployed_form() {  # line
  local line="${1//"$example"/$product}"
  printf '%s\n' "${line//"$example32"/$product32}"
}

# Runs one block from C:\deploy, each command followed by its exit code: shows the
# block's output and answers its exit codes, one for each command.
codes() {  # name
  local file="$drive/deploy/${1//[^A-Za-z0-9]/-}.cmd" out="$work/${1//[^A-Za-z0-9]/-}.out" line lines=()
  while IFS= read -r line; do
    [ -z "$line" ] || lines+=("$(wine_form "$(deployed_form "$line")")")
  done <<<"${block[$1]}"
  run_bat "$file" "$out" "${lines[@]}"
  grep -v '^deploying-exit-code ' "$out" | grep . | sed 's/^/    /' >&2 || true
  sed -n 's/^deploying-exit-code //p' "$out" | paste -sd' ' -
}

echo "== controls: command forms this Wine may fail"
controls

echo "== install, x86, as the guide writes it"
expect "install, x86: exit code" "$(codes "install, x86")" 0
expect_installed "$folder32" x86 "$version" "$work/packages" "$bin32" "$bin32/Quandel.dll"
expect "detect any version: exit code" "$(codes "detect any version")" 0
expect "detect this version, x86: exit code" "$(codes "detect this version, x86")" 0
grep -q "DisplayVersion *REG_SZ *$version\$" "$work/detect-this-version--x86.out" ||
  fail "detect this version, x86: no DisplayVersion $version in $(cat "$work/detect-this-version--x86.out")"
expect "detect this version (x64) while only x86 is installed: exit code" "$(codes "detect this version")" 1
# A report of the x86 tool, as it saves one beside itself (the x86 tool does not run
# under every Wine that runs this check).
report32=TabRead2024030509_07_05.txt
printf 'A report of the x86 tool\r\n' >"$folder32/$report32"

echo "== install, as the guide writes it: it replaces the x86 package"
expect "install: exit code" "$(codes install)" 0
expect_installed "$folder" x64 "$version" "$work/packages" "$bin64" "$bin64/Quandel.dll"
[ -s "$temp/OrvaneTool-install.log" ] || fail "no install log at %TEMP%\\OrvaneTool-install.log"
grep -aqF "Property(S): ProductCode = $product" "$temp/OrvaneTool-install.log" ||
  fail "the install log does not name the product code, as the guide says it does"
expect "read the product code: exit code" "$(codes "read the product code")" 0
grep -qF "ProductCode = $product" "$work/read-the-product-code.out" ||
  fail "read the product code: no $product in $(cat "$work/read-the-product-code.out")"
expect "x86 install folder, once x64 replaced it" "$(listing "$folder32")" "Quandel.dll,$report32"

echo "== detection, installed"
expect "detect any version: exit code" "$(codes "detect any version")" 0
expect "detect this version: exit code" "$(codes "detect this version")" 0
expect "detect this version, x86, once x64 replaced it: exit code" "$(codes "detect this version, x86")" 1
grep -q "DisplayVersion *REG_SZ *$version\$" "$work/detect-this-version.out" ||
  fail "detect this version: no DisplayVersion $version in $(cat "$work/detect-this-version.out")"

echo "== reports, collected under the PC's name from both folders"
expect_installed_check "$folder" "$bin64"
installed="$(listing "$folder")"
expect "collect reports: exit code" "$(codes "collect reports")" 0
expect "reports on the share" "$(listing "$share/reports/$computer")" "$report"
expect "collect reports, x86: exit code" "$(codes "collect reports, x86")" 0
expect "reports on the share" "$(listing "$share/reports/$computer")" "$(printf '%s\n' "$report" "$report32" | LC_ALL=C sort | paste -sd, -)"
cmp -s "$folder32/$report32" "$share/reports/$computer/$report32" || fail "the x86 folder's report on the share is not the same"

echo "== the old x86 folder, removed as the guide writes it"
expect "remove the old x86 folder: exit code" "$(codes "remove the old x86 folder")" 0
expect "x86 install folder" "$(listing "$folder32")" none
expect "x64 install folder, as it was" "$(listing "$folder")" "$installed"

echo "== uninstall, as the guide writes it"
expect "uninstall: exit code" "$(codes uninstall)" 0
expect "install folder keeps the library and the report" "$(listing "$folder")" "Quandel.dll,$report"
expect "detect any version: exit code" "$(codes "detect any version")" 1
expect "detect this version: exit code" "$(codes "detect this version")" 1
expect "detect this version, x86: exit code" "$(codes "detect this version, x86")" 1

# Left behind, against the prefix before the install: only what the guide says stays, and
# the logs and batch files of this check; in the registry, nothing that names the package
# (Windows Installer keeps its own emptied keys).
snapshot "$work/after.txt"
logs="$(realpath --relative-to="$(realpath "$drive")" "$(realpath "$temp")")"
left="$(LC_ALL=C comm -13 "$work/before.txt" "$work/after.txt" |
  grep -vxF -e "./Program Files/Orvane Tool/Quandel.dll" -e "./Program Files/Orvane Tool/$report" \
    -e "./$logs/OrvaneTool-install.log" -e "./$logs/OrvaneTool-uninstall.log" | grep -v '^\./deploy/' || true)"
expect "files left behind by the uninstall" "${left:-nothing}" nothing
"$root/scripts/wine-prefix.sh" stop  # the registry is written out when Wine ends
upgrade="$(msiinfo export "$work/packages/$msi" Property | tr -d '\r' | awk -F '\t' '$1 == "UpgradeCode" { print $2 }')"
packed() {  # {GUID}: as Windows Installer names its keys after it
  python3 -c 'import sys, uuid; b = uuid.UUID(sys.argv[1]).hex.upper()
print(b[7::-1] + b[11:7:-1] + b[15:11:-1] + "".join(b[i + 1] + b[i] for i in range(16, 32, 2)))' "$1"
}
named="$(grep -aiF -e "${product//[\{\}]/}" -e "$(packed "$product")" -e "${product32//[\{\}]/}" \
  -e "$(packed "$product32")" -e "$(packed "$upgrade")" -e "Orvane" \
  "$WINEPREFIX"/*.reg | cut -c1-200 || true)"
expect "registry entries left that name the package" "${named:-none}" none
finish deploying "the batch files and their output in $work"
