# Sourced by wow64.sh: the route for a kernel that runs no 32-bit code (README.md, "The
# x86 build under WoW64"). A run goes in four steps: stage the parts of the work tree
# CMD needs, make a disk image of the root with them in place, boot it under the root's
# qemu and watch it until CMD has ended, then copy CTest's logs back out.
#
# ORVANE_VM_CARRY: the build folders that go in (default build/win32), without Wine
# prefixes; ORVANE_VM_RETURN: the folders that come back (default build/win32/Testing);
# ORVANE_VM_DEADLINE: seconds the whole run may take (default 2400).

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
  ' >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    die "adding the kernel and qemu to the root failed; the whole log is $log"
  }
  vm_made "$root"
  say "the VM's kernel and qemu are ready after $((SECONDS - started)) s"
}

# vm_made ROOT: marks ROOT ready to boot, once its kernel and qemu are there.
vm_made() {
  local file
  for file in "$1"/boot/vmlinuz-* "$1"/boot/initrd.img-* "$1/usr/bin/qemu-system-x86_64"; do
    [ -f "$file" ] || die "$file is missing from the root after its kernel and qemu were installed"
  done
  mkdir -p "$1/orvane-vm"
  printf '%s\n' "$vm_recipe" >"$1/.orvane-vm-recipe"
}

# The guest's PID 1: mounts what Wine and Xvfb need, runs the command as the caller with
# its output on the second serial port, tells the first one how it ended, and powers off.
# The output goes through a pipe, as on the host: Wine given a terminal would draw its
# console on it. The carried build folders are moved into memory for the command, and
# all in them but the Wine prefixes written back to the disk after it: a prefix's boot
# and each test's copy of it wrote through the emulated disk, and took 15 % longer there.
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
# The caller's user and environment, as wow64.sh's as_caller gives them.
. /orvane-vm/caller
mkdir -m 0700 /tmp/home
chown "$owner" /tmp/home
mapfile -t carried </orvane-vm/carried
mkdir -p /orvane-memory
mount -t tmpfs -o mode=0755 tmpfs /orvane-memory
for i in "${!carried[@]}"; do
  cp -a "${carried[$i]}" "/orvane-memory/$i"
  mount --bind "/orvane-memory/$i" "${carried[$i]}"
done
"${caller[@]}" /bin/bash /orvane-vm/command </dev/null 2>&1 | cat >/dev/ttyS1
status=${PIPESTATUS[0]}
for i in "${!carried[@]}"; do
  umount -l "${carried[$i]}"
  tar -C "/orvane-memory/$i" --exclude='./wineprefix*' -cf - . | tar -C "${carried[$i]}" -xf - ||
    step "copying ${carried[$i]} back to the disk failed"
done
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
  vm_started=$SECONDS
  mkdir -p "$cache/vm-runs"
  # A run killed outright leaves its disk image (gigabytes) behind; none lives a day.
  find "$cache/vm-runs" -mindepth 1 -maxdepth 1 -mmin +1440 -exec rm -rf {} + 2>/dev/null || true
  vm_run="$(mktemp -d "$cache/vm-runs/run.XXXXXX")"
  trap 'stop_vm; rm -rf "$vm_run"' EXIT
  stage_for_vm "$user" "$@"
  make_vm_image
  local status=0
  boot_and_watch_vm || status=$?
  copy_back_from_vm "$user"
  say "the VM's run took $((SECONDS - vm_started)) s"
  return "$status"
}

# The tree as the guest sees it, and the guest's init, caller and command.
stage_for_vm() {
  local user="$1"
  shift
  local stage="$vm_run/tree" guest="$vm_run/guest" path
  mkdir -p "$stage" "$guest"
  tar -C "$tree" --exclude=./.git --exclude=./build -cf - . | tar -C "$stage" -xf -
  for path in ${ORVANE_VM_CARRY:-build/win32}; do
    path="$(tree_relative "$path")"
    [ -d "$tree/$path" ] || die "$tree/$path, to be carried into the VM, is not a folder"
    tar -C "$tree" --exclude='wineprefix*' -cf - "$path" | tar -C "$stage" -xf -
    echo "$tree/$path"
  done >"$guest/carried"
  chown "$user" "$stage"

  write_vm_init "$guest/init"
  as_caller "$user"
  { printf 'owner=%q\n' "$user"; declare -p caller; } >"$guest/caller"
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
}

