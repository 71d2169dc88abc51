#!/usr/bin/python3
"""Each check of scripts/check-msi.py fails on a package that is wrong in that one way.

A package is built from the real x64 build with dist-package.py, a copy of it is
damaged in one table or in its summary per case, and the inspector must report
exactly that check.

  test_check_msi.py BIN_DIR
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
INSPECT = os.path.join(ROOT, "scripts", "check-msi.py")
PACKAGE = os.path.join(ROOT, "scripts", "dist-package.py")
BIN_DIR = (sys.argv[1:2] or [None])[0]
VERSION = "3.4.5.6"
ADDRESS = "help@orvane.test"
OTHER_CODE = "{00000000-1111-2222-3333-444444444444}"

# name, msibuild arguments, the one check that must fail
CASES = [
    ("other platform", ["-s", "Orvane Tool", "Orvane", "Intel;1033", OTHER_CODE], "platform (summary Template)"),
    ("other version", ["-q", "UPDATE `Property` SET `Value` = '3.4.6' WHERE `Property` = 'ProductVersion'"],
     "ProductVersion"),
    ("other upgrade code", ["-q", f"UPDATE `Property` SET `Value` = '{OTHER_CODE}' WHERE `Property` = 'UpgradeCode'"],
     "UpgradeCode"),
    ("per user", ["-q", "DELETE FROM `Property` WHERE `Property` = 'ALLUSERS'"], "per-machine (ALLUSERS)"),
    ("other support address", ["-q", "UPDATE `Property` SET `Value` = 'x@y.test' WHERE `Property` = 'ARPCONTACT'"],
     "ARPCONTACT"),
    ("32-bit Program Files", ["-q", "UPDATE `Directory` SET `Directory_Parent` = 'ProgramFilesFolder' "
                              "WHERE `Directory` = 'INSTALLDIR'"], "install folder"),
    ("a user-writable folder", ["-q", "UPDATE `Directory` SET `DefaultDir` = 'OrvaneTool' "
                                "WHERE `Directory` = 'INSTALLDIR'"], "install folder"),
    ("32-bit component", ["-q", "UPDATE `Component` SET `Attributes` = 0"], "64-bit components"),
    ("no third-party notices", ["-q", "DELETE FROM `File` WHERE `File` = 'Notices'"], "files"),
    ("no licence", ["-q", "DELETE FROM `File` WHERE `File` = 'Licence'"], "files"),
    ("no setting-up guide", ["-q", "DELETE FROM `File` WHERE `File` = 'InstallGuide'"], "files"),
    ("no upgrade of the same version", ["-q", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'ORVANE_OLDER_FOUND'"],
     "replaces older and same versions"),
    ("no detection of newer ones", ["-q", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'ORVANE_NEWER_FOUND'"],
     "detects newer versions"),
    ("no refusal", ["-q", "DELETE FROM `LaunchCondition` WHERE `Condition` = 'NOT ORVANE_NEWER_FOUND'"],
     "refuses to go back over a newer version"),
    ("no removal of the older", ["-q", "DELETE FROM `InstallExecuteSequence` WHERE `Action` = 'RemoveExistingProducts'"],
     "removes the older version"),
]


def inspect(path):
    run = subprocess.run([INSPECT, "--arch", "x64", "--version", VERSION, "--support-email", ADDRESS, path],
                         capture_output=True, text=True)
    failed = sorted(re.findall(r"^  FAIL  (.+?): got", run.stdout, re.M))
    return run.returncode, failed, run.stdout + run.stderr


class CheckMsiCatchesFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        texts = {}
        for key, name in (("GUIDE", "README.txt"), ("INSTALL", "INSTALL.txt"), ("LICENCE", "LICENSE.txt"),
                          ("NOTICES", "THIRD-PARTY-NOTICES.txt")):
            texts[key] = os.path.join(cls.folder.name, name)
            with open(texts[key], "wb") as target:
                target.write(name.encode("ascii") + b"\r\n")
        cls.good = os.path.join(cls.folder.name, "good.msi")
        command = [PACKAGE, "msi", cls.good, "ARCH=x64", f"VERSION={VERSION}", f"SUPPORT_EMAIL={ADDRESS}",
                   f"EXE={os.path.join(BIN_DIR, 'Orvane.exe')}", f"ICON={os.path.join(ROOT, 'app', 'Orvane.ico')}"]
        command += [f"{key}={path}" for key, path in texts.items()]
        subprocess.run(command, check=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1718000000"))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_good_package_passes(self):
        rc, failed, output = inspect(self.good)
        self.assertEqual((rc, failed), (0, []), output)

    def test_each_fault_fails_exactly_its_check(self):
        for name, arguments, check in CASES:
            with self.subTest(name):
                damaged = os.path.join(self.folder.name, "damaged.msi")
                shutil.copyfile(self.good, damaged)
                subprocess.run(["msibuild", damaged] + arguments, check=True, capture_output=True)
                rc, failed, output = inspect(damaged)
                self.assertEqual((rc, failed), (1, [check]), output)

    def test_the_other_bitness_fails_the_platform_folder_and_component_checks(self):
        run = subprocess.run([INSPECT, "--arch", "x86", "--version", VERSION, self.good], capture_output=True, text=True)
        failed = sorted(re.findall(r"^  FAIL  (.+?): got", run.stdout, re.M))
        self.assertEqual((run.returncode, failed),
                         (1, ["64-bit components", "install folder", "platform (summary Template)"]), run.stdout)


if __name__ == "__main__":
    if not BIN_DIR:
        sys.exit("usage: test_check_msi.py BIN_DIR")
    unittest.main(argv=sys.argv[:1], verbosity=2)
