#!/usr/bin/python3
"""Checks a built Windows Installer package of Orvane Tool by reading its tables.

  check-msi.py --arch x86|x64 --version 1.0.1.507 [--support-email ADDRESS] PACKAGE.msi

Reads the package with msiinfo (Debian's msitools). Prints one line per check, "ok" or
"FAIL" with what was found against what was expected, and exits 1 when any check
fails (2 on bad usage or an unreadable package).
"""

import argparse
import functools
import os
import shutil
import subprocess
import sys

from check_report import Report

# Fixed for every release; docs/deploying.md gives it too. Windows Installer finds the installed
# version by it, so a package with another one would install beside the old one.
UPGRADE_CODE = "{13AABE8D-863C-4998-8FD7-1862619CDA4B}"
# The summary's platform, and the folder under which Windows puts that bitness's programs.
ARCHES = {
    "x64": ("x64;1033", "ProgramFiles64Folder", True),
    "x86": ("Intel;1033", "ProgramFilesFolder", False),
}
COMPONENT_64BIT = 0x100
UPGRADE_ONLY_DETECT = 0x2
UPGRADE_MIN_INCLUSIVE = 0x100
UPGRADE_MAX_INCLUSIVE = 0x200


def msiinfo(*args):
    run = subprocess.run(["msiinfo", *args], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"check-msi: msiinfo {' '.join(args)} failed: {run.stderr.strip()}")
    return run.stdout


@functools.lru_cache(maxsize=None)
def tables(path):
    return set(msiinfo("tables", path).split())


def table(path, name):
    """The rows of a table as lists of strings; a table that is not there has none."""
    if name not in tables(path):
        return []
    lines = msiinfo("export", path, name).splitlines()
    # Three header lines: column names, column types, table name and keys.
    return [line.split("\t") for line in lines[3:] if line]


def summary(path):
    fields = {}
    for line in msiinfo("suminfo", path).splitlines():
        key, sep, value = line.partition(": ")
        if sep:
            fields[key] = value
    return fields


def main():
    parser = argparse.ArgumentParser(description="Check an Orvane Tool installer package.")
    parser.add_argument("--arch", required=True, choices=sorted(ARCHES))
    parser.add_argument("--version", required=True, help="expected product version, e.g. 1.0.1.507")
    parser.add_argument("--support-email", help="expected support address in Apps & features")
    parser.add_argument("package")
    args = parser.parse_args()
    if shutil.which("msiinfo") is None:
        sys.exit("check-msi: msiinfo is missing (scripts/ensure-deps.sh installs msitools)")
    if not os.path.isfile(args.package):
        sys.exit(f"check-msi: {args.package} does not exist")
    template, program_files, is_64bit = ARCHES[args.arch]

    print(args.package)
    report = Report()
    info = summary(args.package)
    report.check("platform (summary Template)", info.get("Template", "missing"), template)
    properties = {row[0]: row[1] for row in table(args.package, "Property") if len(row) >= 2}
    report.check("ProductVersion", properties.get("ProductVersion", "missing"), args.version)
    report.check("UpgradeCode", properties.get("UpgradeCode", "missing"), UPGRADE_CODE)
    report.check("ProductName", properties.get("ProductName", "missing"), "Orvane Tool")
    report.check("per-machine (ALLUSERS)", properties.get("ALLUSERS", "missing"), "1")
    if args.support_email:
        report.check("ARPCONTACT", properties.get("ARPCONTACT", "missing"), args.support_email)
        report.check("ARPHELPLINK", properties.get("ARPHELPLINK", "missing"), f"mailto:{args.support_email}")
    else:
        report.check("ARPCONTACT", properties.get("ARPCONTACT", "missing"), "an address",
                     "@" in properties.get("ARPCONTACT", ""))

    directories = {row[0]: (row[1], row[2]) for row in table(args.package, "Directory") if len(row) >= 3}
    report.check("install folder", "\\".join(directories.get("INSTALLDIR", ("missing", "missing"))),
                 f"{program_files}\\Orvane Tool")

    files = sorted(row[2].split("|")[-1] for row in table(args.package, "File") if len(row) >= 3)
    report.check("files", ", ".join(files) or "none", "INSTALL.txt, LICENSE.txt, Orvane.exe, README.txt, THIRD-PARTY-NOTICES.txt")
    components = table(args.package, "Component")
    bitness = sorted({bool(int(row[3]) & COMPONENT_64BIT) for row in components if len(row) >= 4})
    report.check("64-bit components", bitness, [is_64bit])
    for row in components:
        if len(row) >= 3:
            report.check(f"component {row[0]} folder", row[2], "INSTALLDIR")

    upgrades = {row[6]: row for row in table(args.package, "Upgrade") if len(row) >= 7}
    older = upgrades.get("ORVANE_OLDER_FOUND")
    older_got = "missing" if older is None else f"{older[0]} {older[1]}..{older[2]} attributes {older[4]}"
    report.check("replaces older and same versions", older_got,
                 f"{UPGRADE_CODE} 0.0.0..{args.version} attributes {UPGRADE_MIN_INCLUSIVE | UPGRADE_MAX_INCLUSIVE}")
    newer = upgrades.get("ORVANE_NEWER_FOUND")
    newer_got = "missing" if newer is None else f"{newer[0]} above {newer[1]} attributes {newer[4]}"
    report.check("detects newer versions", newer_got, f"{UPGRADE_CODE} above {args.version} attributes {UPGRADE_ONLY_DETECT}")
    conditions = [row[0] for row in table(args.package, "LaunchCondition") if row]
    report.check("refuses to go back over a newer version", "; ".join(conditions) or "none",
                 "NOT ORVANE_NEWER_FOUND among them", "NOT ORVANE_NEWER_FOUND" in conditions)
    sequence = {row[0]: row[2] for row in table(args.package, "InstallExecuteSequence") if len(row) >= 3}
    report.check("removes the older version", "RemoveExistingProducts" in sequence, True)

    return report.verdict("check-msi", f"the {args.arch} package")


if __name__ == "__main__":
    sys.exit(main())
