#!/usr/bin/env bash
# Builds the release of one commit twice, from two copies in folders of different
# names and depths, and requires byte-identical executables, installer packages, zips
# (the check kits too), their bills of materials, DEPLOYING.txt and SHA256SUMS. Also checks
# what each zip and each installer package holds, its licence, its third-party notices and
# its bill of materials among them.
#   reproducible.sh [--first-copy-is-this-checkout] WORK_DIR [COMMIT]
# COMMIT defaults to HEAD. With --first-copy-is-this-checkout (.ci/run, on its clean
# clone), the first build is this checkout's own, in the trees make test has built,
# which must be clean and at COMMIT; the second is made from nothing as always.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here=no
if [ "${1:-}" = --first-copy-is-this-checkout ]; then
  here=yes
  shift
fi
work="$1"
commit="$(git -C "$root" rev-parse --verify "${2:-HEAD}^{commit}")"
epoch="$(git -C "$root" log -1 --format=%ct "$commit")"

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
# Different lengths and depths, so that a leaked path changes sizes and offsets too;
# the second also in another time zone, locale and umask, so that neither can leak in.
copies=("$work/a" "$work/second-copy/of/the/source/tree")
settings=("TZ=UTC LC_ALL=C.UTF-8 umask=022" "TZ=Pacific/Kiritimati LC_ALL=C umask=077")
if [ "$here" = yes ]; then
  [ "$(git -C "$root" rev-parse HEAD)" = "$commit" ] || { echo "FAIL: this checkout is not at $commit"; exit 1; }
  [ -z "$(git -C "$root" status --porcelain)" ] ||
    { git -C "$root" status --short; echo "FAIL: this checkout is not clean, so its build is not the commit's"; exit 1; }
  copies[0]="$root"
fi
dists=("$work/a-dist" "$work/b-dist")
# Where make dist builds each architecture, and its cache.
. "$root/scripts/tree.sh"
# member ZIP NAME: the sha256 of one member of a zip.
member() {
  /usr/bin/python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' \
    "$1" "$2" | sha256sum | cut -d' ' -f1
}

for i in "${!copies[@]}"; do
  copy="${copies[$i]}"
  read -r tz locale mask <<<"${settings[$i]}"
  if [ "$copy" != "$root" ]; then
    mkdir -p "$copy"
    git -C "$root" archive "$commit" | tar -x -C "$copy"
  fi
  echo "== building $commit in $copy ($tz $locale $mask)"
  # A release without a certificate: signing is left to the signing test.
  (cd "$copy" && umask "${mask#umask=}" && env -u ORVANE_SIGN_CERT -u ORVANE_SIGN_KEY -u ORVANE_SIGN_PKCS12 \
      -u ORVANE_SIGN_PASSWORD_FILE -u ORVANE_SUPPORT_EMAIL SOURCE_DATE_EPOCH="$epoch" "$tz" "$locale" \
      ORVANE_DIST_DIR="${dists[$i]}" scripts/dist.sh) >"${dists[$i]}.log" 2>&1 ||
    { tail -40 "${dists[$i]}.log"; echo "FAIL: make dist failed in $copy (log: ${dists[$i]}.log)"; exit 1; }
  grep '^dist: \|^  ' "${dists[$i]}.log" | grep -v '^  \[' || true
done

