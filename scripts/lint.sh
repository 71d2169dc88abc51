#!/usr/bin/env bash
# make lint: clang-format over every tracked C++ file, then clang-tidy (.clang-tidy) over
# the program's own sources as the x64 and x86 builds compile them: run-clang-tidy over
# those trees' own compile commands (make test's trees; configured here, not built, where
# they are not yet). Tests, the bench and the simulated tablet are not linted. Fails,
# showing what was found, when either part finds anything or cannot run.
set -uo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
. scripts/tree.sh

scripts/ensure-deps.sh || exit 1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "lint: $*" >&2; exit 1; }
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

product='(app|calibration|device|recorder|window|winapi)/'
# The native build compiles only portable files that both Windows builds compile too,
# and no product file differs by platform, so it would find nothing more.
presets=(win64 win32)
jobs="$(nproc)"

began="$EPOCHREALTIME"

# The format check.
format_began="$EPOCHREALTIME"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
[ ${#sources[@]} -gt 0 ] || fail "git ls-files lists no C++ files"
format_status=0
clang-format --dry-run -Werror "${sources[@]}" >"$work/format" 2>&1 || format_status=$?
format_time="$(seconds_since "$format_began")"

# clang-tidy.
tidy_began="$EPOCHREALTIME"
mapfile -t product_sources < <(git ls-files '*.cpp' | grep -E "^$product")
[ ${#product_sources[@]} -gt 0 ] || fail "no product sources under ${product}"
for preset in "${presets[@]}"; do
  tree="build/$preset"
  db="$tree/compile_commands.json"
  # Configuring writes the database and the generated headers (app/version.h) that the
  # sources include.
  if [ ! -s "$db" ]; then
    locked "$tree" cmake --preset "$preset" -UORVANE_SUPPORT_EMAIL >"$work/configure-$preset" 2>&1 ||
      { cat "$work/configure-$preset"; fail "cmake --preset $preset failed"; }
  fi
  [ -s "$db" ] || fail "$db was not written"
  # A source the build does not compile would otherwise go unchecked without a word.
  # Prints the compiler the product files are built with, then those missing.
  found="$(python3 - "$db" "$root" "${product_sources[@]}" <<'EOF'
import json, os, shlex, sys
db, root, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
entries = {os.path.relpath(os.path.join(e["directory"], e["file"]), root): e for e in json.load(open(db))}
compilers = {(e.get("arguments") or shlex.split(e["command"]))[0] for f, e in entries.items() if f in wanted}
print(" ".join(sorted(compilers)))
print(" ".join(f for f in wanted if f not in entries))
EOF
  )" || fail "cannot read $db"
  missing="$(sed -n 2p <<<"$found")"
  [ -z "$missing" ] || fail "not in $db, so not checked: $missing"
  cxx="$(sed -n 1p <<<"$found")"
  [[ -n "$cxx" && "$cxx" != *" "* ]] || fail "$db: not one compiler for the product files: '$cxx'"
  # clang finds the target in the mingw-w64 compiler's name, but not its libstdc++: clang
  # 14 does not read Debian's GCC folder name "12-posix" as a version. The compiler lists
  # its own C++ folders; the rest (clang's own headers, mingw-w64's) clang finds itself.
  target="$("$cxx" -dumpmachine)" || fail "$cxx -dumpmachine failed"
  mapfile -t cxx_includes < <("$cxx" -xc++ -E -v - </dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/s|^ \(.*/include/c++.*\)$|\1|p')
  [ ${#cxx_includes[@]} -gt 0 ] || fail "$cxx names no C++ include folder"
  args=("-extra-arg-before=--target=$target")
  for dir in "${cxx_includes[@]}"; do args+=("-extra-arg=-isystem$dir"); done
  # One clang-tidy per file, as many at once as there are CPUs, each file's output whole.
  run-clang-tidy -quiet -p "$tree" -j "$jobs" "${args[@]}" "^$root/$product.*\.cpp$" >"$work/tidy-$preset" 2>&1
  echo "$?" >"$work/tidy-$preset.status"
done
tidy_time="$(seconds_since "$tidy_began")"

# A header's finding comes once from every file and build that includes it: each is
# shown once, with the builds it came from.
tidy_report="$(python3 - "$work" "$root" "${presets[@]}" <<'EOF'
import os, re, sys
work, root, presets = sys.argv[1], sys.argv[2], sys.argv[3:]
head = re.compile(r"^(/|[A-Za-z]:).*:\d+:\d+: (warning|error): ")
# What ends a finding: clang-tidy's counts, or run-clang-tidy's next command line.
trailer = re.compile(r"^(\d+ (warning|error)s? (generated|treated as errors)|Error while processing |Found compiler error|\S*clang-tidy\S* )")
findings, failures = {}, []
for preset in presets:
    log = os.path.join(work, f"tidy-{preset}")
    try:
        status = open(log + ".status").read().strip()
        # run-clang-tidy 14 has clang-tidy colour its output, wherever it goes.
        lines = re.sub(r"\x1b\[[0-9;]*m", "", open(log, errors="replace").read()).splitlines()
    except OSError:
        failures.append(f"{preset}: run-clang-tidy left no result")
        continue
    blocks, open_block = [], False
    for line in lines:
        if head.match(line):
            blocks.append([line.replace(root + "/", "", 1)])
            open_block = True
        elif trailer.match(line):
            open_block = False
        elif open_block:
            blocks[-1].append(line.replace(root + "/", "", 1))
    for block in blocks:
        findings.setdefault((block[0], "\n".join(block[1:])), set()).add(preset)
    if status != "0" and not blocks:
        failures.append(f"{preset}: run-clang-tidy exited {status}, saying:\n" + "\n".join(lines))
for (first, rest), where in sorted(findings.items()):
    print(f"{first} ({', '.join(p for p in presets if p in where)})")
    if rest:
        print(rest)
for failure in failures:
    print(failure)
print(f"SUMMARY {len(findings)} {len(failures)}")
EOF
)" || fail "could not read clang-tidy's logs"
read -r _ tidy_findings tidy_failures <<<"$(tail -n 1 <<<"$tidy_report")"
tidy_status=0
{ [ "$tidy_findings" -gt 0 ] || [ "$tidy_failures" -gt 0 ] || grep -qvx 0 "$work"/tidy-*.status; } &&
  tidy_status=1

if [ "$format_status" -ne 0 ]; then
  echo "== clang-format: these lines are not formatted as .clang-format says (clang-format -i FILE)"
  cat "$work/format"
fi
if [ "$tidy_status" -ne 0 ]; then
  echo "== clang-tidy: $tidy_findings finding(s), $tidy_failures run(s) that failed otherwise; fix each finding or,"
  echo "   where the code is right, suppress it in place: // NOLINT(check-name): reason"
  sed '$d' <<<"$tidy_report"
fi

verdict() { [ "$1" -eq 0 ] && echo clean || echo FAILED; }
echo "lint: clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -n 1) over ${#sources[@]} tracked files: $(verdict "$format_status") in ${format_time} s"
echo "lint: clang-tidy $(clang-tidy --version | grep -o '[0-9][0-9.]*' | head -n 1) over ${#product_sources[@]} product files x ${presets[*]} ($jobs at once): $(verdict "$tidy_status") in ${tidy_time} s"
echo "lint: $([ "$format_status" -eq 0 ] && [ "$tidy_status" -eq 0 ] && echo passed || echo FAILED) in $(seconds_since "$began") s"
[ "$format_status" -eq 0 ] && [ "$tidy_status" -eq 0 ]
