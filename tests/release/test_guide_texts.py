#!/usr/bin/python3
"""The operator's guides carry every text the program can put in front of the operator.

The guides are those the operator's packages ship beside Orvane.exe (dist-package.py's
OPERATOR_GUIDES, README.txt and INSTALL.txt), made as `make dist` makes them, and a text
counts as carried when any of them carries it.

The texts are read from the program's own code, not listed here: every string literal in
window/StatusTexts.h (the status line), and every other string literal of the program's
sources that holds two words, with adjacent literals read as the one text they make. A
message put together from parts (a path, the system's reason, a bitness) is carried when
each of its literal parts is, and a text of two lines when each line is. So a message
added to the code, in any file of the program, fails this test until a guide says what it
means and what to do.

A few literals of two words are not shown to anyone; they are named in NOT_SHOWN with
the reason, and one that the code no longer holds fails the test too.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGE = os.path.join(ROOT, "scripts", "dist-package.py")
# The folders whose code goes into Orvane.exe.
PROGRAM = ("app", "calibration", "device", "window", "winapi")
STATUS_TEXTS = os.path.join("window", "StatusTexts.h")

# (file, literal as the code spells it): why the operator never reads it.
NOT_SHOWN = {
    ("window/Unit1.cpp", "MS Sans Serif"): "the font's face name",
    ("window/win/KeyboardLayout.cpp", "SYSTEM\\\\CurrentControlSet\\\\Control\\\\Keyboard Layouts"): "a registry key",
    ("window/win/KeyboardLayout.cpp", "Layout Id"): "a registry value's name",
    ("window/win/KeyboardLayout.cpp", "Layout Text"): "a registry value's name",
    # WriteFileReplacing: only the simulated tablet's state file is replaced; a report never is.
    ("winapi/FileReplace.cpp", " The earlier file, moved aside to "): "said only when a file is replaced",
    ("winapi/FileReplace.cpp", ", could not be kept: it goes when its last reader closes it."):
        "said only when a file is replaced",
    ("winapi/FileReplace.cpp", " The earlier file could not be put back; it is now "):
        "said only when a file is replaced",
}

# One token at a time: comments and preprocessor lines are skipped, string literals kept
# (raw ones too), anything else ends a run of adjacent literals.
TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<preprocessor>^[ \t]*\#(?:[^\n\\]|\\.)*)
  | (?:u8|[uUL])?R"(?P<delimiter>[^(\s]*)\((?P<raw>.*?)\)(?P=delimiter)"
  | (?:u8|[uUL])?"(?P<literal>(?:[^"\\\n]|\\.)*)"
  | '(?:[^'\\\n]|\\.)+'
  | (?P<space>\s+)
  | [^"'/\s\#]+|.
""", re.S | re.M | re.X)


def literals(code):
    """Each string literal of C++ code, adjacent ones joined, as the code spells it."""
    found, run = [], None
    for token in TOKEN.finditer(code):
        text = token.group("literal") if token.group("literal") is not None else token.group("raw")
        if text is not None:
            run = (run or "") + text
        elif token.group("space") is None and token.group("comment") is None:
            if run is not None:
                found.append(run)
            run = None
    if run is not None:
        found.append(run)
    return found


def shown(literal):
    """A literal's lines as the operator reads them: escapes decoded, runs of blanks as one blank."""
    lines = re.split(r"\\[rn]", literal)
    lines = [re.sub(r"\\([\\\"'t])", lambda m: " " if m.group(1) == "t" else m.group(1), line) for line in lines]
    return [re.sub(r"\s+", " ", line).strip() for line in lines if line.strip()]


def program_texts(root):
    """(file, literal) for every text of the program's code, by the rule above."""
    texts = []
    for folder in PROGRAM:
        for directory, subfolders, files in os.walk(os.path.join(root, folder)):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as source:
                    for literal in literals(source.read()):
                        if relative == STATUS_TEXTS.replace(os.sep, "/") or re.search(r"[A-Za-z]+ +[A-Za-z]", literal):
                            texts.append((relative, literal))
    return texts


