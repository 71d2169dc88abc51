#!/usr/bin/env bash
# Signs Orvane.exe, the recorder and the installer package the way `make dist` does,
# with a throwaway certificate authority and code-signing certificate, for each way of
# naming the certificate; checks the signatures with osslsigncode against that
# authority (and not against another one); checks that no password leaks; starts the
# signed program under Wine until its window shows a finished check of the simulated
# tablet; and installs and removes the signed package there.
#   signing.sh BIN_DIR WORK_DIR      BIN_DIR holds Orvane.exe, Quandel.dll, recorder/Quandel.dll, orvane-probe.exe
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(cd "$1" && pwd)"
work="$2"
. "$root/tests/release/wine-checks.sh"
expect_rc() {  # name, expected, got
  [ "$2" = "$3" ] || fail "$1: exit code $3, expected $2"
}

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"  # Wine wants an absolute prefix
# The keys and the password live outside the build tree and go when the test ends.
secrets="$(mktemp -d)"
trap 'rm -rf "$secrets"' EXIT

# A password nobody would type, so that finding it anywhere means it leaked.
password="pw-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s' "$password" >"$secrets/password"
printf 'not-the-password' >"$secrets/wrong-password"

make_ca() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvane Test Root $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$secrets/$1.key" -out "$secrets/$1.pem" 2>/dev/null
}
make_ca root
make_ca stranger
openssl req -newkey rsa:2048 -nodes -subj "/CN=Orvane Test Publisher" \
  -keyout "$secrets/signer.key" -out "$secrets/signer.csr" 2>/dev/null
cat >"$secrets/signer.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
EXT
openssl x509 -req -in "$secrets/signer.csr" -CA "$secrets/root.pem" -CAkey "$secrets/root.key" \
  -CAcreateserial -days 2 -extfile "$secrets/signer.ext" -out "$secrets/signer.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$secrets/signer.key" -in "$secrets/signer.pem" -certfile "$secrets/root.pem" \
  -name "Orvane Test Publisher" -passout "file:$secrets/password" -out "$secrets/signer.p12"

unsigned="$bin/Orvane.exe"
verify() {  # file ca
  osslsigncode verify -CAfile "$2" -in "$1" 2>&1
}

# An installer package of the unsigned build, as make dist makes it before signing.
for text in README INSTALL LICENSE THIRD-PARTY-NOTICES; do printf '%s\r\n' "$text" >"$work/$text.txt"; done
unsigned_msi="$work/OrvaneTool.msi"
SOURCE_DATE_EPOCH=1718000000 "$root/scripts/dist-package.py" msi "$unsigned_msi" ARCH=x64 VERSION=1.0.0.1 \
  SUPPORT_EMAIL=help@orvane.test EXE="$unsigned" GUIDE="$work/README.txt" INSTALL="$work/INSTALL.txt" \
  LICENCE="$work/LICENSE.txt" NOTICES="$work/THIRD-PARTY-NOTICES.txt" ICON="$root/app/Orvane.ico"

set +e
output="$(verify "$unsigned" "$secrets/root.pem")"
expect_rc "verify of the unsigned Orvane.exe" 1 $?
output="$(verify "$unsigned_msi" "$secrets/root.pem")"
expect_rc "verify of the unsigned installer" 1 $?
set -e

# Each way the environment can name the certificate: case, variables.
cases=(
  "pem|ORVANE_SIGN_CERT=$secrets/signer.pem ORVANE_SIGN_KEY=$secrets/signer.key"
  "pkcs12|ORVANE_SIGN_PKCS12=$secrets/signer.p12 ORVANE_SIGN_PASSWORD_FILE=$secrets/password"
)
for row in "${cases[@]}"; do
  name="${row%%|*}"
  read -r -a vars <<<"${row#*|}"
  signed="$work/$name/Orvane.exe"
  mkdir -p "$work/$name"
  echo "== $name"
  set +e
  status="$(env "${vars[@]}" "$root/scripts/dist-sign.sh" status 2>&1)"
  [ "$status" = signed ] || fail "$name: dist-sign.sh status says '$status', expected 'signed'"
  log="$(env "${vars[@]}" SOURCE_DATE_EPOCH=1718000000 "$root/scripts/dist-sign.sh" sign "$unsigned" "$signed" 2>&1)"
  expect_rc "$name: signing" 0 $?
  output="$(verify "$signed" "$secrets/root.pem")"
  rc=$?
  set -e
  expect_rc "$name: verify against the test authority" 0 $rc
  grep -q '^Signature verification: ok' <<<"$output" || fail "$name: verify did not say 'Signature verification: ok'"
  grep -q 'Orvane Test Publisher' <<<"$output" || fail "$name: verify does not name the signer"
  printf '%s\n' "$output" >"$work/$name/verify.txt"
  echo "osslsigncode verify -CAfile <test root> printed:"
  sed 's/^/  | /' "$work/$name/verify.txt"

  set +e
  verify "$signed" "$secrets/stranger.pem" >/dev/null
  expect_rc "$name: verify against an unrelated authority" 1 $?
  # The recorder's Quandel.dll, signed the same way for its package.
  recorder="$work/$name/recorder-Quandel.dll"
  env "${vars[@]}" SOURCE_DATE_EPOCH=1718000000 "$root/scripts/dist-sign.sh" sign "$bin/recorder/Quandel.dll" \
    "$recorder" >/dev/null 2>&1
  expect_rc "$name: signing the recorder" 0 $?
  verify "$recorder" "$secrets/root.pem" | grep -q '^Signature verification: ok'
  expect_rc "$name: verify the recorder against the test authority" 0 $?
  set -e
  grep -qF "$password" <<<"$log$status" && fail "$name: the password appears in the signing output"
  grep -rqF "$password" "$work" && fail "$name: the password was written under $work"
  cmp -s "$unsigned" "$signed" && fail "$name: the signed file equals the unsigned one"

  signed_msi="$work/$name/OrvaneTool.msi"
  set +e
  log="$(env "${vars[@]}" SOURCE_DATE_EPOCH=1718000000 "$root/scripts/dist-sign.sh" sign "$unsigned_msi" "$signed_msi" 2>&1)"
  expect_rc "$name: signing the installer" 0 $?
  output="$(verify "$signed_msi" "$secrets/root.pem")"
  expect_rc "$name: verify the installer against the test authority" 0 $?
  verify "$signed_msi" "$secrets/stranger.pem" >/dev/null
  expect_rc "$name: verify the installer against an unrelated authority" 1 $?
  "$root/scripts/check-msi.py" --arch x64 --version 1.0.0.1 "$signed_msi" >"$work/$name/check-msi.txt"
  expect_rc "$name: the signed installer passes inspection" 0 $?
  set -e
  grep -q '^Signature verification: ok' <<<"$output" || fail "$name: installer verify did not say 'Signature verification: ok'"
  grep -q 'Orvane Test Publisher' <<<"$output" || fail "$name: installer verify does not name the signer"
  grep -qF "$password" <<<"$log" && fail "$name: the password appears in the installer's signing output"
  echo "the signed installer: $(grep '^Signature verification' <<<"$output")"
