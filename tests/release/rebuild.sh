#!/usr/bin/env bash
# A rebuild of one version with other contents installs over the first, under Wine, in a
# fresh prefix of its own, as an administrator would with msiexec /qn:
#   - build A of 2.0.0.1 (x64) is installed; build B, of the same version and the same
#     build, with another support address, has another product code and the same upgrade
#     code;
#   - B with A's product code, as both had before the product code followed the contents,
#     installs nothing over A (Windows Installer answers 1638; Wine 0): the check below sees
#     that fault;
#   - B installs over A with exit code 0: each file of B's package, as msiextract unpacks
#     it, is the installed one (README.txt is B's guide, with B's address), and there is
#     exactly one Programs and Features entry, B's, with B's support address;
#   - a silent uninstall leaves nothing of the package: no file, no entry, and no registry
#     value that names either product, the upgrade code or Orvane.
#   rebuild.sh X64_BIN_DIR WORK_DIR
# X64_BIN_DIR is the win64 build's bin folder (Orvane.exe).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin64="$(cd "$1" && pwd)"
work="$2"
. "$root/tests/release/wine-checks.sh"

in_fresh_work "$work"

export SOURCE_DATE_EPOCH=1718000000
version=2.0.0.1
address_b=rebuild-support@service.example.net
make_package x64 "$version" "$bin64" "$work/a" >/dev/null
make_package x64 "$version" "$bin64" "$work/b" "$address_b" >/dev/null
msi_a="$work/a/OrvaneTool-$version-x64.msi"
msi_b="$work/b/OrvaneTool-$version-x64.msi"
property() {  # package name
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
product_a="$(property "$msi_a" ProductCode)"
product_b="$(property "$msi_b" ProductCode)"
upgrade="$(property "$msi_a" UpgradeCode)"
echo "== the two builds of $version: A $product_a, B $product_b"
[ -n "$product_a" ] && [ "$product_a" != "$product_b" ] || fail "A and B have one product code, $product_a"
expect "B's upgrade code" "$(property "$msi_b" UpgradeCode)" "$upgrade"
for row in "a|help@orvane.test" "b|$address_b"; do
  "$root/scripts/check-msi.py" --arch x64 --version "$version" --support-email "${row#*|}" \
    "$work/${row%%|*}/OrvaneTool-$version-x64.msi" >"$work/${row%%|*}.check.txt" ||
    { cat "$work/${row%%|*}.check.txt"; fail "build ${row%%|*} fails inspection"; }
done
cmp -s "$work/a/README-$version-x64.txt" "$work/b/README-$version-x64.txt" && fail "A's and B's README.txt are the same"
# B as it was made before: A's product code, B's own package code and contents.
msi_old="$work/b/OrvaneTool-$version-x64-with-A-product-code.msi"
cp "$msi_b" "$msi_old"
msibuild "$msi_old" -q "UPDATE \`Property\` SET \`Value\` = '$product_a' WHERE \`Property\` = 'ProductCode'"
rm -rf "$work/b-files"
mkdir -p "$work/b-files"
(cd "$work/b-files" && msiextract "$msi_b" >/dev/null)

ready_prefix "$bin64"
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/Orvane Tool"
snapshot() {  # out: the prefix's files
  (cd "$drive" && find . -type f | LC_ALL=C sort) >"$1"
}
snapshot "$work/before.txt"

# "key contact" of every Programs and Features entry named Orvane Tool, in either view
# of the registry, sorted and joined with commas.
entries() {
  local view
  for view in 'Software' 'Software\Wow6432Node'; do
    "$WINE" reg query "HKLM\\$view\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null | tr -d '\r' |
      awk -F '    ' '
        function flush() { if (name == "Orvane Tool") print key " " contact; key = ""; name = ""; contact = "" }
        /^HKEY_/ { flush(); key = $0; sub(/.*\\/, "", key); next }
        $2 == "DisplayName" { name = $4 }
        $2 == "Contact" { contact = $4 }
        END { flush() }'
  done | LC_ALL=C sort | paste -sd, -
}
installed_is() {  # build letter: README.txt is that build's guide
  cmp -s "$work/$1/README-$version-x64.txt" "$folder/README.txt"
}

echo "== install A"
expect "msiexec /i A exit code" "$(msiexec /i "$msi_a")" 0
expect "Programs and Features" "$(entries)" "$product_a help@orvane.test"
installed_is a || fail "README.txt is not A's guide"

echo "== B with A's product code installs nothing over A: the fault this check must see"
got="$(msiexec /i "$msi_old")"
case "$got" in
  0|$((1638 % 256))) echo "  ok    msiexec /i exit code: $got" ;;
  *) fail "msiexec /i of B with A's product code: exit code $got, expected 0 (Wine) or 1638" ;;
esac
installed_is a || fail "B with A's product code changed README.txt: this check could not see the fault"
expect "Programs and Features" "$(entries)" "$product_a help@orvane.test"

echo "== install B over A"
expect "msiexec /i B exit code" "$(msiexec /i "$msi_b")" 0
expect "Programs and Features" "$(entries)" "$product_b $address_b"
installed_is b || fail "README.txt is not B's guide"
grep -qF "$address_b" "$folder/README.txt" || fail "the installed README.txt does not name B's address"
packed=()
while IFS= read -r file; do
  packed+=("$(basename "$file")")
  cmp -s "$file" "$folder/$(basename "$file")" || fail "the installed $(basename "$file") is not the one in B's package"
done < <(find "$work/b-files" -type f | LC_ALL=C sort)
expect "B's package's files, each installed" "$(printf '%s\n' "${packed[@]}" | LC_ALL=C sort | paste -sd, -)" \
  "$(listing "$folder")"

echo "== uninstall"
expect "msiexec /x exit code" "$(msiexec /x "$msi_b")" 0
expect "Programs and Features" "$(entries)" ""
expect "install folder" "$(listing "$folder")" none
snapshot "$work/after.txt"
left="$(LC_ALL=C comm -13 "$work/before.txt" "$work/after.txt" | paste -sd, -)"
expect "files left behind by the uninstall" "${left:-nothing}" nothing
"$root/scripts/wine-prefix.sh" stop  # the registry is written out when Wine ends
packed_code() {  # {GUID}: as Windows Installer names its keys after it
  python3 -c 'import sys, uuid; b = uuid.UUID(sys.argv[1]).hex.upper()
print(b[7::-1] + b[11:7:-1] + b[15:11:-1] + "".join(b[i + 1] + b[i] for i in range(16, 32, 2)))' "$1"
}
named="$(grep -aiF -e "${product_a//[\{\}]/}" -e "$(packed_code "$product_a")" -e "${product_b//[\{\}]/}" \
  -e "$(packed_code "$product_b")" -e "$(packed_code "$upgrade")" -e "Orvane" "$WINEPREFIX"/*.reg | cut -c1-200 || true)"
expect "registry entries left that name the package" "${named:-none}" none
finish rebuild "msiexec logs in $work"