def render_guides():
    """{name: text} of each operator's guide, as dist-package.py fills them for a package."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, PACKAGE, "guides", folder,
                        "VERSION=9.8.7.6", "SUPPORT_EMAIL=help@example.net", "ARCH=x64", "BITS=64"], check=True)
        guides = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding="ascii") as guide:
                guides[name] = guide.read()
        return guides


def installed_guides():
    """The names of the texts the installer puts beside Orvane.exe, other than the licences."""
    with open(os.path.join(ROOT, "app", "OrvaneTool.wxs"), encoding="utf-8") as source:
        names = re.findall(r'<File\b[^>]*\bName="([^"]+\.txt)"', source.read())
    return sorted(set(names) - {"LICENSE.txt", "THIRD-PARTY-NOTICES.txt"})


def not_carried(root, guides):
    """The program's texts that none of the guides carries, and NOT_SHOWN entries the code no longer holds."""
    flow = " ".join(re.sub(r"\s+", " ", text) for text in guides.values())
    texts = program_texts(root)
    missing = [(where, literal) for where, literal in texts
               if (where, literal) not in NOT_SHOWN and any(line not in flow for line in shown(literal))]
    stale = [key for key in NOT_SHOWN if key not in texts]
    return missing, stale


class GuideCarriesEveryText(unittest.TestCase):
    maxDiff = None

    def test_every_status_and_error_text_of_the_program(self):
        texts = program_texts(ROOT)
        # The rule must still find what it is for: the status line, the error boxes, the log.
        for expected in ("Searching Device...", "Out of memory. The step was stopped.",
                         "The window's timer could not be started: ", " Block verify ok"):
            with self.subTest(found=expected):
                self.assertIn(expected, [literal for _, literal in texts], "the rule no longer finds this text")
        guides = render_guides()
        self.assertEqual(sorted(guides), installed_guides(), "the guides read are not the ones the installer ships")
        missing, stale = not_carried(ROOT, guides)
        self.assertEqual(missing, [], "texts of the program that no operator's guide carries (file, literal)")
        self.assertEqual(stale, [], "NOT_SHOWN names literals the code no longer holds")

    def test_catches_a_text_added_without_an_entry_and_an_entry_removed(self):
        with tempfile.TemporaryDirectory() as folder:
            for part in PROGRAM:
                shutil.copytree(os.path.join(ROOT, part), os.path.join(folder, part))
            with open(os.path.join(folder, "window", "TabletCycle.cpp"), "a", encoding="utf-8") as source:
                source.write('\n// "A comment is no text."\nconst char* kNew = "The tablet " /* split */\n'
                             '    "overheated. Let it cool.";\n')
            with open(os.path.join(folder, "device", "Planted.h"), "w", encoding="utf-8") as source:
                source.write('#include "window/StatusTexts.h"\nconst wchar_t kBox[] = LR"(Cable "cut" at the plug.)";\n')
            with open(os.path.join(folder, STATUS_TEXTS), "a", encoding="utf-8") as source:
                source.write('inline constexpr char kOneWord[] = "Cooling";\n')
            guides = render_guides()
            before, _ = not_carried(ROOT, guides)
            missing, stale = not_carried(folder, guides)
            missing = [text for text in missing if text not in before]
            self.assertEqual(missing, [("device/Planted.h", 'Cable "cut" at the plug.'),
                                       ("window/StatusTexts.h", "Cooling"),
                                       ("window/TabletCycle.cpp", "The tablet overheated. Let it cool.")])
            self.assertEqual(stale, [])

            # A text taken out of whichever guide carries it, the other guides left whole.
            for where, entry, cut in (
                    ("window/TabletCycle.cpp", "Out of memory. The step was stopped.", "Out of memory."),
                    ("app/main.cpp", "The window of Orvane Tool could not be created.", "The window failed.")):
                with self.subTest(entry):
                    carrying = [name for name, text in guides.items() if entry in text]
                    self.assertEqual(len(carrying), 1, f"the guides that carry it: {carrying}")
                    cut_guides = dict(guides, **{carrying[0]: guides[carrying[0]].replace(entry, cut)})
                    missing, _ = not_carried(folder, cut_guides)
                    self.assertIn((where, entry), missing, f"a text taken out of {carrying[0]} went unnoticed")

            with open(os.path.join(folder, "window", "Unit1.cpp"), encoding="utf-8") as source:
                code = source.read()
            with open(os.path.join(folder, "window", "Unit1.cpp"), "w", encoding="utf-8") as source:
                source.write(code.replace('L"MS Sans Serif"', 'L"Tahoma"'))
            _, stale = not_carried(folder, guides)
            self.assertEqual(stale, [("window/Unit1.cpp", "MS Sans Serif")], "a stale NOT_SHOWN entry went unnoticed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
