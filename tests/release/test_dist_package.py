#!/usr/bin/python3
"""The operator's guides and the zips that `make dist` builds with scripts/dist-package.py.

The guide must quote, byte for byte, the texts the operator sees: the status texts and
the save error as the program's code spells them, and the system's loader messages.
"""

import os
import re
import subprocess
import tempfile
import unittest
import zipfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGE = os.path.join(ROOT, "scripts", "dist-package.py")
ADDRESS = "tablet-support@service.example.net"
VERSION = "9.8.7.6"


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as source:
        return source.read()


def c_string(literal):
    return literal.replace('\\"', '"').replace("\\r", "\r")


def status_texts():
    """Every status text the window shows, split at the CR that starts a second line."""
    texts = [c_string(m) for m in re.findall(r'constexpr char k\w+\[\] =\s*"((?:[^"\\]|\\.)*)"',
                                             read("window", "StatusTexts.h"))]
    return [line for text in texts for line in text.split("\r")]


def flowing(text):
    """Text with line breaks and runs of blanks read as one blank, as a reader sees it."""
    return re.sub(r"\s+", " ", text)


def render_operator_guides(arch, bits):
    """{name: bytes} of each guide the operator's packages ship, as dist-package.py makes them."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([PACKAGE, "guides", folder, f"VERSION={VERSION}", f"SUPPORT_EMAIL={ADDRESS}", f"ARCH={arch}",
                        f"BITS={bits}"], check=True)
        guides = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as result:
                guides[name] = result.read()
        return guides


def render(template, arch="x64", bits="64", folder_of_template="app"):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "README.txt")
        subprocess.run([PACKAGE, "guide", os.path.join(ROOT, folder_of_template, template), out, f"VERSION={VERSION}",
                        f"SUPPORT_EMAIL={ADDRESS}", f"ARCH={arch}", f"BITS={bits}"], check=True)
        with open(out, "rb") as result:
            return result.read()


class OperatorGuide(unittest.TestCase):
    def assertInGuide(self, expected, guide, why="missing from the guide"):
        # Only the missing text: the whole guide in the message would bury it.
        if expected not in guide:
            self.fail(f"{why}: {expected!r}")

    # README.txt and INSTALL.txt, read as one: a text counts as in the guide when either has it.
    @classmethod
    def setUpClass(cls):
        cls.raws = render_operator_guides("x86", "32")
        cls.text = "\r\n".join(raw.decode("ascii") for raw in cls.raws.values())
        cls.flow = flowing(cls.text)

    def test_is_plain_ascii_with_cr_lf_after_every_line(self):
        self.assertEqual(sorted(self.raws), ["INSTALL.txt", "README.txt"])
        for name, raw in self.raws.items():
            with self.subTest(name):
                self.assertTrue(all(byte < 0x80 for byte in raw), "a byte above 0x7F")
                self.assertTrue(raw.endswith(b"\r\n"), "last line has no CR LF")
                bare_lf = len(re.findall(rb"(?<!\r)\n", raw))
                bare_cr = len(re.findall(rb"\r(?!\n)", raw))
                self.assertEqual((bare_lf, bare_cr), (0, 0), "got (bare LF, bare CR) against expected (0, 0)")

    def test_names_its_package_version_and_support_address(self):
        for expected in (f"OrvaneTool-{VERSION}-x86.msi", f"OrvaneTool-{VERSION}-x64.msi",
                         f"OrvaneTool-{VERSION}-x86.zip", f"OrvaneTool-{VERSION}-x64.zip", ADDRESS,
                         f"({VERSION}, x86)", "32-bit package"):
            with self.subTest(expected):
                self.assertInGuide(expected, self.text)
        self.assertNotRegex(self.text, r"@[A-Z_]+@", "a placeholder was left unfilled")

    def test_quotes_every_status_text_as_the_window_shows_it(self):
        texts = status_texts()
        self.assertGreaterEqual(len(texts), 13, f"found only {texts} in the window's code")
        for text in texts:
            with self.subTest(text):
                self.assertInGuide(f'"{text}"', self.text, "the guide does not quote this status text exactly")

    def test_quotes_the_messages_of_troubleshooting(self):
        report = read("calibration", "win", "ReportFile.cpp")
        save_error = re.search(r'L"(Cannot create file \\")" \+ path \+ L"(\\". )"', report)
        self.assertIsNotNone(save_error, "the save error's wording moved in ReportFile.cpp")
        caption = re.search(r'MessageBoxW\([^;]*?L"([^"]+)"', read("window", "win", "ErrorBox.cpp"))
        self.assertIsNotNone(caption, "the error box's caption moved in ErrorBox.cpp")
        expected = [
            f'An error box titled "{caption.group(1)}"',
            c_string(save_error.group(1)) + "C:\\Program Files\\Orvane Tool\\TabRead2024030509_07_05.txt" + c_string(save_error.group(2)),
            '"No Device found!" while the tablet is plugged in',
        ]
        for text in expected:
            with self.subTest(text):
                self.assertInGuide(flowing(text), self.flow)

    def test_quotes_the_library_load_errors_as_the_program_spells_them(self):
        # Adjacent C++ string literals read as the one text they make.
        source = flowing(re.sub(r'"\s*"', "", read("device", "LibraryImage.cpp")))
        cases = [
            ("The tablet maker's library Quandel.dll was not found. Orvane Tool loads it only from its own folder, "
             "here:", ["The tablet maker's library Quandel.dll was not found. Orvane Tool loads it only from its own "
                       "folder, here:"]),
            # Put together from the bitness names and the sentence around them.
            ("is a 32-bit (x86) library, but this Orvane.exe is the 64-bit (x64) build.",
             ['"32-bit (x86)"', '"64-bit (x64)"', '"is a " + BitsOf(library) + " library, but this Orvane.exe is the "',
              '" build.']),
            ("is not a Windows library: it is damaged, cut short or another kind of file.",
             ["is not a Windows library: it is damaged, cut short or another kind of file."]),
            ("does not provide the function", ["does not provide the function "]),
            ("A library that Quandel.dll needs is missing.", ["A library that Quandel.dll needs is missing."]),
        ]
        for text, fragments in cases:
            with self.subTest(text):
                for fragment in fragments:
                    self.assertIn(fragment, source, "the program no longer says this")
                self.assertInGuide(flowing(text), self.flow)

    def test_explains_bitness_folder_prompt_and_reports(self):
        for text in ("PE  L", "PE  d", "14C", "8664", "beside Orvane.exe", "only administrators",
                     "C:\\Program Files\\Orvane Tool", "C:\\Program Files (x86)\\Orvane Tool",
                     'QUANDELDLL="C:\\Maker\\Quandel.dll"', "Apps & features", "Quandel.dll and the reports stay",
                     "Publisher: Unknown", "Verified publisher:", "TabRead2024030509_07_05.txt",
                     "Data Saved in file:", "Get-FileHash"):
            with self.subTest(text):
                self.assertInGuide(text, self.text)


    def test_quotes_the_installers_messages(self):
        # The installer's own texts, as the package source and its build script spell them.
        downgrade = re.search(r'<Condition Message="([^"]+)">NOT ORVANE_NEWER_FOUND<', read("app", "OrvaneTool.wxs"))
        self.assertIsNotNone(downgrade, "the downgrade message moved in OrvaneTool.wxs")
        missing = re.search(r"'(Quandel.dll was not found at .*?Nothing was installed.)'",
                            read("scripts", "dist-package.py").replace('"\n    "', ""), re.S)
        self.assertIsNotNone(missing, "the QUANDELDLL message moved in dist-package.py")
        expected = [
            downgrade.group(1).replace("$(var.Version)", VERSION).replace("&amp;", "&"),
            missing.group(1).replace('\\"', '"').replace("\\\\", "\\").replace("[QUANDELDLL]", "C:\\Maker\\Quandel.dll"),
        ]
        for text in expected:
            with self.subTest(text):
                self.assertInGuide(flowing(text), self.flow)


class SimulatorGuide(unittest.TestCase):
    def test_says_it_is_not_for_real_tablets_and_lists_its_files(self):
        text = render("README-simulator.txt.in").decode("ascii")
        for expected in ("NOT FOR USE WITH A REAL TABLET", "quandelsim.exe", "Quandel.dll", ADDRESS,
                         f"OrvaneTool-{VERSION}-x64.zip"):
            with self.subTest(expected):
                self.assertIn(expected, text)


class RecorderGuide(unittest.TestCase):
    def test_says_how_to_put_it_in_and_take_it_out_what_it_records_and_where(self):
        raw = render("README.txt.in", "x86", "32", folder_of_template="recorder")
        self.assertTrue(all(byte < 0x80 for byte in raw), "a byte above 0x7F")
        self.assertEqual(len(re.findall(rb"(?<!\r)\n", raw)), 0, "a line without CR LF")
        text = raw.decode("ascii")
        self.assertNotRegex(text, r"@[A-Z_]+@", "a placeholder was left unfilled")
        for expected in (f"OrvaneTool-{VERSION}-recorder-x86.zip", "(x86, 32-bit)", ADDRESS,
                         "What a recording contains", "Which recorder to take", "Checking the package",
                         "Putting the recorder in place", "Where it lands", "When no recording appears",
                         "Taking the recorder out again", "How to send it", "Quandel.maker.dll", "SHA256SUMS",
                         "names no user, no computer and no folder",
                         "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"):
            with self.subTest(expected):
                self.assertIn(expected, text)
        # The names it gives are the ones the recorder uses.
        recorder = read("recorder", "win", "Recorder.cpp")
        for name in ('L"Quandel.maker.dll"', 'L"QuandelSession-"', 'L".jsonl"', 'L" ("'):
            with self.subTest(name):
                self.assertIn(name, recorder)
        self.assertIn("QuandelSession-YYYYMMDDhhmmss.jsonl", text)
        self.assertIn('"... (2).jsonl"', text)


class GuideRenderer(unittest.TestCase):
    def test_refuses_bad_templates(self):
        cases = [
            ("a placeholder with no value", "Support: @SUPPORT_EMAIL@ @MISSING@\n", "needs a value for MISSING"),
            ("a character outside ASCII", "Caf\u00e9 @SUPPORT_EMAIL@\n", "ascii"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, content, message in cases:
                with self.subTest(name):
                    template = os.path.join(folder, "t.in")
                    with open(template, "w", encoding="utf-8") as target:
                        target.write(content)
                    run = subprocess.run([PACKAGE, "guide", template, os.path.join(folder, "out.txt"),
                                          f"SUPPORT_EMAIL={ADDRESS}"], capture_output=True, text=True)
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn(message, run.stderr)


class Zips(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.files = {}
        for name, content in (("b.exe", b"MZ" + bytes(range(256)) * 40), ("a.txt", b"guide\r\n")):
            path = os.path.join(self.folder.name, name)
            with open(path, "wb") as target:
                target.write(content)
            self.files[name] = path

    def make(self, out, epoch, members=("b.exe", "a.txt")):
        path = os.path.join(self.folder.name, out)
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
        subprocess.run([PACKAGE, "zip", path] + [f"{m}={self.files[m]}" for m in members], check=True, env=env)
        with open(path, "rb") as result:
            return path, result.read()

    def test_same_input_same_bytes_and_the_commit_time_on_every_member(self):
        epoch = 1718000000  # 2024-06-10 06:13:20 UTC
        first_path, first = self.make("one.zip", epoch)
        os.utime(self.files["a.txt"], (0, 0))  # the files' own times must not matter
        _, second = self.make("two.zip", epoch)
        _, later = self.make("three.zip", epoch + 3600)
        self.assertEqual(first, second)
        self.assertNotEqual(first, later, "the member time does not follow SOURCE_DATE_EPOCH")
        with zipfile.ZipFile(first_path) as archive:
            got = [(i.filename, i.date_time, i.external_attr >> 16, i.extra) for i in archive.infolist()]
        expected = [(name, (2024, 6, 10, 6, 13, 20), 0o100644, b"") for name in ("b.exe", "a.txt")]
        self.assertEqual(got, expected)

    def test_refuses_a_missing_time(self):
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        run = subprocess.run([PACKAGE, "zip", os.path.join(self.folder.name, "x.zip"), f"a.txt={self.files['a.txt']}"],
                             capture_output=True, text=True, env=env)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("SOURCE_DATE_EPOCH", run.stderr)

    def test_sums_are_read_by_sha256sum(self):
        self.make("one.zip", 1718000000)
        self.make("two.zip", 1718000000, members=("a.txt",))
        subprocess.run([PACKAGE, "sums", self.folder.name, "one.zip", "two.zip"], check=True)
        run = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.folder.name, capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (0, "one.zip: OK\ntwo.zip: OK\n"), run.stderr)
        with open(os.path.join(self.folder.name, "two.zip"), "ab") as target:
            target.write(b"\0")
        run = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.folder.name, capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0, "a changed zip still checks")


class InstallerPackages(unittest.TestCase):
    """The .msi that dist-package.py builds with wixl: the same bytes from the same input."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def payload(self, where, exe=b"MZ" + bytes(range(256)) * 40):
        folder = os.path.join(self.folder.name, where)
        os.makedirs(folder, exist_ok=True)
        files = {"EXE": ("Orvane.exe", exe), "GUIDE": ("README.txt", b"guide\r\n"),
                 "INSTALL": ("INSTALL.txt", b"setting up\r\n"), "LICENCE": ("LICENSE.txt", b"licence\r\n"),
                 "NOTICES": ("THIRD-PARTY-NOTICES.txt", b"notices\r\n")}
        for key, (name, content) in files.items():
            with open(os.path.join(folder, name), "wb") as target:
                target.write(content)
        return [f"{key}={os.path.join(folder, name)}" for key, (name, _) in files.items()]

    def build(self, out, payload, epoch=1718000000, arch="x64", version=VERSION, address=ADDRESS, check=True):
        path = os.path.join(self.folder.name, out)
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ="UTC")
        run = subprocess.run([PACKAGE, "msi", path, f"ARCH={arch}", f"VERSION={version}", f"SUPPORT_EMAIL={address}",
                              f"ICON={os.path.join(ROOT, 'app', 'Orvane.ico')}"] + payload,
                             capture_output=True, text=True, env=env)
        if check:
            self.assertEqual(run.returncode, 0, run.stderr)
        return path, run

    def summary(self, path):
        out = subprocess.run(["msiinfo", "suminfo", path], capture_output=True, text=True, check=True,
                             env=dict(os.environ, TZ="UTC")).stdout
        return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)

    def property(self, path, name):
        out = subprocess.run(["msiinfo", "export", path, "Property"], capture_output=True, text=True, check=True).stdout
        return dict(line.split("\t", 1) for line in out.splitlines()[3:])[name]

    def product_code(self, path):
        return self.property(path, "ProductCode")

    def bytes_of(self, path):
        with open(path, "rb") as source:
            return source.read()

    def test_same_input_in_other_folders_at_other_times_gives_the_same_bytes(self):
        first, _ = self.build("one.msi", self.payload("a"))
        payload = self.payload("second/folder/deeper")
        # Their times must not matter.
        for name in ("Orvane.exe", "README.txt", "INSTALL.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"):
            os.utime(os.path.join(self.folder.name, "second/folder/deeper", name), (0, 0))
        second, _ = self.build("two.msi", payload)
        later, _ = self.build("three.msi", payload, epoch=1718000000 + 3600)
        self.assertEqual(self.bytes_of(first), self.bytes_of(second))
        self.assertNotEqual(self.bytes_of(first), self.bytes_of(later), "the package does not follow SOURCE_DATE_EPOCH")
        info = self.summary(first)
        got = (info.get("Created"), info.get("Last saved"), info.get("Template"))
        self.assertEqual(got, ("Mon Jun 10 06:13:20 2024", "Mon Jun 10 06:13:20 2024", "x64;1033"))
        self.assertEqual(self.summary(later)["Created"], "Mon Jun 10 07:13:20 2024")

    def test_package_and_product_codes_follow_the_contents_and_the_upgrade_code_stays(self):
        # A rebuild of one version with other contents must be another product: Windows
        # Installer answers 1638 to a second package of an installed product code, and
        # Wine installs nothing. The Upgrade table then replaces the installed one.
        base, _ = self.build("base.msi", self.payload("a"))
        again, _ = self.build("again.msi", self.payload("elsewhere"))
        changed, _ = self.build("changed.msi", self.payload("b", exe=b"MZ other"))
        address, _ = self.build("address.msi", self.payload("a"), address="other-support@service.example.net")
        newer, _ = self.build("newer.msi", self.payload("a"), version="9.8.8.0")
        x86, _ = self.build("x86.msi", self.payload("a"), arch="x86")
        packages = (("base", base), ("changed", changed), ("address", address), ("newer", newer), ("x86", x86))
        revision = {name: self.summary(path)["Revision number (UUID)"] for name, path in packages}
        self.assertEqual(len(set(revision.values())), len(packages), f"package codes {revision}")
        products = {name: self.product_code(path) for name, path in packages}
        self.assertEqual(len(set(products.values())), len(packages), f"product codes {products}")
        self.assertEqual(self.product_code(again), products["base"], "the same contents, another product code")
        for name, path in packages:
            with self.subTest(name):
                self.assertEqual(self.property(path, "UpgradeCode"), "{13AABE8D-863C-4998-8FD7-1862619CDA4B}")
        self.assertEqual(self.summary(x86)["Template"], "Intel;1033")

    def test_refuses_bad_input(self):
        payload = self.payload("a")
        cases = [
            ("an unknown bitness", dict(arch="arm64"), "ARCH must be one of"),
            ("a version Windows Installer cannot hold", dict(version="1.0.1-beta"), "VERSION must be"),
            ("a missing file", dict(payload=[item for item in payload if not item.startswith("NOTICES=")]
                                    + ["NOTICES=" + os.path.join(self.folder.name, "none.txt")]),
             "NOTICES names"),
            ("no notices", dict(payload=[item for item in payload if not item.startswith("NOTICES=")]),
             "msi needs a value for NOTICES"),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                arguments = dict(payload=payload)
                arguments.update(change)
                path, run = self.build("bad.msi", check=False, **arguments)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(path), "a refused package was written")


