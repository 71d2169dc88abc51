#!/usr/bin/python3
"""Every repository path, make target, script and test that a document names in backticks
exists: README.md, docs/*.md, simtablet/README.md and the guides (app/*.txt.in,
recorder/*.txt.in, tests/kit/*.txt.in).

What a name in backticks is, is told by its form alone:

- a repository path: a name with "/" whose first part is a top-level file or folder of
  the repository (`window/TabletCycle.cpp`, `tests/kit/`, `.ci/run`). It must be a file
  that git tracks, or a folder holding one. A part in capitals or in <...> is a
  placeholder (`tests/fuzz/corpus/NAME/`): the path is checked up to it. `*` matches as
  in a shell. So what a build or a package holds (`build/win64/bin/`, `bin/recorder/`,
  `dist/`), Windows paths (`C:\\...`, `%LOCALAPPDATA%\\...`) and paths of the host
  (`/var/cache/...`) are no repository paths: no tracked top-level folder has their
  first part;
- a script or source file named without its folder: one word ending in .sh, .py, .cpp,
  .h, .cmake, .wxs or .md, a tracked file of that name in any folder;
- a setting of the project's own, ORVANE_... or QUANDEL_... (with its value, if given),
  a whole word in a tracked file that is not a document;
- a command, inline or a line of a fenced block (its comment dropped): `make T ...`, each T
  a target of the Makefile; a program given as a repository path, that path; `ctest`,
  its --preset a test preset, and its -R pattern the name of at least one test of the
  tree that the preset or --test-dir names; a --gtest_filter, its suites;
- a test: `name: Suite.Case` (the fault matrix's form), name a test and Suite.Case a
  GoogleTest case; a lower-case name with "_" ending in _x64 or _x86 (and a shard,
  _1of6), a test of the trees; one with "*" or a placeholder in capitals
  (`fuzz_regression_NAME`), the pattern of at least one test; any other lower-case
  name with "_" names a test (as given to add_test, before the trees add _x64 or _x86
  and a shard), a make target, or something the code defines: it must occur as a whole
  word in a tracked file that is not a document (a CMake target or function, a field
  of the recording format);
- a GoogleTest case: `Suite.Case`, with the instantiation's prefix and the parameter's
  suffix if any (`Answers/DetectDeviceTest.Search/Zero`): TEST, TEST_F or TEST_P(Suite,
  Case) in a tracked source; `*` for the case checks the suite alone.

Anything else (a Windows API name, a file inside a package, an option) is not checked.

The tests are those CTest lists (`ctest -N`) in the native, win64, win32 and release-checks
trees, not read from the CMake sources: the trees compose the names (a bitness, a shard),
and make test configures all four before the release checks start, so on a fresh clone
they are there; a tree that is not is an error, never a pass.

  test_document_names.py NATIVE_TREE X64_TREE X86_TREE RELEASE_CHECKS_TREE
  test_document_names.py --catches-faults NATIVE_TREE X64_TREE X86_TREE RELEASE_CHECKS_TREE
"""

import fnmatch
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
# Its planted names are no names of the code.
OWN_FILE = os.path.join(ROOT, "tests", "release", os.path.basename(__file__))
TREES = dict(zip(("native", "win64", "win32", "release-checks"), sys.argv[-4:] if len(sys.argv) >= 5 else []))

SCRIPT = re.compile(r"[\w.+*-]+\.(?:sh|py|cpp|h|cmake|wxs|md)")
SETTING = re.compile(r"((?:ORVANE|QUANDEL)_[A-Z0-9_]+)(?:=.*)?")
IDENTIFIER = re.compile(r"[a-z][a-z0-9]*(?:_(?:[a-z0-9]+|[A-Z]+|\*))+\*?")
ARCH_NAME = re.compile(r"_x(?:64|86)(?:_\d+of\d+)?$")
GTEST_CASE = re.compile(r"(?:[A-Z]\w*/)?([A-Z]\w*)\.([A-Z]\w*|\*)(?:/[\w*]+)?")
MATRIX = re.compile(r"([a-z][a-z0-9_]*): ((?:[A-Z]\w*/)?[A-Z]\w*\.[A-Z*].*)")
PLACEHOLDER = re.compile(r"<[^>]*>|[A-Z][A-Z0-9_]*(?:\.\.\.)?")


def documents(root):
    found = [os.path.join(root, "README.md"), os.path.join(root, "simtablet", "README.md")]
    found += sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    for folder in ("app", "recorder", os.path.join("tests", "kit")):
        found += sorted(glob.glob(os.path.join(root, folder, "*.txt.in")))
    return [path for path in found if os.path.isfile(path)]


