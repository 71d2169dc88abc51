# Sourced by wow64.sh: the route for a kernel that runs no 32-bit code. The Debian 13
# root, with a Debian kernel and qemu added, is copied into an ext4 image together with
# the parts of the work tree that CMD needs, at their own paths, and booted under the
# root's qemu (software emulation; no /dev/kvm is needed). The guest runs CMD as the
# calling user, with the same variables, and powers off.
#
# What goes in: the tree without .git and build/, and the folders named in
# ORVANE_VM_CARRY (default build/win32), without their Wine prefixes: the guest boots
# its own. What comes out: CMD's output, live; its exit code; and the folders named in
# ORVANE_VM_RETURN (default build/win32/Testing, CTest's logs), without Wine prefixes,
# copied back over the tree's. ORVANE_VM_DEADLINE (s, default 2400) bounds the whole run; qemu is killed by
# its PID when a step outlives its deadline, with the step it reached.

vm_recipe="linux-image-cloud-amd64 initramfs-tools qemu-system-x86; 1"
vm_boot_deadline=180

make_vm() {
  local log="$cache/make-vm.log" started=$SECONDS
  say "adding a Debian kernel and qemu to the root, for the VM (once per machine)"
  rm -f "$root/.orvane-vm-recipe"
  in_root "$root" 0:0 DEBIAN_FRONTEND=noninteractive /bin/sh -euc '
    apt-get update -q
    apt-get install -y -q --no-install-recommends '"${vm_recipe%%;*}"'
    apt-get clean
    ls /boot/vmlinuz-* /boot/initrd.img-* /usr/bin/qemu-system-x86_64
  ' >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    die "adding the kernel and qemu to the root failed; the whole log is $log"
  }
  mkdir -p "$root/orvane-vm"
  printf '%s\n' "$vm_recipe" >"$root/.orvane-vm-recipe"
  say "the VM's kernel and qemu are ready after $((SECONDS - started)) s"
}

# The guest's PID 1: mounts what Wine and Xvfb need, runs the command as the caller with
# its output on the second serial port, tells the first one how it ended, and powers off.
# The output goes through a pipe, as on the host: Wine given a terminal would draw its
# console on it.
write_vm_init() {
  cat >"$1" <<'EOF'
#!/bin/bash
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
step() { echo "orvane-vm: $*" >/dev/ttyS0; }
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -o remount,rw /
# /tmp stays on the disk: the work tree may live there.
chmod 1777 /tmp
step "booted in $(cut -d' ' -f1 /proc/uptime) s, kernel $(uname -r)"
. /orvane-vm/user
mkdir -m 0700 /tmp/home
chown "$user" /tmp/home
setpriv --reuid="${user%:*}" --regid="${user#*:}" --clear-groups -- /usr/bin/env -i \
  PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp/home LANG=C.UTF-8 TERM=dumb \
  /bin/bash /orvane-vm/command </dev/null 2>&1 | cat >/dev/ttyS1
status=${PIPESTATUS[0]}
step "command ended with exit code $status"
sync
mount -o remount,ro / 2>/dev/null
sync
echo o >/proc/sysrq-trigger
sleep 10
EOF
  chmod 0755 "$1"
}

