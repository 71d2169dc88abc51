#!/usr/bin/env bash
# make dist: builds Orvane Tool in Release for x86 and x64 from this tree and leaves in
# dist/ (or ORVANE_DIST_DIR) the two Windows Installer packages, the two operator zips,
# the simulator package, the two check kits (scripts/check-kit.sh), the two call recorders
# for support engineers (recorder/), a CycloneDX bill of materials beside each of those nine
# (PACKAGE.cdx.json, scripts/sbom.py), the administrator's guide DEPLOYING.txt (docs/deploying.md,
# naming the two packages' product codes) and SHA256SUMS. Each
# package holds LICENSE.txt and the third-party notices of its programs (scripts/dist-pack.sh).
#
#   ORVANE_SUPPORT_EMAIL   the support address in the window and the guides
#   ORVANE_SIGN_*          the signing certificate; see scripts/dist-sign.sh
#   SOURCE_DATE_EPOCH      the time stamped on zip members and in the installer packages;
#                          default: the commit's time
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scripts="$root/scripts"
out="${ORVANE_DIST_DIR:-$root/dist}"
stage="$root/build/release-stage"

fail() { echo "dist: $*" >&2; exit 1; }

# A copy without .git may sit inside another checkout, whose commit is not this one.
checkout=no
[ -e "$root/.git" ] && checkout=yes
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  [ "$checkout" = yes ] && SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)" ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH to the commit's time (git log -1 --format=%ct)"
fi
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be seconds since 1970, got '$SOURCE_DATE_EPOCH'"
export SOURCE_DATE_EPOCH
if [ "$checkout" = yes ] && [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "dist: note: the tree has uncommitted changes, so this build is not the commit's"
fi

# Settle signing first, so that a half-given certificate fails before the build.
signing="$("$scripts/dist-sign.sh" status)"
if [ "$signing" = unsigned ]; then
  echo "dist: no certificate given (ORVANE_SIGN_CERT/ORVANE_SIGN_KEY or ORVANE_SIGN_PKCS12): Orvane.exe and the installers are NOT signed"
fi

# An unset address goes back to the build's default rather than whatever was cached.
if [ -n "${ORVANE_SUPPORT_EMAIL:-}" ]; then
  address=(-DORVANE_SUPPORT_EMAIL="$ORVANE_SUPPORT_EMAIL")
else
  address=(-UORVANE_SUPPORT_EMAIL)
fi

# The release is built in the trees make test builds and tests (the release presets in
# CMakePresets.json): the same settings, so one build serves both, and dist takes each
# tree's lock as make does.
. "$scripts/tree.sh"

cd "$root"
mkdir -p build
rm -rf "$stage"
mkdir -p "$stage"
for arch in x86 x64; do
  echo "dist: building $arch (Release)"
  locked "$(tree_of "$arch")" cmake --preset "release-$arch" "${address[@]}" >"$stage/configure-$arch.log" 2>&1 ||
    { cat "$stage/configure-$arch.log" >&2; fail "configuring $arch failed"; }
  locked "$(tree_of "$arch")" cmake --build --preset "release-$arch"
done

version="$(cache_value "$(tree_of x64)" CMAKE_PROJECT_VERSION)"
email="$(cache_value "$(tree_of x64)" ORVANE_SUPPORT_EMAIL)"
[ "$version" = "$(cache_value "$(tree_of x86)" CMAKE_PROJECT_VERSION)" ] ||
  fail "the x86 and x64 builds disagree on the version"
[ -n "$version" ] && [ -n "$email" ] || fail "no version or support address in $(tree_of x64)/CMakeCache.txt"
# Domains reserved for examples and tests (RFC 2606, RFC 6761) never receive mail.
if [[ "${email,,}" =~ \.(test|example|invalid|localhost)$ || "${email,,}" =~ @(.*\.)?example\.(com|net|org)$ ]]; then
  echo "dist: the support address is the placeholder $email, which cannot receive mail; set ORVANE_SUPPORT_EMAIL=... for a real release"
fi

for arch in x86 x64; do
  "$scripts/check-pe.py" --arch "$arch" --version "$version" "$(tree_of "$arch")/bin" >"$stage/check-$arch.log" ||
    { cat "$stage/check-$arch.log" >&2; fail "the $arch build fails inspection"; }
  # The recorder stands where the maker's library stands, and is held to the same.
  "$scripts/check-pe.py" --arch "$arch" --version "$version" --exe "$(tree_of "$arch")/bin/Orvane.exe" \
    --dll "$(tree_of "$arch")/bin/recorder/Quandel.dll" >"$stage/check-$arch-recorder.log" ||
    { cat "$stage/check-$arch-recorder.log" >&2; fail "the $arch recorder fails inspection"; }
done

for arch in x86 x64; do
  mkdir -p "$stage/$arch/recorder"
  programs=(Orvane.exe orvane-checks.exe recorder/Quandel.dll)
  for program in "${programs[@]}"; do
    if [ "$signing" = signed ]; then
      "$scripts/dist-sign.sh" sign "$(tree_of "$arch")/bin/$program" "$stage/$arch/$program"
    else
      cp "$(tree_of "$arch")/bin/$program" "$stage/$arch/$program"
    fi
  done
  if [ "$signing" = signed ]; then echo "dist: signed $arch Orvane.exe, the check kit's runner and the recorder"; fi
done

"$scripts/dist-pack.sh" "$stage" "$(tree_of x64)" "$(tree_of x86)"
msis=()
for arch in x86 x64; do
  msi="OrvaneTool-$version-$arch.msi"
  if [ "$signing" = signed ]; then
    "$scripts/dist-sign.sh" sign "$stage/$arch/OrvaneTool.msi" "$stage/dist/$msi"
    echo "dist: signed $arch installer"
  else
    cp "$stage/$arch/OrvaneTool.msi" "$stage/dist/$msi"
  fi
  msis+=("$msi")
done
zips=("OrvaneTool-$version-x86.zip" "OrvaneTool-$version-x64.zip" "OrvaneTool-$version-simulator-x64.zip"
      "Orvane-checks-$version-x86.zip" "Orvane-checks-$version-x64.zip"
      "OrvaneTool-$version-recorder-x86.zip" "OrvaneTool-$version-recorder-x64.zip")
# The administrator's guide, with the product codes of the very packages it comes with.
"$scripts/markdown-text.py" "$root/docs/deploying.md" "$stage/dist/DEPLOYING.txt" --release "${msis[@]/#/$stage/dist/}"
# A bill of materials beside each package, of the package as it ships (signed or not), from
# the maps and copyright files its notices come from (scripts/sbom.py).
"$scripts/sbom.py" write "$stage/dist" "$(tree_of x64)" "$(tree_of x86)" "${msis[@]}" "${zips[@]}"
sboms=("${msis[@]/%/.cdx.json}" "${zips[@]/%/.cdx.json}")
packages=("${msis[@]}" "${zips[@]}" "${sboms[@]}" DEPLOYING.txt)
"$scripts/dist-package.py" sums "$stage/dist" "${packages[@]}"

# Replace only what an earlier `make dist` left, never anything else in the folder.
mkdir -p "$out"
rm -f "$out"/OrvaneTool-*.zip "$out"/OrvaneTool-*.msi "$out"/Orvane-checks-*.zip "$out"/OrvaneTool-*.cdx.json \
  "$out"/Orvane-checks-*.cdx.json "$out/DEPLOYING.txt" "$out/SHA256SUMS"
cp "${packages[@]/#/$stage/dist/}" "$stage/dist/SHA256SUMS" "$out/"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check in $out"

echo "dist: Orvane Tool $version ($signing), support address $email, in $out:"
for package in "${packages[@]}"; do
  printf '  %-48s %9s bytes  sha256 %s\n' "$package" "$(stat -c %s "$out/$package")" \
    "$(sha256sum "$out/$package" | cut -d' ' -f1)"
done
echo "  SHA256SUMS (check with: cd $out && sha256sum -c SHA256SUMS)"