def spans_and_commands(text):
    """(line, span) for each `span` outside fenced blocks, and (line, command) for each
    line of a fenced block. A span may run over a line break, as Markdown allows."""
    spans, commands = [], []
    paragraph, start, fenced = [], 0, False

    def flush():
        joined = "\n".join(paragraph)
        for match in re.finditer(r"(`+)(?!`)(.+?)(?<!`)\1(?!`)", joined, re.S):
            line = start + joined.count("\n", 0, match.start())
            spans.append((line, " ".join(match.group(2).replace("\\|", "|").split())))
        paragraph.clear()

    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            flush()
            fenced = not fenced
            continue
        if fenced:
            command = line.split("#", 1)[0].strip()
            if command:
                commands.append((number, command))
        elif line.strip():
            if not paragraph:
                start = number
            paragraph.append(line)
        else:
            flush()
    flush()
    return spans, commands


class Tree:
    """What the names are checked against: the repository's tracked files, the Makefile's
    targets, the test presets, the trees' tests, the GoogleTest cases and the words of the
    code."""

    def __init__(self, root, trees, own_file=None):
        self.root = root
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, text=True)
        if listed.returncode != 0 or not listed.stdout:
            raise RuntimeError(f"git ls-files found no tracked file in {root}: {listed.stderr.strip()}")
        self.files = set(listed.stdout.rstrip("\0").split("\0"))
        self.folders = {os.path.dirname(path) for path in self.files}
        for folder in list(self.folders):
            while folder:
                folder = os.path.dirname(folder)
                self.folders.add(folder)
        self.top = {path.split("/", 1)[0] for path in self.files}
        self.base_names = {os.path.basename(path) for path in self.files}
        self.targets = self._make_targets()
        with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as presets:
            self.test_presets = {p["name"]: p["configurePreset"] for p in json.load(presets)["testPresets"]}
        self.tests = {name: self._tests(name, folder) for name, folder in trees.items()}
        self.all_tests = set().union(*self.tests.values())
        self.test_bases = self.all_tests | {ARCH_NAME.sub("", name) for name in self.all_tests}
        self.cases, self.words = set(), set()
        skip = {os.path.relpath(path, root) for path in documents(root)}
        for path in sorted(self.files - skip):
            if path.endswith(".md") or os.path.join(root, path) == own_file:
                continue
            try:
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    text = source.read()
            except (UnicodeDecodeError, FileNotFoundError, IsADirectoryError):
                continue
            self.words.update(re.findall(r"\w+", text))
            self.cases.update(re.findall(r"^\s*TEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", text, re.M))
        self.suites = {suite for suite, _ in self.cases}

    def _make_targets(self):
        targets = set()
        with open(os.path.join(self.root, "Makefile"), encoding="utf-8") as makefile:
            for line in makefile:
                rule = re.match(r"([^\s:#=][^:=]*?)\s*:(?!=)", line)
                if rule:
                    targets.update(name for name in rule.group(1).split() if not name.startswith("."))
        if not targets:
            raise RuntimeError("the Makefile holds no rule")
        return targets

    @staticmethod
    def _tests(name, folder):
        if not os.path.isfile(os.path.join(folder, "CTestTestfile.cmake")):
            raise RuntimeError(f"the {name} tree {folder} is not configured (make test configures it first)")
        listed = subprocess.run(["ctest", "--test-dir", folder, "-N"], capture_output=True, text=True)
        names = re.findall(r"^\s*Test\s+#\d+: (\S+)", listed.stdout, re.M)
        if listed.returncode != 0 or not names:
            raise RuntimeError(f"ctest -N lists no test in the {name} tree {folder}: {listed.stderr.strip()}")
        return set(names)

    # Each check answers why the name is wrong, or None.

    def path(self, name):
        parts = name.rstrip("/").split("/")
        checked = []
        for part in parts:
            if PLACEHOLDER.fullmatch(part):
                break
            checked.append(part)
        pattern = "/".join(checked)
        if "*" in pattern:
            if any(fnmatch.fnmatchcase(p, pattern) for p in self.files | self.folders):
                return None
        elif pattern in self.files or pattern in self.folders:
            return None
        return "no tracked file or folder " + pattern

    def script(self, name):
        if any(fnmatch.fnmatchcase(base, name) for base in self.base_names):
            return None
        return "no tracked file of that name"

    def test(self, name):
        if "*" in name or re.search(r"_[A-Z]+$", name):
            pattern = re.sub(r"_[A-Z]+$", "_*", name)
            matched = any(fnmatch.fnmatchcase(t, pattern) for t in self.all_tests)
            return None if matched else "no test matches " + pattern
        if ARCH_NAME.search(name):
            return None if name in self.all_tests else "no such test in the trees"
        if name in self.test_bases or name in self.targets or name in self.words:
            return None
        return "no such test, make target or name in the code"

    def gtest(self, suite, case):
        if case == "*":
            return None if suite in self.suites else "no GoogleTest suite " + suite
        return None if (suite, case) in self.cases else f"no GoogleTest case {suite}.{case}"

    def command(self, text):
        """The faults of a command line."""
        faults = []
        try:
            words = shlex.split(text)
        except ValueError:
            words = text.split()
        simple = []
        for word in words + [";"]:
            if word not in (";", "&&", "||", "|"):
                simple.append(word)
                continue
            while simple and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", simple[0]):
                setting = SETTING.fullmatch(simple.pop(0))
                if setting and setting.group(1) not in self.words:
                    faults.append(("setting", setting.group(1), "not a name in the code"))
            if simple:
                faults += self._simple_command(simple)
            simple = []
        return faults

    def _simple_command(self, words):
        faults = []
        program = words[0]
        if program == "make":
            for target in words[1:]:
                if not target.startswith("-") and "=" not in target and target not in self.targets:
                    faults.append(("make target", target, "not a target of the Makefile"))
        elif "/" in program and program.split("/", 1)[0] in self.top:
            why = self.path(program)
            if why:
                faults.append(("path", program, why))
        elif SCRIPT.fullmatch(program):
            why = self.script(program)
            if why:
                faults.append(("file", program, why))
        if "ctest" in words:
            faults += self._ctest(words[words.index("ctest") + 1:])
        for word in words:
            if word.startswith("--gtest_filter="):
                for pattern in word.split("=", 1)[1].split("-", 1)[0].split(":"):
                    case = GTEST_CASE.fullmatch(pattern)
                    if case and self.gtest(case.group(1), "*"):
                        faults.append(("GoogleTest suite", pattern, self.gtest(case.group(1), "*")))
        return faults

    def _ctest(self, words):
        faults, tree, patterns = [], None, []
        for option, value in zip(words, words[1:] + [""]):
            if option == "--preset":
                if value not in self.test_presets:
                    faults.append(("test preset", value, "not a test preset of CMakePresets.json"))
                else:
                    tree = self.test_presets[value]
            elif option == "--test-dir":
                tree = os.path.basename(value.rstrip("/"))
            elif option == "-R":
                patterns.append(value)
        tests = self.tests.get(tree, self.all_tests)
        for pattern in patterns:
            if not any(re.search(pattern, name) for name in tests):
                faults.append(("test", pattern, f"matches no test of the {tree or 'any'} tree"))
        return faults

    def span(self, span):
        """The faults of one name in backticks."""
        matrix = MATRIX.fullmatch(span)
        if matrix:
            faults = []
            if matrix.group(1) not in self.test_bases:
                faults.append(("test", matrix.group(1), "no such test in the trees"))
            case = GTEST_CASE.fullmatch(matrix.group(2))
            if case and self.gtest(*case.groups()):
                faults.append(("GoogleTest case", matrix.group(2), self.gtest(*case.groups())))
            return faults
        if " " in span:
            return self.command(span)
        call = re.fullmatch(r"([a-z]\w*)\(.*", span)
        if call:
            return [] if call.group(1) in self.words else [("name", call.group(1), "not a name in the code")]
        if "/" in span and span.split("/", 1)[0] in self.top:
            why = self.path(span)
            return [("path", span, why)] if why else []
        if SCRIPT.fullmatch(span):
            why = self.script(span)
            return [("file", span, why)] if why else []
        setting = SETTING.fullmatch(span)
        if setting:
            return [] if setting.group(1) in self.words else [("setting", setting.group(1), "not a name in the code")]
        if IDENTIFIER.fullmatch(span):
            why = self.test(span)
            return [("test", span, why)] if why else []
        case = GTEST_CASE.fullmatch(span)
        if case and self.gtest(*case.groups()):
            return [("GoogleTest case", span, self.gtest(*case.groups()))]
        return []


