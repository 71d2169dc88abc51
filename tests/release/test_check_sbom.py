#!/usr/bin/python3
"""scripts/check-sbom.py fails on each fault a bill of materials can have: a document the
CycloneDX schema refuses (through the format's own library), a licence expression SPDX
does not know, a component of the notices left out, a file's hash that is not the file's,
and a package that is not the one described. Without the library it says so.

A package is made from the real x64 build (Orvane.exe and the notices scripts/notices.py
writes of it), with its document from scripts/sbom.py; then the document or the package
is made wrong in one way per case, and the check must report exactly that.

  test_check_sbom.py X64_BUILD_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPTS = os.path.join(ROOT, "scripts")
BUILD = os.path.abspath(sys.argv[1]) if sys.argv[1:2] else None
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1718000000")

sys.path.insert(0, SCRIPTS)
import sbom  # noqa: E402


def run(*command, env=None):
    return subprocess.run(list(command), capture_output=True, text=True, env=env or ENV)


def failures(output):
    return re.findall(r"^  FAIL  (.+)$", output, re.M)


class CheckSbomCatchesFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
            version = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", cache.read(), re.M).group(1)
        cls.folder = tempfile.TemporaryDirectory()
        cls.name = f"OrvaneTool-{version}-x64.zip"
        made = {"README.txt": b"guide\r\n"}
        licence = os.path.join(cls.folder.name, "LICENSE.txt")
        notices = os.path.join(cls.folder.name, "THIRD-PARTY-NOTICES.txt")
        for command in ([os.path.join(SCRIPTS, "dist-package.py"), "guide", os.path.join(ROOT, "LICENSE"), licence],
                        [os.path.join(SCRIPTS, "notices.py"), "write", notices, BUILD,
                         f"Orvane.exe={BUILD}/bin/Orvane.exe"]):
            done = run(*command)
            assert done.returncode == 0, done.stderr
        for path in (licence, notices):
            with open(path, "rb") as source:
                made[os.path.basename(path)] = source.read()
        with open(os.path.join(BUILD, "bin", "Orvane.exe"), "rb") as source:
            made["Orvane.exe"] = source.read()
        cls.members = made

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def package(self, members=None):
        """A folder with the zip and the document sbom.py writes of it; members, if
        given, are packed in its stead afterwards."""
        folder = tempfile.mkdtemp(dir=self.folder.name)
        path = os.path.join(folder, self.name)
        self.zip(path, self.members)
        written = run(os.path.join(SCRIPTS, "sbom.py"), "write", folder, BUILD, BUILD, self.name)
        self.assertEqual(written.returncode, 0, written.stderr)
        if members is not None:
            self.zip(path, members)
        return path

    @staticmethod
    def zip(path, members):
        with zipfile.ZipFile(path, "w") as archive:
            for name in ("Orvane.exe", "README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"):
                if name in members:
                    # A fixed time, so that the same members make the same zip.
                    archive.writestr(zipfile.ZipInfo(name, date_time=(2024, 6, 10, 6, 13, 20)), members[name])

    def edited(self, change):
        path = self.package()
        with open(f"{path}.cdx.json", encoding="utf-8") as source:
            bom = json.load(source)
        change(bom)
        with open(f"{path}.cdx.json", "w", encoding="utf-8") as target:
            json.dump(bom, target)
        return path

    def check(self, path, env=None):
        return run(os.path.join(SCRIPTS, "check-sbom.py"), path, env=env)

    @staticmethod
    def library(bom, name):
        return next(item for item in bom["components"] if item["type"] == "library" and item["name"] == name)

    def test_a_package_as_written_passes(self):
        checked = self.check(self.package())
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(failures(checked.stdout), [])
        self.assertIn("the components of its notices: all", checked.stdout)

    def test_the_same_package_in_another_folder_has_the_same_document(self):
        documents = []
        for _ in range(2):
            with open(f"{self.package()}.cdx.json", "rb") as source:
                documents.append(source.read())
        self.assertEqual(documents[0], documents[1])

    def test_a_document_the_schema_refuses(self):
        def change(bom):
            bom["metadata"]["component"]["type"] = "program"
        checked = self.check(self.edited(change))
        self.assertEqual(checked.returncode, 1)
        found = failures(checked.stdout)
        self.assertEqual(len(found), 2, checked.stdout)
        self.assertIn("not valid against the CycloneDX 1.6 JSON schema", found[0])
        self.assertIn("/metadata/component/type", found[0])
        self.assertTrue(found[1].startswith("CycloneDX validation: got fails"), found)

    def test_a_licence_expression_spdx_does_not_know(self):
        def change(bom):
            self.library(bom, "GCC runtime libraries")["licenses"] = [
                {"expression": "GPL-3.0-or-later WITH GCC-exception-3.2"}]
        found = failures(self.check(self.edited(change)).stdout)
        self.assertEqual(len(found), 2, found)
        self.assertIn("not an SPDX licence expression: GPL-3.0-or-later WITH GCC-exception-3.2", found[0])

    def test_a_component_of_the_notices_left_out(self):
        def change(bom):
            bom["components"].remove(self.library(bom, "winpthreads"))
        found = failures(self.check(self.edited(change)).stdout)
        self.assertEqual(len(found), 1, found)
        self.assertRegex(found[0], r"the components of its notices: got missing mingw-w64-x86-64-dev \S+ as winpthreads ")

    def test_a_component_under_another_debian_version(self):
        def change(bom):
            library = self.library(bom, "mingw-w64 runtime")
            library["purl"] = library["purl"].replace("@", "@1:", 1)
        found = failures(self.check(self.edited(change)).stdout)
        self.assertEqual(len(found), 1, found)
        self.assertIn("as mingw-w64 runtime ", found[0])

    def test_a_file_hash_that_is_not_the_files(self):
        def change(bom):
            readme = next(item for item in bom["components"] if item["name"] == "README.txt")
            readme["hashes"][0]["content"] = "0" * 64
        found = failures(self.check(self.edited(change)).stdout)
        self.assertEqual(found, [f"{self.name}: the files and their SHA-256: got wrong hash of README.txt, expected "
                                 "each file of the package with its hash"])

    def test_a_file_left_out(self):
        def change(bom):
            bom["components"] = [item for item in bom["components"] if item["name"] != "LICENSE.txt"]
        found = failures(self.check(self.edited(change)).stdout)
        self.assertEqual(found, [f"{self.name}: the files and their SHA-256: got missing LICENSE.txt, expected "
                                 "each file of the package with its hash"])

    def test_a_package_changed_after_its_document(self):
        changed = dict(self.members, **{"README.txt": b"another guide\r\n"})
        found = failures(self.check(self.package(changed)).stdout)
        self.assertEqual(len(found), 2, found)
        self.assertRegex(found[0], r"^\S+: the package's SHA-256: got ")
        self.assertIn("the files and their SHA-256: got wrong hash of README.txt,", found[1])

    def test_without_the_library_it_says_so(self):
        checked = self.check(self.package(), env=dict(ENV, ORVANE_NPM_DIR=os.path.join(self.folder.name, "none")))
        self.assertEqual(checked.returncode, 2)
        self.assertIn("the CycloneDX library is not installed", checked.stderr)
        self.assertIn("scripts/ensure-deps.sh", checked.stderr)


class SpdxExpressions(unittest.TestCase):
    def test_debian_names_become_spdx_identifiers_each_once(self):
        self.assertEqual(sbom.spdx_expression(["expat", "BSD-2-clause-NetBSD and ISC", "expat", "BSD-C3"], "copyright"),
                         "MIT AND BSD-2-Clause AND ISC AND BSD-3-Clause")

    def test_a_choice_keeps_its_own_parentheses(self):
        self.assertEqual(sbom.spdx_expression(["ZPL-2.1", "expat or ISC"], "copyright"), "ZPL-2.1 AND (MIT OR ISC)")

    def test_a_licence_with_no_identifier_here_stops_with_its_name(self):
        with self.assertRaisesRegex(sbom.NoBill, r"copyright names the licence GPL-2\+, which has no SPDX identifier"):
            sbom.spdx_expression(["expat", "GPL-2+"], "copyright")


if __name__ == "__main__":
    if BUILD is None:
        sys.exit("usage: test_check_sbom.py X64_BUILD_DIR")
    unittest.main(argv=sys.argv[:1], verbosity=2)
