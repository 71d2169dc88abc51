#!/usr/bin/python3
"""scripts/check-notices.py fails on a package that lacks its licence or its notices, and
on a linker map that names something of others' that no notice covers.

Packages are made from the real x64 build (Orvane.exe, its map, the notices that
scripts/notices.py makes of it), then made wrong in one way per case: a file left out
of a zip, a kit or an installer package, a notice cut short, a program without a map,
or a map that names an archive no notice covers. The check must report exactly that.

And scripts/notices.py itself, over a small build folder made here (a hand-written map
and compile commands, Ninja's record of the headers, a fake dpkg on PATH): the notices
it writes, or the reason it gives for writing none, must be the ones written out here.

  test_check_notices.py X64_BUILD_DIR
"""

import json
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


MINGW_LIB = "/usr/x86_64-w64-mingw32/lib"
GCC_LIB = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix"
RULE = "=" * 78
# What a fake dpkg answers: who installed each path, and each package's source and
# version. The packages' copyright files are the machine's own.
OWNERS = {
    f"{MINGW_LIB}/crt2.o": "mingw-w64-x86-64-dev",
    f"{MINGW_LIB}/libmingw32.a": "mingw-w64-x86-64-dev",
    f"{GCC_LIB}/libgcc.a": "gcc-mingw-w64-x86-64-posix",
    f"{GCC_LIB}/libstdc++.a": "g++-mingw-w64-x86-64-posix",
    "/usr/share/mingw-w64/include/windows.h": "mingw-w64-common",
    f"{GCC_LIB}/include/c++/vector": "g++-mingw-w64-x86-64-posix",
    "/usr/include/gtest/gtest.h": "libgtest-dev",
    "/usr/include/nlohmann/json.hpp": "nlohmann-json3-dev",
}
PACKAGES = {
    "mingw-w64-x86-64-dev": ("mingw-w64", "1:9.0.0-1"),
    "mingw-w64-common": ("mingw-w64", "1:9.0.0-1"),
    # Two versions that sort one way as text and the other as Debian versions.
    "gcc-mingw-w64-x86-64-posix": ("gcc-mingw-w64", "12.9.0-1+24"),
    "g++-mingw-w64-x86-64-posix": ("gcc-mingw-w64", "12.10.0-1+25"),
    "libgtest-dev": ("googletest", "1.12.1-0.2"),
    "nlohmann-json3-dev": ("nlohmann-json3", "3.11.2-2"),
    # A package of the mingw-w64 source whose copyright file is free text, not DEP-5.
    "gcc-mingw-w64-base": ("mingw-w64", "1:9.0.0-1"),
}
FAKE_DPKG = '''#!/usr/bin/python3
import sys
owners = %r
if sys.argv[1] != "-S":
    sys.exit(f"fake dpkg: unexpected {sys.argv[1:]}")
status = 0
for path in sys.argv[2:]:
    if path in owners:
        print(f"{owners[path]}: {path}")
    else:
        print(f"dpkg-query: no path found matching pattern {path}", file=sys.stderr)
        status = 1
sys.exit(status)
'''
FAKE_DPKG_QUERY = '''#!/usr/bin/python3
import sys
packages = %r
if sys.argv[1:4] != ["-W", "-f", "${Package}\\t${source:Package}\\t${Version}\\n"]:
    sys.exit(f"fake dpkg-query: unexpected {sys.argv[1:]}")
for name in sys.argv[4:]:
    if name in packages:
        print(f"{name}\\t{packages[name][0]}\\t{packages[name][1]}")
    else:
        print(f"dpkg-query: no packages found matching {name}", file=sys.stderr)
'''
# A map as ld writes one, cut down: the archive members it took and why, a common
# symbol from an archive (named after its heading, so not a member taken), and the
# objects and archives it loaded.
MAP = f"""Archive member included to satisfy reference by file (symbol)

calibration/liborvane_calibration.a(Report.cpp.obj)
                              app/CMakeFiles/Orvane.dir/main.cpp.obj (calibration::ReportName())
{MINGW_LIB}/libmingw32.a(lib64_libmingw32_a-crt0_c.o)
                              {MINGW_LIB}/crt2.o (main)
{GCC_LIB}/libstdc++.a(string-inst.o)
                              app/CMakeFiles/Orvane.dir/main.cpp.obj (std::string::_M_create)
{GCC_LIB}/libgcc.a(_chkstk_ms.o)
                              {MINGW_LIB}/crt2.o (___chkstk_ms)

Allocating common symbols
Common symbol       size              file

quad_state          0x10              {GCC_LIB}/libquadmath.a(quad.o)

Discarded input sections

 .text          0x0000000000000000        0x0 {GCC_LIB}/libquadmath.a(quad.o)

Memory Configuration

Name             Origin             Length             Attributes
*default*        0x0000000000000000 0xffffffffffffffff

Linker script and memory map

LOAD {MINGW_LIB}/crt2.o
LOAD app/CMakeFiles/Orvane.dir/main.cpp.obj
LOAD calibration/liborvane_calibration.a
LOAD {GCC_LIB}/libstdc++.a
"""
HEAD = """Third-party notices

Orvane Tool is under the MIT licence: see LICENSE.txt. Its programs also hold code
of the components below, which the compiler linked into them; each is named with
its version, the files it was linked from and its licence, as the Debian package
it was built with states it.

Programs:
  Orvane.exe

Components:
"""
MINGW_SECTION = f"""{RULE}
mingw-w64 runtime 9.0.0
{RULE}

Debian package: mingw-w64-x86-64-dev 1:9.0.0-1
Linked into:
  Orvane.exe
Linked from:
  {MINGW_LIB}/crt2.o
  {MINGW_LIB}/libmingw32.a

The notice, from /usr/share/doc/mingw-w64-x86-64-dev/copyright:
"""
GCC_SECTION = f"""{RULE}
GCC runtime libraries 12.9.0, 12.10.0
{RULE}

Debian package: g++-mingw-w64-x86-64-posix 12.10.0-1+25
Debian package: gcc-mingw-w64-x86-64-posix 12.9.0-1+24
Linked into:
  Orvane.exe
Linked from:
  {GCC_LIB}/libgcc.a
  {GCC_LIB}/libstdc++.a

The notice, from /usr/share/doc/g++-mingw-w64-x86-64-posix/copyright and /usr/share/doc/gcc-mingw-w64-x86-64-posix/copyright:
"""
GTEST_SECTION = f"""{RULE}
GoogleTest 1.12.1
{RULE}

Debian package: libgtest-dev 1.12.1-0.2
Linked into:
  Orvane.exe
Linked from:
  /usr/include/gtest/gtest.h (included by calibration/Report.cpp)

The notice, from /usr/share/doc/libgtest-dev/copyright:
"""


