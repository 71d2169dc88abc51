# Sourced by the faulty-disk scripts: two small tmpfs disks of their own, unmounted and
# removed when the script ends. Mounting needs root; without it the cases are reported as
# skipped (exit 77), except under CI (CI=true), where a case that cannot run fails.
#   two_disks WHAT SIZE_A SIZE_B   sets disk_a and disk_b; WHAT names the cases for the skip

two_disks() {
  disks_base="$(mktemp -d "${TMPDIR:-/tmp}/orvane-disk.XXXXXX")"
  disk_a="$disks_base/a"
  disk_b="$disks_base/b"
  mkdir -p "$disk_a" "$disk_b"
  trap 'umount "$disk_a" 2>/dev/null; umount "$disk_b" 2>/dev/null; rm -rf "$disks_base"' EXIT
  if ! mount -t tmpfs -o "size=$2" tmpfs "$disk_a" 2>/dev/null ||
     ! mount -t tmpfs -o "size=$3" tmpfs "$disk_b" 2>/dev/null; then
    echo "disk-faults: cannot mount a tmpfs here (needs root); $1 not tested"
    [ "${CI:-}" = true ] && { echo "disk-faults: under CI every case must run"; exit 1; }
    exit 77
  fi
}
