#!/usr/bin/env bash
# Installs the Debian packages that `make test` (or, with "run", `make run`) needs.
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
          debootstrap e2fsprogs sudo)
case "${1:-}" in
  run) packages+=(imagemagick) ;;
esac
# clang's runtimes are a package of their own, which clang only recommends; Ubuntu 22.04
# has no such package, its clang-14 bringing them in libclang-common-14-dev.
[ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")" = jammy ] || packages+=(libclang-rt-dev)

lacking() {
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ]
}
lacking || exit 0
# Commands started side by side would meet at apt's lock and fail there: one installs,
# the others wait for it and look again. The lock is one file for every checkout on the
# machine (two clones install at once too), opened for reading so that any user can take
# it; where it cannot be made, this script itself, which every user can read.
lock=/run/lock/orvane-ensure-deps.lock
[ -e "$lock" ] || (umask 022 && : >>"$lock") 2>/dev/null || lock="$0"
exec 9<"$lock"
flock 9
lacking || exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
