#!/usr/bin/env bash
# kit-quick.sh ARCH BUILD_DIR WORK_DIR: the check kit as a Windows PC gets it, packed
# from this build and unpacked into an empty folder, its runner started through cmd in
# this test's fresh prefix (scripts/wine-run.sh runs it) in its quick form. Passes when the runner passes with a JUnit
# XML per program and a summary, and leaves nothing behind but its results folder. Then
# the runner must fail, naming the case, on a program whose case fails, and on one that
# runs no case.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
arch="$1"
build="$(cd "$2" && pwd)"
work="$3"
: "${WINEPREFIX:?WINEPREFIX must name the prefix of this test}"
. "$root/scripts/wine-env.sh"
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work/unpacked"
work="$(cd "$work" && pwd)"
"$root/scripts/check-kit.sh" "$arch" "$build" "$work/kit.zip"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$work/kit.zip" "$work/unpacked"
kit="$(echo "$work"/unpacked/Orvane-checks-*-"$arch")"
[ -f "$kit/run-checks.cmd" ] || fail "no Orvane-checks-*-$arch/run-checks.cmd in the kit"

# What the prefix's users hold (their temporary folders among it) and the kit's folder,
# before and after, but for the results folder.
snapshot() { (cd "$WINEPREFIX/drive_c/users" && find . | LC_ALL=C sort; cd "$kit" && find . | LC_ALL=C sort) | grep -v '^\./results-'; }
snapshot >"$work/before"

runner() {  # the runner through cmd, as an operator starts it; its exit code in $status
  status=0
  (cd "$kit" && "$WINE" cmd /c run-checks.cmd "$@") >"$work/output" 2>&1 || status=$?
  wineserver -w
  cat "$work/output"
}

echo "== run-checks.cmd --quick"
runner --quick
[ "$status" -eq 0 ] || fail "the runner's quick run ended with exit code $status"
results=("$kit"/results-*)
[ "${#results[@]}" -eq 1 ] && [ -d "${results[0]}" ] || fail "expected one results folder in $kit, found: ${results[*]}"
while IFS=$'\t' read -r kind name _; do
  [ -s "${results[0]}/$name.xml" ] || fail "no JUnit XML for $name in ${results[0]}"
  [ "$kind" = skip ] || [ -f "${results[0]}/$name.log" ] || fail "no log for $name in ${results[0]}"
done <"$kit/checks.list"
grep -q '^Result:  [1-9][0-9]* passed, 0 failed, [0-9]* skipped' "${results[0]}/summary.txt" ||
  fail "summary.txt has no passing result line"
for line in '^Windows: ' '^Screen:  [0-9]* DPI' "^Bitness: $arch programs"; do
  grep -q "$line" "${results[0]}/summary.txt" || fail "summary.txt lacks '$line'"
done
snapshot >"$work/after"
diff "$work/before" "$work/after" >"$work/left" || { cat "$work/left"; fail "the runner left the above behind"; }

# The runner must tell a failing case and a program that ran none from a pass: two
# programs of the kit's own, listed with what makes each fail.
cp "$kit/checks.list" "$work/checks.list"
printf 'run\tlayout_at_the_wrong_dpi\twindow_wine_tests.exe\tFormTest.ClientAreaIs647By289ScaledAndCentredOnTheScreen\tORVANE_EXPECT_DPI=120\n' >>"$kit/checks.list"
printf 'run\tno_case\twindow_wine_tests.exe\tNoSuchSuite.*\t-\n' >>"$kit/checks.list"
for planted in layout_at_the_wrong_dpi no_case; do
  echo "== run-checks.cmd --quick --only $planted (must fail)"
  runner --quick --only "$planted"
  [ "$status" -eq 1 ] || fail "the runner ended with exit code $status on $planted, expected 1"
  cp "$work/output" "$work/$planted.output"
done
grep -q 'failed: FormTest.ClientAreaIs647By289ScaledAndCentredOnTheScreen' "$work/layout_at_the_wrong_dpi.output" ||
  fail "the failing case is not named"
grep -q 'no_case .*FAILED: ran no case' "$work/no_case.output" || fail "a program that ran no case is not called failed"
cp "$work/checks.list" "$kit/checks.list"
echo "check kit: quick run passed, leaves only its results, and fails on a failing case and on no case"
