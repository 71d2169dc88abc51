#!/usr/bin/env bash
# scripts/wow64.sh run by a user who is not root: it goes through sudo, and every
# variable of the families it passes (ORVANE*, QUANDEL*, WINE*) must still reach the
# program it runs, in the Debian 13 root and in the VM. sudo drops what it is not told
# to keep, and CI, which runs as root, never goes through it.
#
#   wow64-sudo.sh WORK_FOLDER
#
# As root, a throwaway user with passwordless sudo is made for the run and removed
# after it; as another user, that user's own sudo must not ask for a password.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tree="$(cd "$here/../.." && pwd)"
work="$1"
rm -rf "$work"
mkdir -p "$work"

user="$(id -un)"
copy=""
cleanup() { [ -z "$copy" ] || rm -rf "$copy"; }
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ]; then
  command -v sudo >/dev/null || { echo "FAIL: sudo is missing (scripts/ensure-deps.sh installs it)"; exit 1; }
  user="orvane-sudo-$$"
  sudoers="/etc/sudoers.d/orvane-sudo-$$"
  cleanup() {
    [ -z "$copy" ] || rm -rf "$copy"
    rm -f "$sudoers"
    userdel "$user" 2>/dev/null || true
  }
  useradd --system --no-create-home --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"$sudoers.new"
  chmod 0440 "$sudoers.new"
  visudo -cqf "$sudoers.new"
  mv "$sudoers.new" "$sudoers"
elif ! sudo -n true 2>/dev/null; then
  echo "SKIP: $user has no passwordless sudo, and only root can make a user who has"
  exit 77
fi

# A copy of the tree that the user owns, as a developer's clone is, where the user can
# reach it (the build folder may sit in root's own home); the VM takes the tree and an
# x86 build folder, which may be empty here.
copy="$(mktemp -d /tmp/orvane-sudo-tree.XXXXXX)"
chmod 0755 "$copy"
tar -C "$tree" --exclude=./.git --exclude=./build -cf - . | tar -C "$copy" -xf -
mkdir -p "$copy/build/win32"
chown -R "$user" "$copy"

# One of each family, with values a careless hand-over would mangle.
expected=(
  "ORVANE_SUDO_PROBE=orvane value"
  "QUANDEL_SIM_DIR=C:\\sim dir"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "WINEDEBUG=-all"
)

failures=0
routes=(vm)
if "$tree/scripts/wow64.sh" where | grep -q '^vm.*runs no 32-bit code'; then
  echo "SKIP (root route): $("$tree/scripts/wow64.sh" where | sed 's/^vm[^:]*: //'), so only the VM can run x86 here"
else
  routes=(root vm)
fi
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(runuser -u "$user" --)
uid="$(id -u "$user")"
for route in "${routes[@]}"; do
  echo "== through sudo, as $user, route $route"
  output="$work/$route.out"
  status=0
  (cd "$copy" && "${as_user[@]}" env -i PATH="$PATH" HOME="$copy" LANG=C.UTF-8 \
    ORVANE_X86_WINE="$route" ORVANE_VM_RETURN=build/win32 "${expected[@]}" \
    scripts/wow64.sh run /bin/sh -c 'echo "uid=$(id -u)"; env') >"$output.raw" 2>&1 || status=$?
  # The VM's serial line ends each line with CR LF.
  tr -d '\r' <"$output.raw" >"$output"
  if [ "$status" -ne 0 ]; then
    echo "FAIL  route $route: wow64.sh run exited with $status:"
    tail -n 20 "$output"
    failures=$((failures + 1))
    continue
  fi
  for assignment in "uid=$uid" "${expected[@]}"; do
    if grep -qxF -- "$assignment" "$output"; then
      echo "ok    route $route: $assignment"
    else
      echo "FAIL  route $route: got $(grep -E "^${assignment%%=*}=" "$output" || echo "nothing") for ${assignment%%=*}, expected $assignment"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "every variable reached the program through sudo"