class AdministratorsGuide(unittest.TestCase):
    """DEPLOYING.txt, made from docs/deploying.md by scripts/markdown-text.py as make dist makes it."""

    TEXT = os.path.join(ROOT, "scripts", "markdown-text.py")

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def convert(self, source=os.path.join(ROOT, "docs", "deploying.md"), packages=(), check=True):
        out = os.path.join(self.folder.name, "DEPLOYING.txt")
        command = [self.TEXT, source, out] + (["--release", *packages] if packages else [])
        run = subprocess.run(command, capture_output=True, text=True)
        if check:
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(out, "rb") as result:
                return result.read()
        return run

    def package(self, name, address):
        builder = InstallerPackages()
        builder.folder = self.folder
        path, _ = builder.build(name, builder.payload(name + "-files"), address=address)
        return path, builder.product_code(path)

    def test_plain_ascii_with_every_command_whole_and_no_markdown_left(self):
        raw = self.convert()
        self.assertTrue(all(byte < 0x80 for byte in raw), "a byte above 0x7F")
        self.assertEqual(len(re.findall(rb"(?<!\r)\n", raw)), 0, "a line without CR LF")
        text = raw.decode("ascii")
        for left in ("```", "](", "**", "`"):
            with self.subTest(left):
                self.assertNotIn(left, text)
        markdown = read("docs", "deploying.md")
        # Every command of every block, whole on a line of its own, indented.
        for block in re.findall(r"^```\w+\n(.*?)^```$", markdown, re.M | re.S):
            for line in block.splitlines():
                with self.subTest(line):
                    self.assertIn(f"\r\n    {line}\r\n", text)
        for title in re.findall(r"^#{1,3} (.+)$", markdown, re.M):
            with self.subTest(title):
                self.assertRegex(text, rf"(?:^|\r\n){re.escape(title)}\r\n[=~-]{{{len(title)}}}\r\n")
        prose = [line for line in text.split("\r\n") if not line.startswith("    ")]
        self.assertLessEqual(max(len(line) for line in prose), 78, "a line of prose wider than 78 columns")

    def test_names_the_product_codes_and_the_support_address_of_its_release(self):
        def release(packages):  # the last section, "This release", alone
            text = self.convert(packages=packages).decode("ascii")
            self.assertIn("\r\nThis release\r\n============\r\n", text)
            return text[text.rindex("\r\nThis release\r\n"):]

        placeholder, code = self.package("placeholder.msi", "help@orvane.test")
        section = release([placeholder])
        self.assertIn(f"    placeholder.msi\r\n        version       {VERSION}\r\n        product code  {code}\r\n",
                      section)
        self.assertIn("a placeholder that receives no", section)
        real, real_code = self.package("real.msi", "tablets@orvane-customer.com")
        section = release([real])
        self.assertIn(f"product code  {real_code}", section)
        self.assertIn("tablets@orvane-customer.com", section)
        self.assertNotIn("placeholder", section)

    def test_refuses_what_it_cannot_convert(self):
        cases = [
            ("a character with no ASCII form", "# Title\n\nCaf\u00e9\n", "no plain ASCII form"),
            ("a quotation", "# Title\n\n> quoted\n", "does not know"),
            ("a code block that never ends", "# Title\n\n```bat\nrem x\n", "never ends"),
            ("a table without its separator", "| a | b |\n| c | d |\n", "separator"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                source = os.path.join(self.folder.name, "in.md")
                with open(source, "w", encoding="utf-8") as target:
                    target.write(content)
                run = self.convert(source, check=False)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.folder.name, "DEPLOYING.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