def skeleton(notices):
    """The notices without the licence texts: each section up to where its text begins."""
    kept, in_text = [], False
    for line in notices.split("\r\n"):
        in_text = in_text and line != RULE
        if not in_text:
            kept.append(line + "\n")
        in_text = in_text or line.startswith("The notice, from ")
    return "".join(kept)


class NoticesOfAHandWrittenBuild(unittest.TestCase):
    """notices.py over a build folder made here, with a hand-written map and compile
    commands, a Ninja log of the headers each object was compiled from, and a fake
    dpkg: the notices must name what the map and the headers say, as written here."""

    def build(self, headers=(), owners=None, unrecorded=False):
        """The folder: Orvane.exe of main.cpp and the calibration library's Report.cpp,
        the latter compiled from the extra headers too; with unrecorded, the map also
        names an object no compile left a record of."""
        folder = tempfile.mkdtemp(dir=self.folder.name)
        objects = {"app/CMakeFiles/Orvane.dir/main.cpp.obj": ("app/main.cpp", ["window/Unit1.h"],
                                                               ["/usr/share/mingw-w64/include/windows.h"]),
                   "calibration/CMakeFiles/orvane_calibration.dir/Report.cpp.obj":
                       ("calibration/Report.cpp", ["calibration/Report.h"], [f"{GCC_LIB}/include/c++/vector", *headers])}
        rules = ["rule compile", "  command = printf '%s: %s\\n' $out \"$in $headers\" >$out.d && : >$out",
                 "  depfile = $out.d", "  deps = gcc"]
        commands = []
        for obj, (source, ours, others) in objects.items():
            rules += [f"build {obj}: compile {ROOT}/{source}",
                      "  headers = " + " ".join([f"{ROOT}/{header}" for header in ours] + others)]
            commands.append({"directory": folder, "file": f"{ROOT}/{source}",
                             "command": f"c++ -I{ROOT} -o {obj} -c {ROOT}/{source}"})
        linked = MAP
        if unrecorded:
            commands.append({"directory": folder, "file": f"{ROOT}/app/main.cpp",
                             "command": f"c++ -o app/CMakeFiles/Orvane.dir/unrecorded.cpp.obj -c {ROOT}/app/main.cpp"})
            linked += "LOAD app/CMakeFiles/Orvane.dir/unrecorded.cpp.obj\n"
        with open(os.path.join(folder, "build.ninja"), "w", encoding="utf-8") as target:
            target.write("\n".join(rules) + "\n")
        made = subprocess.run(["ninja", "-C", folder], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        with open(os.path.join(folder, "compile_commands.json"), "w", encoding="utf-8") as target:
            json.dump(commands, target)
        os.makedirs(os.path.join(folder, "bin"))
        with open(os.path.join(folder, "bin", "Orvane.exe"), "wb") as target:
            target.write(b"MZ")
        with open(os.path.join(folder, "bin", "Orvane.map"), "w", encoding="utf-8") as target:
            target.write(linked)
        for name, script in (("dpkg", FAKE_DPKG % dict(OWNERS, **(owners or {}))),
                             ("dpkg-query", FAKE_DPKG_QUERY % PACKAGES)):
            with open(os.path.join(self.fakes, name), "w", encoding="utf-8") as target:
                target.write(script)
            os.chmod(os.path.join(self.fakes, name), 0o755)
        return folder

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.fakes = os.path.join(self.folder.name, "fakes")
        os.makedirs(self.fakes)
        self.addCleanup(self.folder.cleanup)

    def notices(self, build, path):
        out = os.path.join(self.folder.name, "notices.txt")
        made = subprocess.run([NOTICES, "write", out, build, f"Orvane.exe={build}/bin/Orvane.exe"],
                              capture_output=True, text=True, env=dict(ENV, PATH=path))
        if made.returncode != 0:
            return made.returncode, made.stderr
        with open(out, encoding="ascii", newline="") as source:
            return 0, skeleton(source.read())

    def test_the_notices_name_what_the_map_and_the_headers_say(self):
        with_fakes = f"{self.fakes}:{os.environ['PATH']}"
        cases = [
            ("the toolchain's archives and objects; the runtime's headers", {}, with_fakes,
             (0, HEAD + "  mingw-w64 runtime 9.0.0\n  GCC runtime libraries 12.9.0, 12.10.0\n\n"
              + MINGW_SECTION + GCC_SECTION)),
            ("header-only code of a component not linked brings its notice",
             {"headers": ["/usr/include/gtest/gtest.h"]}, with_fakes,
             (0, HEAD + "  mingw-w64 runtime 9.0.0\n  GCC runtime libraries 12.9.0, 12.10.0\n  GoogleTest 1.12.1\n\n"
              + MINGW_SECTION + GCC_SECTION + GTEST_SECTION)),
            ("header-only code that no notice covers", {"headers": ["/usr/include/nlohmann/json.hpp"]}, with_fakes,
             (1, "notices: linked, but no notice covers it:\n  /usr/include/nlohmann/json.hpp (included by "
              "calibration/Report.cpp) in Orvane.exe: no notice covers nlohmann-json3-dev 3.11.2-2 (source "
              "nlohmann-json3)\n")),
            ("a header that no package installed", {"headers": ["/opt/vendor/include/vendor.h"]}, with_fakes,
             (1, "notices: linked, but no notice covers it:\n  /opt/vendor/include/vendor.h (included by "
              "calibration/Report.cpp) in Orvane.exe: no Debian package installed it\n")),
            ("a copyright file that is not DEP-5 where DEP-5 is expected",
             {"owners": {f"{MINGW_LIB}/crt2.o": "gcc-mingw-w64-base", f"{MINGW_LIB}/libmingw32.a": "gcc-mingw-w64-base"}},
             with_fakes, (1, "/usr/share/doc/gcc-mingw-w64-base/copyright is not a machine-readable copyright file")),
        ]
        for name, build, path, expected in cases:
            with self.subTest(name):
                rc, output = self.notices(self.build(**build), path)
                if rc == 0 or expected[1].endswith("\n"):
                    self.assertEqual((rc, output), expected)
                else:
                    self.assertEqual(rc, expected[0], output)
                    self.assertIn(expected[1], output)
                    self.assertNotIn("Traceback", output)

    def test_what_cannot_be_looked_up_stops_the_notices(self):
        ninja_only = os.path.join(self.folder.name, "ninja-only")
        os.makedirs(ninja_only)
        os.symlink(shutil.which("ninja"), os.path.join(ninja_only, "ninja"))
        cases = [
            ("no dpkg at all", {}, ninja_only, "notices: dpkg cannot run"),
            ("an object linked with no record of the headers it was compiled from", {"unrecorded": True},
             f"{self.fakes}:{os.environ['PATH']}", "/app/CMakeFiles/Orvane.dir/unrecorded.cpp.obj is linked, but "),
        ]
        for name, build, path, expected in cases:
            with self.subTest(name):
                rc, output = self.notices(self.build(**build), path)
                self.assertEqual(rc, 1, output)
                self.assertIn(expected, output)
                self.assertNotIn("Traceback", output)

    def test_a_copyright_file_that_is_not_utf8_stops_the_notices(self):
        sys.path.insert(0, os.path.join(ROOT, "scripts"))
        import notices  # pylint: disable=import-outside-toplevel
        latin1 = os.path.join(self.folder.name, "copyright")
        with open(latin1, "wb") as target:
            target.write(b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
                         b"Files: *\nCopyright: 2024 J\xf6rg\nLicense: MIT\n Text.\n")
        with self.assertRaisesRegex(notices.NoNotice, f"^{re.escape(latin1)} is not UTF-8"):
            notices.read_text(latin1, "the notice of a package")


if __name__ == "__main__":
    if not BUILD:
        sys.exit("usage: test_check_notices.py X64_BUILD_DIR")
    unittest.main(argv=sys.argv[:1], verbosity=2)