def faults_in(tree, label, text):
    """(document, line, kind, name, why) for each name of the text that does not exist."""
    spans, commands = spans_and_commands(text)
    found = []
    for line, span in spans:
        found += [(label, line) + fault for fault in tree.span(span)]
    for line, command in commands:
        found += [(label, line) + fault for fault in tree.command(command)]
    return found


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


class DocumentNames(unittest.TestCase):
    longMessage = False

    def test_every_name_exists(self):
        tree = Tree(ROOT, TREES, OWN_FILE)
        found = documents(ROOT)
        self.assertIn(os.path.join(ROOT, "app", "README.txt.in"), found)
        faults = []
        for path in found:
            faults += faults_in(tree, os.path.relpath(path, ROOT), read(path))
        self.assertFalse(faults, "names in documents that the tree does not hold:\n" +
                         "\n".join(f"  {d}:{n}: {kind} `{name}`: {why}" for d, n, kind, name, why in faults))


class DocumentNamesCatchFaults(unittest.TestCase):
    """A copy of README.md with one name planted: a wrong one must be the one fault found,
    and one the rule says is no repository name must add none."""

    # (what is planted, the fault it must give or None)
    CASES = [
        ("The loop is in `window/TabletCycles.cpp`.", ("path", "window/TabletCycles.cpp")),
        ("Its inputs: `tests/fuzz/corpora/NAME/`.", ("path", "tests/fuzz/corpora/NAME/")),
        ("Run `scripts/tablets.sh show` to see it.", ("path", "scripts/tablets.sh")),
        ("It is `tablets.sh`.", ("file", "tablets.sh")),
        ("Then `make tests`.", ("make target", "tests")),
        ("```\nSOAK_CYCLES=20 make soaks    # a quick one\n```", ("make target", "soaks")),
        ("The check `tablet_cycles`.", ("test", "tablet_cycles")),
        ("The test `report_files_x64`.", ("test", "report_files_x64")),
        ("Each `report_file_disks_*`.", ("test", "report_file_disks_*")),
        ("One: `ctest --preset win64 -R '^report_file_x86$'`.", ("test", "^report_file_x86$")),
        ("Beside `TabletCycles.cpp`.", ("file", "TabletCycles.cpp")),
        ("With `ORVANE_HEADLES=1 make run`.", ("setting", "ORVANE_HEADLES")),
        ("`tablet_cycles: TabletCycleTest.AFlappingDetectDeviceIsFollowedCallByCall`", ("test", "tablet_cycles")),
        ("`tablet_cycle: TabletCycleTest.NoTabletIsIgnored`", ("GoogleTest case", "TabletCycleTest.NoTabletIsIgnored")),
        ("`ThroughImport.DetectDeviceAnswersAsToldOnce`", ("GoogleTest case", "ThroughImport.DetectDeviceAnswersAsToldOnce")),
        # What the rule leaves alone.
        ("In `C:\\Program Files\\Orvane Tool\\window\\Gone.txt`.", None),
        ("In `build/win64/bin/Gone.exe` and `bin/gone/`.", None),
        ("Take `OrvaneTool-<version>-x64.zip`, then `README.txt` and `Gone.dll`.", None),
        ("Under `/var/cache/gone` and `%LOCALAPPDATA%\\Gone`.", None),
        ("Each `tests/fuzz/regressions/NAME/` and `fuzz_regression_NAME`.", None),
        ("`sudo apt-get install make git`", None),
    ]

    @classmethod
    def setUpClass(cls):
        cls.tree = Tree(ROOT, TREES, OWN_FILE)
        cls.readme = read(os.path.join(ROOT, "README.md"))
        cls.before = faults_in(cls.tree, "README.md", cls.readme)

    def test_each_planted_name(self):
        for planted, expected in self.CASES:
            with self.subTest(planted=planted):
                text = self.readme + "\n" + planted + "\n"
                added = [fault[2:4] for fault in faults_in(self.tree, "README.md", text) if fault not in self.before]
                self.assertEqual(added, [expected] if expected else [])

    def test_a_tree_that_is_not_there_is_an_error(self):
        with self.assertRaisesRegex(RuntimeError, "not configured"):
            Tree(ROOT, {"native": os.path.join(ROOT, "no-such-tree")}, OWN_FILE)


if __name__ == "__main__":
    args = sys.argv[1:]
    suite = DocumentNamesCatchFaults if args[:1] == ["--catches-faults"] else DocumentNames
    if len(args) - (suite is DocumentNamesCatchFaults) != 4:
        sys.exit(__doc__.rsplit("\n\n", 1)[1])
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(suite))
    sys.exit(0 if result.wasSuccessful() else 1)