hashes() {  # copy, its dist: "sha256  name" for every package and every file the packages take
  (cd "$2" && sha256sum ./*)
  local arch tree
  for arch in x86 x64; do
    tree="$(tree_of "$arch")"
    (cd "$1/$tree/bin" && sha256sum orvane-checks.exe && sed "s|^$1/$tree/bin/||" "$1/$tree/kit/files.list" |
       LC_ALL=C sort | tr '\n' '\0' | xargs -0 sha256sum) | sed "s|  |  $tree/bin/|"
  done
}
hashes "${copies[0]}" "${dists[0]}" >"$work/a.sha256"
hashes "${copies[1]}" "${dists[1]}" >"$work/b.sha256"
echo "== hashes of the two builds"
paste -d' ' <(awk '{print $2, $1}' "$work/a.sha256") <(awk '{print $1}' "$work/b.sha256") |
  awk '{ printf "%-52s %s %s\n  %52s %s\n", $1, ($2 == $3 ? "same" : "DIFFERENT"), $2, "", $3 }'

failures=0
if ! diff -u "$work/a.sha256" "$work/b.sha256" >"$work/hash.diff"; then
  failures=$((failures + 1))
  echo "FAIL: the two builds differ:"
  cat "$work/hash.diff"
fi

# What each zip holds, in this order, and nothing else.
version="$(cache_value "${copies[0]}/$(tree_of x64)" CMAKE_PROJECT_VERSION)"
expected=(
  "OrvaneTool-$version-x86.zip|Orvane.exe README.txt INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt"
  "OrvaneTool-$version-x64.zip|Orvane.exe README.txt INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt"
  "OrvaneTool-$version-simulator-x64.zip|Orvane.exe Quandel.dll quandelsim.exe README-SIMULATOR-NOT-FOR-REAL-TABLETS.txt LICENSE.txt THIRD-PARTY-NOTICES.txt"
  "OrvaneTool-$version-recorder-x86.zip|Quandel.dll README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt"
  "OrvaneTool-$version-recorder-x64.zip|Quandel.dll README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt"
)
listed=()
for row in "${expected[@]}"; do
  zip="${row%%|*}"
  listed+=("$zip")
  got="$(/usr/bin/python3 -c 'import sys, zipfile; print(" ".join(zipfile.ZipFile(sys.argv[1]).namelist()))' \
           "${dists[0]}/$zip" 2>&1)" || got="unreadable: $got"
  if [ "$got" != "${row#*|}" ]; then
    failures=$((failures + 1))
    echo "FAIL: $zip holds '$got', expected '${row#*|}'"
  fi
done
for arch in x86 x64; do
  msi="OrvaneTool-$version-$arch.msi"
  listed+=("$msi")
  "$root/scripts/check-msi.py" --arch "$arch" --version "$version" "${dists[0]}/$msi" >"$work/check-$arch-msi.txt" ||
    { failures=$((failures + 1)); cat "$work/check-$arch-msi.txt"; echo "FAIL: $msi fails inspection"; }
  # The files inside are the release's own.
  rm -rf "$work/extracted-$arch"
  mkdir -p "$work/extracted-$arch"
  (cd "$work/extracted-$arch" && msiextract "${dists[0]}/$msi" >/dev/null)
  for file in Orvane.exe README.txt INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    packed="$(find "$work/extracted-$arch" -name "$file" -type f)"
    zipped="$(member "${dists[0]}/OrvaneTool-$version-$arch.zip" "$file")"
    [ -n "$packed" ] && [ "$(sha256sum <"$packed" | cut -d' ' -f1)" = "$zipped" ] ||
      { failures=$((failures + 1)); echo "FAIL: $file in $msi is not the one in the $arch zip"; }
  done
  # The administrator's guide names this package's product code.
  code="$(msiinfo export "${dists[0]}/$msi" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }')"
  [ -n "$code" ] && grep -qF "product code  $code" "${dists[0]}/DEPLOYING.txt" ||
    { failures=$((failures + 1)); echo "FAIL: DEPLOYING.txt does not name $msi's product code '$code'"; }
done
# Each check kit: its runner, its list and every file that list names, and the very
# Orvane.exe of the release.
for arch in x86 x64; do
  kit="Orvane-checks-$version-$arch.zip"
  top="Orvane-checks-$version-$arch"
  listed+=("$kit")
  build="${copies[0]}/$(tree_of "$arch")"
  want_members="$({ printf '%s\n' "$top/run-checks.cmd" "$top/README.txt" "$top/LICENSE.txt" \
                      "$top/THIRD-PARTY-NOTICES.txt" "$top/orvane-checks.exe" "$top/checks.list"
                    LC_ALL=C sort "$build/kit/files.list" | sed "s|^$build/bin/|$top/bin/|"; })"
  got_members="$(/usr/bin/python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' \
                   "${dists[0]}/$kit" 2>&1)" || got_members="unreadable: $got_members"
  [ "$got_members" = "$want_members" ] ||
    { failures=$((failures + 1)); echo "FAIL: $kit holds:"; diff <(echo "$want_members") <(echo "$got_members") || true; }
  [ "$(member "${dists[0]}/$kit" "$top/bin/Orvane.exe")" = \
    "$(member "${dists[0]}/OrvaneTool-$version-$arch.zip" Orvane.exe)" ] ||
    { failures=$((failures + 1)); echo "FAIL: $kit's Orvane.exe is not the release's"; }
done
# Each package's licence, and notices that cover what its programs' maps name.
for package in "${listed[@]}"; do
  case "$package" in
    *x86*) tree="$(tree_of x86)" ;;
    *) tree="$(tree_of x64)" ;;
  esac
  # The recorder's Quandel.dll is built in bin/recorder, not the stand-in's bin.
  programs=""
  case "$package" in *-recorder-*) programs=recorder ;; esac
  "$root/scripts/check-notices.py" --build "${copies[0]}/$tree" --programs "$programs" "${dists[0]}/$package" \
    >"$work/notices-$package.txt" ||
    { failures=$((failures + 1)); cat "$work/notices-$package.txt"; echo "FAIL: $package fails the notices check"; }
done
# Each package's bill of materials: valid, with each file's hash and each notice's component.
"$root/scripts/check-sbom.py" "${listed[@]/#/${dists[0]}/}" >"$work/sbom.txt" ||
  { failures=$((failures + 1)); cat "$work/sbom.txt"; echo "FAIL: the bills of materials fail their check"; }
got="$(cd "${dists[0]}" && ls | tr '\n' ' ')"
want="$(printf '%s\n' "${listed[@]}" "${listed[@]/%/.cdx.json}" DEPLOYING.txt SHA256SUMS | sort | tr '\n' ' ')"
[ "$got" = "$want" ] || { failures=$((failures + 1)); echo "FAIL: dist holds '$got', expected '$want'"; }
(cd "${dists[0]}" && sha256sum -c SHA256SUMS) || { failures=$((failures + 1)); echo "FAIL: sha256sum -c"; }

if [ "$failures" -ne 0 ]; then
  echo "reproducible: $failures check(s) failed"
  exit 1
fi
echo "reproducible: both builds of $commit are byte-identical"
