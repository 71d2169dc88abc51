#!/usr/bin/python3
"""scripts/check-notices.py fails on a package that lacks its licence or its notices, and
on a linker map that names something of others' that no notice covers.

Packages are made from the real x64 build (Orvane.exe, its map, the notices that
scripts/notices.py makes of it), then made wrong in one way per case: a file left out
of a zip, a kit or an installer package, a notice cut short, a program without a map,
or a map that names an archive no notice covers. The check must report exactly that.

  test_check_notices.py X64_BUILD_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-notices.py")
NOTICES = os.path.join(ROOT, "scripts", "notices.py")
PACKAGE = os.path.join(ROOT, "scripts", "dist-package.py")
BUILD = os.path.abspath(sys.argv[1]) if sys.argv[1:2] else None
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1718000000")
KIT = "Orvane-checks-1.0.0.1-x64/"


def run(*command, cwd=None):
    return subprocess.run(list(command), capture_output=True, text=True, env=ENV, cwd=cwd)


def failed_checks(output):
    return sorted(re.findall(r"^  FAIL  (.+?): got", output, re.M))


def without_line(pattern):
    def damage(text):
        cut = re.sub(pattern, "", text, count=1, flags=re.M)
        assert cut != text, f"the notices have no line matching {pattern!r}"
        return cut
    return damage


def without(phrase):
    def damage(text):
        assert phrase in text, f"the notices do not say {phrase!r}"
        return text.replace(phrase, "")
    return damage


class CheckNoticesCatchesFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.exe = os.path.join(BUILD, "bin", "Orvane.exe")
        shutil.copyfile(os.path.join(ROOT, "app", "Orvane.ico"), os.path.join(cls.folder.name, "Orvane.ico"))
        for guide in ("README.txt", "INSTALL.txt"):
            with open(os.path.join(cls.folder.name, guide), "wb") as target:
                target.write(b"guide\r\n")
        # The notices name the program as the package does: beside them in a zip, under
        # bin/ in a kit.
        for command in ([PACKAGE, "guide", os.path.join(ROOT, "LICENSE"), "LICENSE.txt"],
                        [NOTICES, "write", "THIRD-PARTY-NOTICES.txt", BUILD, f"Orvane.exe={cls.exe}"],
                        [NOTICES, "write", "kit-notices.txt", BUILD, f"bin/Orvane.exe={cls.exe}"]):
            made = run(*command, cwd=cls.folder.name)
            assert made.returncode == 0, made.stderr
        cls.files = {name: os.path.join(cls.folder.name, name) for name in
                     ("README.txt", "INSTALL.txt", "Orvane.ico", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
                      "kit-notices.txt")}
        with open(cls.files["THIRD-PARTY-NOTICES.txt"], encoding="utf-8", newline="") as source:
            cls.notices = source.read()
        with open(os.path.join(BUILD, "bin", "Orvane.map"), encoding="utf-8", errors="surrogateescape") as source:
            cls.map = source.read()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8", newline="") as target:
            target.write(text)
        return self.path(name)

    def zip(self, name, members, top=""):
        made = run(PACKAGE, "zip", self.path(name), *[f"{top}{member}={path}" for member, path in members.items()])
        self.assertEqual(made.returncode, 0, made.stderr)
        return self.path(name)

    def members(self, changes=None):
        """The operator's zip, {member: file}; a change to None leaves that member out."""
        members = {"Orvane.exe": self.exe, "README.txt": self.files["README.txt"],
                   "LICENSE.txt": self.files["LICENSE.txt"], "THIRD-PARTY-NOTICES.txt": self.files["THIRD-PARTY-NOTICES.txt"]}
        members.update(changes or {})
        return {name: path for name, path in members.items() if path is not None}

    def kit(self, changes=None):
        """A check kit, packed under its folder, with the program in bin/."""
        members = {"README.txt": self.files["README.txt"], "LICENSE.txt": self.files["LICENSE.txt"],
                   "THIRD-PARTY-NOTICES.txt": self.files["kit-notices.txt"], "bin/Orvane.exe": self.exe}
        members.update(changes or {})
        return {name: path for name, path in members.items() if path is not None}

    def msi(self, name, sql=None):
        keys = {"EXE": self.exe, "GUIDE": self.files["README.txt"], "INSTALL": self.files["INSTALL.txt"],
                "LICENCE": self.files["LICENSE.txt"],
                "NOTICES": self.files["THIRD-PARTY-NOTICES.txt"], "ICON": self.files["Orvane.ico"]}
        made = run(PACKAGE, "msi", self.path(name), "ARCH=x64", "VERSION=3.4.5.6", "SUPPORT_EMAIL=help@orvane.test",
                   *[f"{key}={value}" for key, value in keys.items()])
        self.assertEqual(made.returncode, 0, made.stderr)
        if sql:
            subprocess.run(["msibuild", self.path(name), "-q", sql], check=True, capture_output=True)
        return self.path(name)

    def check(self, package, build=None):
        checked = run(CHECK, "--build", build or BUILD, package)
        return checked.returncode, failed_checks(checked.stdout), checked.stdout + checked.stderr

    def build_whose_map_also_names(self, archive):
        """A build folder holding Orvane.exe with a map that also names a member of archive."""
        build = tempfile.mkdtemp(dir=self.folder.name)
        os.makedirs(os.path.join(build, "bin"))
        shutil.copyfile(os.path.join(BUILD, "compile_commands.json"), os.path.join(build, "compile_commands.json"))
        shutil.copyfile(self.exe, os.path.join(build, "bin", "Orvane.exe"))
        head, sep, rest = self.map.partition("\n\n")
        self.assertTrue(sep, "the map has no list of archive members")
        line = f"{archive}(member.o)\n                              app/CMakeFiles/Orvane.dir/main.cpp.obj (symbol)\n"
        with open(os.path.join(build, "bin", "Orvane.map"), "w", encoding="utf-8", errors="surrogateescape") as target:
            target.write(head + sep + line + rest)
        return build

    def toolchain_folder(self, archive):
        """The folder in which the linker found an archive, as the map names it."""
        found = re.search(rf"^(/\S+)/{re.escape(archive)}\(", self.map, re.M)
        self.assertIsNotNone(found, f"the map names no {archive}")
        return os.path.normpath(found.group(1))

    def test_the_good_packages_pass(self):
        for name, package in (("zip", self.zip("good.zip", self.members())),
                              ("kit", self.zip("good-kit.zip", self.kit(), top=KIT)),
                              ("installer", self.msi("good.msi"))):
            with self.subTest(name):
                rc, failed, output = self.check(package)
                self.assertEqual((rc, failed), (0, []), output)

    def test_a_package_without_its_licence_or_notices_fails(self):
        with open(os.path.join(ROOT, "LICENSE"), encoding="ascii") as source:
            licence_lf = self.write("licence-lf.txt", source.read())
        every_component = ["GCC runtime libraries: what is linked", "mingw-w64 runtime: what is linked",
                           "winpthreads: what is linked"]
        cases = [
            ("zip without LICENSE.txt", lambda: self.zip("a.zip", self.members({"LICENSE.txt": None})), ["LICENSE.txt"]),
            ("zip with LF line ends in LICENSE.txt",
             lambda: self.zip("b.zip", self.members({"LICENSE.txt": licence_lf})), ["LICENSE.txt"]),
            ("zip without the notices", lambda: self.zip("c.zip", self.members({"THIRD-PARTY-NOTICES.txt": None})),
             ["THIRD-PARTY-NOTICES.txt"]),
            ("kit without the notices",
             lambda: self.zip("d.zip", self.kit({"THIRD-PARTY-NOTICES.txt": None}), top=KIT), ["THIRD-PARTY-NOTICES.txt"]),
            ("kit without LICENSE.txt",
             lambda: self.zip("e.zip", self.kit({"LICENSE.txt": None}), top=KIT), ["LICENSE.txt"]),
            ("kit with notices that name its program as the zip does",
             lambda: self.zip("f.zip", self.kit({"THIRD-PARTY-NOTICES.txt": self.files["THIRD-PARTY-NOTICES.txt"]}),
                              top=KIT), every_component),
            ("installer without the notices", lambda: self.msi("g.msi", "DELETE FROM `File` WHERE `File` = 'Notices'"),
             ["THIRD-PARTY-NOTICES.txt"]),
            ("installer without the licence", lambda: self.msi("h.msi", "DELETE FROM `File` WHERE `File` = 'Licence'"),
             ["LICENSE.txt"]),
            ("a program without a linker map", lambda: self.zip("i.zip", self.members({"Helper.dll": self.exe})),
             ["linker map of Helper.dll"]),
        ]
        for name, make, expected in cases:
            with self.subTest(name):
                rc, failed, output = self.check(make())
                self.assertEqual((rc, failed), (1, expected), output)

    def test_notices_cut_short_fail(self):
        cases = [
            ("a library linked but not listed", without_line(r"^  /\S+/libssp\.a\r\n"),
             ["GCC runtime libraries: what is linked"]),
            ("no GCC Runtime Library Exception", without("GCC RUNTIME LIBRARY EXCEPTION"),
             ["GCC runtime libraries: licence text"]),
            ("no ZPL clause 2", without("2. Redistributions in binary form must reproduce the accompanying"),
             ["mingw-w64 runtime: licence text"]),
            ("no winpthreads section", without_line(r"^winpthreads \d.*\r\n"),
             ["winpthreads: licence text", "winpthreads: what is linked"]),
        ]
        for name, damage, expected in cases:
            with self.subTest(name):
                notices = self.write("cut.txt", damage(self.notices))
                rc, failed, output = self.check(self.zip("cut.zip", self.members({"THIRD-PARTY-NOTICES.txt": notices})))
                self.assertEqual((rc, failed), (1, expected), output)

    def test_a_package_of_programs_built_in_a_folder_of_bin_is_checked_against_their_maps(self):
        # The recorder's Quandel.dll, built in bin/recorder, links less than the stand-in
        # of the same name in bin/: its notices cover its own map, not the stand-in's.
        recorder = os.path.join(BUILD, "bin", "recorder", "Quandel.dll")
        made = run(NOTICES, "write", self.path("recorder-notices.txt"), BUILD, f"Quandel.dll={recorder}")
        self.assertEqual(made.returncode, 0, made.stderr)
        package = self.zip("recorder.zip", {"Quandel.dll": recorder, "README.txt": self.files["README.txt"],
                                            "LICENSE.txt": self.files["LICENSE.txt"],
                                            "THIRD-PARTY-NOTICES.txt": self.path("recorder-notices.txt")})
        checked = run(CHECK, "--build", BUILD, "--programs", "recorder", package)
        self.assertEqual((checked.returncode, failed_checks(checked.stdout)), (0, []), checked.stdout)
        rc, failed, output = self.check(package)
        self.assertEqual((rc, failed), (1, ["mingw-w64 runtime: what is linked"]), output)

    def test_a_map_naming_an_archive_no_notice_covers_fails(self):
        cases = [
            ("the profiler's runtime", os.path.join(self.toolchain_folder("libmingw32.a"), "libgmon.a"),
             "no notice covers"),
            ("GCC's quad-precision maths, under the LGPL",
             os.path.join(self.toolchain_folder("libstdc++.a"), "libquadmath.a"), "no notice covers"),
            ("an archive no package installed", "/opt/vendor/lib/libvendor.a", "no Debian package installed it"),
        ]
        package = self.zip("good.zip", self.members())
        for name, archive, why in cases:
            with self.subTest(name):
                if why == "no notice covers" and not os.path.exists(archive):
                    self.skipTest(f"this toolchain has no {archive}")
                build = self.build_whose_map_also_names(archive)
                rc, failed, output = self.check(package, build)
                self.assertEqual((rc, failed), (1, ["third-party code with a notice"]), output)
                self.assertIn(archive, output)
                self.assertIn(why, output)
                # The notices are not made for it either, so make dist stops there.
                made = run(NOTICES, "write", self.path("refused.txt"), build,
                           f"Orvane.exe={os.path.join(build, 'bin', 'Orvane.exe')}")
                self.assertNotEqual(made.returncode, 0, "notices were made for an archive no notice covers")
                self.assertIn(archive, made.stderr)


if __name__ == "__main__":
    if not BUILD:
        sys.exit("usage: test_check_notices.py X64_BUILD_DIR")
    unittest.main(argv=sys.argv[:1], verbosity=2)
