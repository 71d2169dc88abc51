#!/usr/bin/env bash
# Signs one executable or installer package with Authenticode for `make dist`, using osslsigncode.
#   dist-sign.sh status          prints "signed" or "unsigned"; fails on a half-given set
#   dist-sign.sh sign IN OUT     writes the signed copy of IN to OUT
#
# The certificate comes from the environment, as one of:
#   ORVANE_SIGN_CERT and ORVANE_SIGN_KEY   PEM certificate (chain) and PEM private key;
#                                          ORVANE_SIGN_PASSWORD_FILE if the key is encrypted
#   ORVANE_SIGN_PKCS12 and ORVANE_SIGN_PASSWORD_FILE
#                                          PKCS#12 file and the file holding its password
# ORVANE_SIGN_TIMESTAMP_URL, when set, adds an RFC 3161 time stamp from that server, so
# the signature stays valid after the certificate expires.
#
# The password is only ever named to osslsigncode as a file (-readpass): it never
# appears on a command line, in the output or in a file that this script writes.
set -euo pipefail

fail() { echo "dist-sign: $*" >&2; exit 1; }

readable() {
  local variable="$1"
  [ -n "${!variable:-}" ] || fail "$variable is not set"
  [ -f "${!variable}" ] && [ -r "${!variable}" ] || fail "$variable names '${!variable}', which is not a readable file"
}

# Which of the two ways the environment names, or none at all.
mode() {
  if [ -n "${ORVANE_SIGN_PKCS12:-}" ]; then
    [ -z "${ORVANE_SIGN_CERT:-}${ORVANE_SIGN_KEY:-}" ] ||
      fail "set either ORVANE_SIGN_PKCS12 or ORVANE_SIGN_CERT with ORVANE_SIGN_KEY, not both"
    readable ORVANE_SIGN_PKCS12
    readable ORVANE_SIGN_PASSWORD_FILE
    echo pkcs12
  elif [ -n "${ORVANE_SIGN_CERT:-}${ORVANE_SIGN_KEY:-}" ]; then
    readable ORVANE_SIGN_CERT
    readable ORVANE_SIGN_KEY
    [ -z "${ORVANE_SIGN_PASSWORD_FILE:-}" ] || readable ORVANE_SIGN_PASSWORD_FILE
    echo pem
  elif [ -n "${ORVANE_SIGN_PASSWORD_FILE:-}" ]; then
    fail "ORVANE_SIGN_PASSWORD_FILE is set but no certificate is named (ORVANE_SIGN_PKCS12 or ORVANE_SIGN_CERT)"
  else
    echo none
  fi
}

case "${1:-}" in
  status)
    how="$(mode)"
    [ "$how" = none ] && echo unsigned || echo signed
    ;;
  sign)
    [ $# -eq 3 ] || fail "usage: dist-sign.sh sign IN OUT"
    in="$2" out="$3"
    [ -f "$in" ] || fail "$in does not exist"
    command -v osslsigncode >/dev/null || fail "osslsigncode is missing (scripts/ensure-deps.sh installs it)"
    how="$(mode)"
    key=()
    case "$how" in
      pkcs12) key=(-pkcs12 "$ORVANE_SIGN_PKCS12" -readpass "$ORVANE_SIGN_PASSWORD_FILE") ;;
      pem)
        key=(-certs "$ORVANE_SIGN_CERT" -key "$ORVANE_SIGN_KEY")
        [ -z "${ORVANE_SIGN_PASSWORD_FILE:-}" ] || key+=(-readpass "$ORVANE_SIGN_PASSWORD_FILE")
        ;;
      none) fail "no certificate named; see ORVANE_SIGN_CERT/ORVANE_SIGN_KEY or ORVANE_SIGN_PKCS12" ;;
    esac
    stamp=()
    [ -z "${ORVANE_SIGN_TIMESTAMP_URL:-}" ] || stamp=(-ts "$ORVANE_SIGN_TIMESTAMP_URL")
    # The signing time is the commit's, so that one key signs one commit to one file.
    when=()
    [ -z "${SOURCE_DATE_EPOCH:-}" ] || when=(-st "$SOURCE_DATE_EPOCH")
    rm -f "$out" "$out.partial"
    # osslsigncode's own messages name files, never the password; keep them for errors.
    if ! log="$(osslsigncode sign "${key[@]}" "${stamp[@]}" "${when[@]}" -h sha256 \
                  -n "Orvane Tool" -in "$in" -out "$out.partial" 2>&1)"; then
      rm -f "$out.partial"
      printf '%s\n' "$log" >&2
      fail "signing $in failed"
    fi
    mv "$out.partial" "$out"
    ;;
  *)
    fail "usage: dist-sign.sh status | sign IN OUT"
    ;;
esac