done

echo "== refusals"
refusals=(
  "a wrong password|ORVANE_SIGN_PKCS12=$secrets/signer.p12 ORVANE_SIGN_PASSWORD_FILE=$secrets/wrong-password"
  "a key without its certificate|ORVANE_SIGN_KEY=$secrets/signer.key"
  "a PKCS#12 without its password file|ORVANE_SIGN_PKCS12=$secrets/signer.p12"
  "a missing certificate file|ORVANE_SIGN_CERT=$secrets/nowhere.pem ORVANE_SIGN_KEY=$secrets/signer.key"
)
for row in "${refusals[@]}"; do
  name="${row%%|*}"
  read -r -a vars <<<"${row#*|}"
  out="$work/refused/Orvane.exe"
  mkdir -p "$work/refused"
  set +e
  log="$(env "${vars[@]}" "$root/scripts/dist-sign.sh" sign "$unsigned" "$out" 2>&1)"
  rc=$?
  set -e
  [ "$rc" -ne 0 ] || fail "$name: signing succeeded"
  grep -q 'dist-sign: ' <<<"$log" || fail "$name: no clear error, got: $log"
  [ ! -e "$out" ] || fail "$name: left $out behind"
  grep -qF "$password" <<<"$log" && fail "$name: the password appears in the output"
  echo "  $name: refused: $(grep 'dist-sign: ' <<<"$log" | tail -1)"
done
status="$(env -u ORVANE_SIGN_CERT -u ORVANE_SIGN_KEY -u ORVANE_SIGN_PKCS12 -u ORVANE_SIGN_PASSWORD_FILE \
            "$root/scripts/dist-sign.sh" status)"
[ "$status" = unsigned ] || fail "with no certificate, status says '$status', expected 'unsigned'"

echo "== the signed Orvane.exe under Wine"
app="$work/app"
mkdir -p "$app"
cp "$work/pkcs12/Orvane.exe" "$bin/Quandel.dll" "$app/"
# Beside the work folder, so that later runs reuse it.
export WINEPREFIX="$work-wineprefix"
. "$root/scripts/wine-env.sh"
ready_prefix "$bin"
QUANDEL_SIM_DIR="$(winepath -w "$work/tablet" 2>/dev/null)"
export QUANDEL_SIM_DIR
expect_good_check "the signed Orvane.exe shows its window and a good check" "$app/Orvane.exe" "$bin"
ls "$app"/TabRead*.txt >/dev/null 2>&1 || fail "the signed Orvane.exe saved no report"

echo "== the signed installer under Wine"
set +e
"$WINE" msiexec /i "$(winepath -w "$work/pkcs12/OrvaneTool.msi")" /qn
expect_rc "msiexec /i of the signed installer" 0 $?
[ -f "$WINEPREFIX/drive_c/Program Files/Orvane Tool/Orvane.exe" ] || fail "the signed installer installed no Orvane.exe"
"$WINE" msiexec /x "$(winepath -w "$work/pkcs12/OrvaneTool.msi")" /qn
expect_rc "msiexec /x of the signed installer" 0 $?
set -e
[ ! -e "$WINEPREFIX/drive_c/Program Files/Orvane Tool/Orvane.exe" ] || fail "uninstalling left Orvane.exe"
"$root/scripts/wine-prefix.sh" stop

finish signing
