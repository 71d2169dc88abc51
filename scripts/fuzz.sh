#!/usr/bin/env bash
# make fuzz: builds the fuzz targets (tests/fuzz/) with clang's libFuzzer, ASan and UBSan
# in build/fuzz (preset fuzz), then runs them one after another (FUZZ_JOBS at a time),
# each for FUZZ_SECONDS (default 60) over build/fuzz/corpus/NAME, a copy of its committed
# corpus that keeps what runs here add, with its regression inputs as further seeds. A
# crash's input is kept in build/fuzz/crashes/NAME/; the run goes on with the other
# targets and fails naming each crash. Nothing under tests/ is changed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
. scripts/tree.sh

fail() { echo "fuzz: $*" >&2; exit 1; }
seconds="${FUZZ_SECONDS:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || fail "FUZZ_SECONDS must be a whole number of seconds, not '$seconds'"

tree=build/fuzz
mkdir -p "$tree/logs" || fail "cannot make $tree/logs"
locked "$tree" cmake --preset fuzz >"$tree/logs/configure.log" 2>&1 ||
  { cat "$tree/logs/configure.log"; fail "cmake --preset fuzz failed (is clang installed? scripts/ensure-deps.sh)"; }
locked "$tree" cmake --build --preset fuzz -j "$(nproc)" >"$tree/logs/build.log" 2>&1 ||
  { cat "$tree/logs/build.log"; fail "building the fuzz targets failed"; }
mapfile -t targets <"$tree/fuzz-targets.txt" || fail "$tree/fuzz-targets.txt was not written"
[ ${#targets[@]} -gt 0 ] || fail "tests/fuzz/CMakeLists.txt names no target"

# fuzz_one NAME: one target's run; what it says goes to standard output (the caller
# keeps it whole), and it fails when the target found a fault.
fuzz_one() {
  local name="$1" corpus="$tree/corpus/$1" crashes="$tree/crashes/$1" regressions="tests/fuzz/regressions/$1"
  local log="$tree/logs/$1.log" began="$tree/logs/$1.began" seed before after last runs cov ft status=0
  mkdir -p "$corpus" "$crashes" || { echo "fuzz: cannot make $corpus or $crashes"; return 1; }
  for seed in "tests/fuzz/corpus/$name"/*; do
    [ -e "$corpus/${seed##*/}" ] || cp "$seed" "$corpus/" || { echo "fuzz: cannot copy $seed"; return 1; }
  done
  before="$(find "$corpus" -type f | wc -l)"
  touch "$began"
  # -timeout: an input that runs this long is a hang, and fails the run like a crash.
  "$tree/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "$regressions" >"$log" 2>&1 || status=$?
  # libFuzzer's last status line: "#RUNS DONE cov: N ft: N corp: N/SIZE ...".
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  cov="$(grep -o 'cov: [0-9]*' <<<"$last" | cut -d' ' -f2)"
  ft="$(grep -o 'ft: [0-9]*' <<<"$last" | cut -d' ' -f2)"
  after="$(find "$corpus" -type f | wc -l)"
  echo "fuzz: $name: ${runs:-?} runs in $seconds s, cov ${cov:-?} ft ${ft:-?}, corpus $after files" \
    "($((after - before)) new, in $corpus)"
  [ "$status" -ne 0 ] || return 0
  # The fault's report: from the first sanitizer or check line to libFuzzer's verdict.
  sed -n '/fuzz check failed\|==[0-9]*==ERROR\|runtime error\|ERROR: libFuzzer/,$p' "$log" | head -n 60
  local kept input known again
  mapfile -t kept < <(find "$crashes" -type f -newer "$began")
  [ ${#kept[@]} -gt 0 ] || echo "fuzz: $name exited $status and kept no input; its log: $log"
  for input in "${kept[@]}"; do
    again=""
    for known in "$regressions"/*; do
      [ -f "$known" ] && cmp -s "$input" "$known" && again="$known"
    done
    if [ -n "$again" ]; then
      echo "fuzz: $name FAILED again on the regression input $again"
    else
      echo "fuzz: $name FAILED on $input: move it into $regressions/ under a name that says what it" \
        "shows, fix the fault, and commit both; make test then runs it (fuzz_regression_$name)"
    fi
  done
  return 1
}

# FUZZ_JOBS targets at a time (1 unless told), each one's report shown whole in the
# targets' order once all have ended.
at_once="${FUZZ_JOBS:-1}"
[[ "$at_once" =~ ^[1-9][0-9]*$ ]] || fail "FUZZ_JOBS must be a whole number above 0, not '$at_once'"
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n; done
  { fuzz_one "$name"; echo "$?" >"$tree/logs/$name.status"; } >"$tree/logs/$name.report" 2>&1 &
done
wait
failed=()
for name in "${targets[@]}"; do
  cat "$tree/logs/$name.report"
  [ "$(cat "$tree/logs/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
done

[ ${#failed[@]} -eq 0 ] || fail "${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
echo "fuzz: all ${#targets[@]} targets ran $seconds s each with no fault"