# run_in_vm UID:GID CMD...
run_in_vm() {
  local user="$1"
  shift
  local started=$SECONDS deadline="${ORVANE_VM_DEADLINE:-2400}"
  mkdir -p "$cache/vm-runs"
  # A run killed outright leaves its disk image (gigabytes) behind; none lives a day.
  find "$cache/vm-runs" -mindepth 1 -maxdepth 1 -mmin +1440 -exec rm -rf {} + 2>/dev/null || true
  vm_run="$(mktemp -d "$cache/vm-runs/run.XXXXXX")"
  local run="$vm_run" stage="$vm_run/tree" guest="$vm_run/guest"
  trap 'stop_vm; rm -rf "$vm_run"' EXIT
  mkdir -p "$stage" "$guest"

  # The tree as the guest sees it.
  tar -C "$tree" --exclude=./.git --exclude=./build -cf - . | tar -C "$stage" -xf -
  local path
  for path in ${ORVANE_VM_CARRY:-build/win32}; do
    path="$(tree_relative "$path")"
    [ -d "$tree/$path" ] || die "$tree/$path, to be carried into the VM, is not a folder"
    tar -C "$tree" --exclude='wineprefix*' -cf - "$path" | tar -C "$stage" -xf -
  done
  chown "$user" "$stage"

  write_vm_init "$guest/init"
  printf 'user=%q\n' "$user" >"$guest/user"
  passed_environment
  {
    echo "cd $(printf %q "$PWD") || exit 125"
    local assignment
    for assignment in "${pass[@]}"; do printf 'export %q\n' "$assignment"; done
    # The deadlines inside a test run (a prefix boot's, say) grow as the tests' do.
    echo "export ORVANE_X86_TIMEOUT_FACTOR=$vm_timeout_factor"
    printf 'exec'
    printf ' %q' "$@"
    echo
  } >"$guest/command"

  local image="$run/image.ext4" kernel initrd
  kernel="$(cd "$root" && ls boot/vmlinuz-* | sort -V | tail -n 1)"
  initrd="$(cd "$root" && ls boot/initrd.img-* | sort -V | tail -n 1)"
  # The image is the root with the staged tree and the guest's files mounted over their
  # places; mke2fs copies what it sees, with no loop mount.
  unshare --mount --propagation private -- /bin/bash -euo pipefail -c '
    mkdir -p "$1$2"
    mount --bind "$3" "$1$2"
    mount --bind "$4" "$1/orvane-vm"
    mke2fs -q -t ext4 -d "$1" -E root_owner=0:0 "$5" 24G >/dev/null
  ' x "$root" "$tree" "$stage" "$guest" "$image" || die "making the VM's disk image failed"
  rm -rf "$stage"
  say "the VM's disk is ready ($(du -sh "$image" | cut -f1) used) after $((SECONDS - started)) s; booting it"

  : >"$run/console.log"
  : >"$run/output.log"
  # qemu runs inside the root (Debian 12's qemu 7.2 faults in the guest at an iretq in
  # wineboot with -cpu max), with the run's folder at /mnt/vm; exec all the way, so its
  # PID is the one started here.
  unshare --mount --propagation private -- /bin/bash -c '
    root=$1 run=$2
    shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root/mnt/vm"
    mount --bind "$run" "$root/mnt/vm"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin qemu-system-x86_64 "$@"
  ' x "$root" "$run" \
    -accel tcg,thread=multi -smp 2 -m 6G -cpu max -display none -monitor none -no-reboot \
    -serial file:/mnt/vm/console.log -serial file:/mnt/vm/output.log \
    -kernel "/$kernel" -initrd "/$initrd" \
    -append "root=/dev/vda rw console=ttyS0 init=/orvane-vm/init panic=-1 ia32_emulation=on quiet" \
    -drive file=/mnt/vm/image.ext4,format=raw,if=virtio,cache=unsafe \
    -device virtio-rng-pci -nic none </dev/null >"$run/qemu.log" 2>&1 &
  vm_pid=$!
  tail -n +1 -f --pid="$vm_pid" "$run/output.log" &
  local booted="" waited
  while kill -0 "$vm_pid" 2>/dev/null; do
    waited=$((SECONDS - started))
    if [ -z "$booted" ]; then
      if grep -q '^orvane-vm: booted' "$run/console.log"; then
        booted=yes
        say "$(grep -m 1 '^orvane-vm: booted' "$run/console.log" | tr -d '\r')"
      elif [ "$waited" -gt "$vm_boot_deadline" ]; then
        vm_failed "the VM did not boot within $vm_boot_deadline s"
      fi
    fi
    [ "$waited" -le "$deadline" ] || vm_failed "the VM outlived its deadline of $deadline s (ORVANE_VM_DEADLINE)"
    sleep 1
  done
  wait "$vm_pid"
  local qemu_status=$? ended
  vm_pid=""
  sleep 0.2
  ended="$(grep -a '^orvane-vm: command ended with exit code' "$run/console.log" | tr -d '\r' || true)"
  [ -n "$ended" ] || vm_failed "qemu quit (exit code $qemu_status) before the command ended"

  for path in ${ORVANE_VM_RETURN:-build/win32/Testing}; do
    path="$(tree_relative "$path")"
    mkdir -p "$run/back/$(dirname "$path")"
    debugfs -R "rdump $tree/$path $run/back/$(dirname "$path")" "$image" >/dev/null 2>&1 &&
      [ -e "$run/back/$path" ] || continue
    find "$run/back/$path" -depth -name 'wineprefix*' -exec rm -rf {} +
    mkdir -p "$tree/$path"
    cp -a "$run/back/$path/." "$tree/$path/"
    chown -R "$user" "$tree/$path"
  done
  say "the VM's run took $((SECONDS - started)) s"
  return "${ended##* }"
}

# A path of the work tree, made relative to it; the VM sees nothing else of the host.
tree_relative() {
  local path="$1"
  case "$path" in
    "$tree"/*) path="${path#"$tree"/}" ;;
    /*) die "$path is outside the work tree $tree, which is all the VM sees" ;;
  esac
  echo "$path"
}

stop_vm() {
  [ -n "${vm_pid:-}" ] || return 0
  kill "$vm_pid" 2>/dev/null || true
  local i
  for i in 1 2 3 4 5; do
    kill -0 "$vm_pid" 2>/dev/null || break
    sleep 1
  done
  kill -9 "$vm_pid" 2>/dev/null || true
  vm_pid=""
}

# Kills the VM and says what it was doing: the last step the guest reported, and the
# console's last lines.
vm_failed() {
  local pid="$vm_pid"
  stop_vm
  local step
  step="$(grep -a '^orvane-vm:' "$vm_run/console.log" | tail -n 1 | tr -d '\r')"
  [[ "$step" != "orvane-vm: booted"* ]] || step="$step; the command was still running"
  echo "wow64: $1; qemu (PID $pid) was killed. The last step it reached: ${step:-none (the kernel never ran the init)}" >&2
  echo "wow64: the console's last lines:" >&2
  tail -n 15 "$vm_run/console.log" | tr -d '\r' >&2
  [ -s "$vm_run/qemu.log" ] && { echo "wow64: qemu said:" >&2; tail -n 5 "$vm_run/qemu.log" >&2; }
  exit 1
}
