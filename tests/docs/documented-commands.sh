#!/usr/bin/env bash
# Runs the commands the developers' documents show, as they stand there, once make test has
# built the trees, so that none of them can rot unseen. The blocks are read from the
# documents themselves rather than copied here: a command changed in a document is the
# command run.
#   docs/building.md, "Adding a test, running one"   every line
#   docs/building.md, the block of scripts/tablet.sh commands   every line
#   docs/recording.md, "Replaying a recording here"   every line, the recording's
#       placeholder path given the committed sample
#   docs/recording.md, "Turning a recording into a test"   the one case run alone
# Lines that other stages of .ci/run already run whole (make run, make test, the x86 suite
# on the VM route) are named and not run twice.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
. scripts/wine-env.sh

failed=0
# block FILE HEADING-PATTERN FIRST-LINE-PATTERN: the lines of the first fenced block after
# the heading matching HEADING-PATTERN whose first line matches FIRST-LINE-PATTERN. A
# block in a list item is indented; its lines come without the indent.
block() {
  awk -v heading="$2" -v first="$3" '
    $0 ~ heading { seen = 1 }
    seen && /^[ \t]*```/ { if (inside) { if (take) exit; inside = 0; next } inside = 1; start = 1; next }
    inside { sub(/^[ \t]+/, "") }
    inside && start { start = 0; take = ($0 ~ first) }
    inside && take { print }
  ' "$1"
}
# run DOCUMENT LINE [EXPECTED EXIT CODE]: the command of LINE, its comment dropped.
run() {  # DOCUMENT COMMAND [EXIT CODE [A TEXT ITS OUTPUT MUST HOLD]]
  local command="${2%%#*}" expected="${3:-0}" wanted="${4:-}" status=0 output
  command="${command%"${command##*[![:space:]]}"}"
  echo "== $1: $command"
  output="$(bash -c "$command" 2>&1)" || status=$?
  [ -z "$output" ] || printf '%s\n' "$output"
  if [ "$status" -ne "$expected" ]; then
    echo "documented-commands: FAILED ($1): '$command' exited with $status, expected $expected" >&2
    failed=1
  elif [ -n "$wanted" ] && [[ "$output" != *"$wanted"* ]]; then
    echo "documented-commands: FAILED ($1): '$command' did not say '$wanted'" >&2
    failed=1
  fi
}
each() {  # DOCUMENT: runs each line of standard input
  local line
  while IFS= read -r line; do
    [ -n "${line// /}" ] || continue
    run "$1" "$line" </dev/null
  done
}
nonempty() {  # DOCUMENT TEXT: a block that moved or was renamed fails here, not silently
  [ -n "$2" ] || { echo "documented-commands: FAILED: no command block found in $1" >&2; failed=1; }
}

tests="$(block docs/building.md '^## Adding a test, running one' '^ctest|^build/|^scripts/')"
nonempty docs/building.md "$tests"
while IFS= read -r line; do
  if [[ "$line" == scripts/wow64.sh* ]] && [[ "$(scripts/wow64.sh where)" == vm* ]]; then
    # In a VM each run boots one; make test's x86 suite ran this very command, whole.
    echo "== docs/building.md: not run again on the VM route (make test's x86 suite runs it whole): $line"
    continue
  fi
  run docs/building.md "$line" </dev/null
done <<<"$tests"

tablet="$(block docs/building.md '' '^scripts/tablet.sh')"
nonempty docs/building.md "$tablet"
each docs/building.md <<<"$tablet"

sample="$(windows_path "$root/tests/recordings/bad-tablet-reset-replug.jsonl")"
replay="$(block docs/recording.md '^### Replaying a recording here' '^make ')"
nonempty docs/recording.md "$replay"
while IFS= read -r line; do
  case "$line" in
    "make run"*) echo "== docs/recording.md: make run is .ci/run's session stage: $line" ;;
    *replay-check*)
      # No tool played the session here, so every recorded call is still to come: exit 1,
      # and not for want of a replay.
      run docs/recording.md "$line" 1 "strict replay stopped after 0 of 14 calls" </dev/null ;;
    *) run docs/recording.md "${line/"'Z:"*"'"/"'$sample'"}" </dev/null ;;
  esac
done <<<"$replay"
case_run="$(block docs/recording.md '^### Turning a recording into a test' '^WINEPREFIX=')"
nonempty docs/recording.md "$case_run"
each docs/recording.md <<<"$case_run"
# The prefix make run uses is left with the stand-in's usual tablet.
run docs/recording.md "scripts/tablet.sh replay off" </dev/null
run docs/building.md "scripts/tablet.sh reset-state" </dev/null

[ "$failed" -eq 0 ] && echo "documented-commands: every command ran as documented"
exit "$failed"