# The image is the root with the staged tree and the guest's files mounted over their
# places; mke2fs copies what it sees, with no loop mount.
make_vm_image() {
  unshare --mount --propagation private -- /bin/bash -euo pipefail -c '
    mkdir -p "$1$2"
    mount --bind "$3" "$1$2"
    mount --bind "$4" "$1/orvane-vm"
    mke2fs -q -t ext4 -d "$1" -E root_owner=0:0 "$5" 24G >/dev/null
  ' x "$root" "$tree" "$vm_run/tree" "$vm_run/guest" "$vm_run/image.ext4" || die "making the VM's disk image failed"
  rm -rf "$vm_run/tree"
  say "the VM's disk is ready ($(du -sh "$vm_run/image.ext4" | cut -f1) used) after $((SECONDS - vm_started)) s; booting it"
}

# Boots the image, shows CMD's output as it comes, and returns CMD's exit code. Each
# step has its deadline; a VM that outlives one is killed by its PID.
boot_and_watch_vm() {
  local run="$vm_run" kernel initrd deadline="${ORVANE_VM_DEADLINE:-2400}"
  kernel="$(cd "$root" && ls boot/vmlinuz-* | sort -V | tail -n 1)"
  initrd="$(cd "$root" && ls boot/initrd.img-* | sort -V | tail -n 1)"
  : >"$run/console.log"
  : >"$run/output.log"
  # qemu runs inside the root (Debian 12's qemu 7.2 faults in the guest at an iretq in
  # wineboot with -cpu max), with the run's folder at /mnt/vm; exec all the way, so its
  # PID is the one started here. The guest's processor has x86-64-v2's features and no
  # more: with -cpu max's (AVX2 and the rest) a prefix's boot took 78 s, with these 62
  # to 68 s, and with the plain qemu64 80 s.
  (enter_root "$root" "$run" /mnt/vm 0:0 /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin qemu-system-x86_64 \
    -accel tcg,thread=multi -smp 2 -m 6G -cpu qemu64,+ssse3,+sse4.1,+sse4.2,+popcnt,+cx16 -display none -monitor none -no-reboot \
    -serial file:/mnt/vm/console.log -serial file:/mnt/vm/output.log \
    -kernel "/$kernel" -initrd "/$initrd" \
    -append "root=/dev/vda rw console=ttyS0 init=/orvane-vm/init panic=-1 ia32_emulation=on quiet" \
    -drive file=/mnt/vm/image.ext4,format=raw,if=virtio,cache=unsafe \
    -device virtio-rng-pci -nic none) </dev/null >"$run/qemu.log" 2>&1 &
  vm_pid=$!
  tail -n +1 -f --pid="$vm_pid" "$run/output.log" &
  local booted="" waited
  while kill -0 "$vm_pid" 2>/dev/null; do
    waited=$((SECONDS - vm_started))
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
  return "${ended##* }"
}

# The folders named in ORVANE_VM_RETURN, read out of the image, without Wine prefixes,
# over the tree's.
copy_back_from_vm() {
  local user="$1" path
  for path in ${ORVANE_VM_RETURN:-build/win32/Testing}; do
    path="$(tree_relative "$path")"
    mkdir -p "$vm_run/back/$(dirname "$path")"
    debugfs -R "rdump $tree/$path $vm_run/back/$(dirname "$path")" "$vm_run/image.ext4" >/dev/null 2>&1 &&
      [ -e "$vm_run/back/$path" ] || continue
    find "$vm_run/back/$path" -depth -name 'wineprefix*' -exec rm -rf {} +
    mkdir -p "$tree/$path"
    cp -a "$vm_run/back/$path/." "$tree/$path/"
    chown -R "$user" "$tree/$path"
  done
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
