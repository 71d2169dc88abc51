#!/usr/bin/env bash
# Installs the Debian packages that `make test` (or, with "run", `make run`) needs, and
# the release checks' npm packages into build/npm.
# Does nothing when they are all there, so it is cheap to call on every run.
set -euo pipefail

packages=(cmake ninja-build make g++ libgtest-dev googletest clang-format clang-tidy
          # make fuzz: clang, and its libFuzzer and sanitizer runtimes (below)
          clang
          g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
          fonts-liberation
          g++-mingw-w64-i686-posix python3 python3-pefile osslsigncode openssl
          # scripts/notices.py: the DEP-5 copyright files, read by Debian's own parser
          python3-debian
          wixl msitools python3-olefile
          # scripts/wow64.sh: the Debian 13 root the x86 suites run in, the VM's disk
          # image (mke2fs, debugfs), and its test through sudo
          debootstrap e2fsprogs sudo
          # scripts/check-sbom.js: the CycloneDX library runs on Node.js; npm installs it (below)
          nodejs)
case "${1:-}" in
  run) packages+=(imagemagick) ;;
esac
# clang's runtimes are a package of their own, which clang only recommends; Ubuntu 22.04
# has no such package, its clang-14 bringing them in libclang-common-14-dev.
[ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")" = jammy ] || packages+=(libclang-rt-dev)
# NodeSource's nodejs carries an npm of its own and conflicts with Debian's.
dpkg-query -W -f='${Provides}' nodejs 2>/dev/null | grep -qw npm || packages+=(npm)

lacking() {
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ]
}
# The release checks' npm packages (scripts/check-sbom.js), from the npm registry: exactly
# the versions scripts/npm/package-lock.json pins, by npm ci, into build/npm, npm's cache
# and logs there too: never globally, never into the home folder. Nothing is done while
# build/npm holds an install of that very lock; one checkout's commands side by side take
# turns at its lock.
root="$(cd "$(dirname "$0")/.." && pwd)"
npm_dir="$root/build/npm"
npm_current() {
  cmp -s "$root/scripts/npm/package-lock.json" "$npm_dir/installed/package-lock.json" &&
    cmp -s "$root/scripts/npm/package.json" "$npm_dir/installed/package.json"
}
npm_packages() {
  npm_current && return 0
  mkdir -p "$npm_dir"
  exec 8>"$root/build/.npm.lock"
  flock 8
  if ! npm_current; then
    command -v npm >/dev/null || { echo "ensure-deps: nodejs is installed, but no npm command" >&2; exit 1; }
    echo "Installing the npm packages of scripts/npm/package-lock.json into build/npm"
    rm -rf "$npm_dir/installed" "$npm_dir/node_modules"
    cp "$root/scripts/npm/package.json" "$root/scripts/npm/package-lock.json" "$npm_dir/"
    # The optional packages are the library's XML ones, which need compiling; only its
    # JSON validator is used. The registry is trusted as apt and curl trust a site: by the
    # system's certificates, which on a network behind a TLS proxy hold its authority too.
    trust=()
    [ -n "${npm_config_cafile:-}" ] || [ ! -f /etc/ssl/certs/ca-certificates.crt ] ||
      trust=(--cafile /etc/ssl/certs/ca-certificates.crt)
    (cd "$npm_dir" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund --no-update-notifier \
       "${trust[@]}" --cache "$npm_dir/cache" --logs-dir "$npm_dir/logs") ||
      { echo "ensure-deps: npm ci in $npm_dir failed (its logs: $npm_dir/logs)" >&2; exit 1; }
    mkdir -p "$npm_dir/installed"
    cp "$root/scripts/npm/package.json" "$root/scripts/npm/package-lock.json" "$npm_dir/installed/"
  fi
  exec 8>&-
}

lacking || { npm_packages; exit 0; }
# Commands started side by side would meet at apt's lock and fail there: one installs,
# the others wait for it and look again. The lock is one file for every checkout on the
# machine (two clones install at once too), opened for reading so that any user can take
# it; where it cannot be made, this script itself, which every user can read.
lock=/run/lock/orvane-ensure-deps.lock
[ -e "$lock" ] || (umask 022 && : >>"$lock") 2>/dev/null || lock="$0"
exec 9<"$lock"
flock 9
lacking || { npm_packages; exit 0; }

echo "Installing missing packages: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
npm_packages
