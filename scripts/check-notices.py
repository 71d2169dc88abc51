#!/usr/bin/python3
"""Checks that a release package carries its licence and the notices of what it links.

  check-notices.py --build BUILD_DIR [--programs FOLDER] PACKAGE.zip|PACKAGE.msi

The package (a zip, a check kit or an installer package) must hold LICENSE.txt, the
tree's LICENSE with CR LF line ends, and THIRD-PARTY-NOTICES.txt beside its programs.
Each program in it (.exe, .dll) is looked up in BUILD_DIR/bin (or the FOLDER under
BUILD_DIR/bin that --programs names, for a package of programs built there, such as the
recorder's Quandel.dll in bin/recorder) with its linker map, and
everything of others' that a map names must be listed in the notices under its
component, whose licence text must be there too.

Prints one line per check, "ok" or "FAIL" with what was found against what was
expected, and exits 1 when any check fails (2 on bad usage or an unreadable package).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from check_report import Report
import notices

LICENCE = "LICENSE.txt"
NOTICES = "THIRD-PARTY-NOTICES.txt"
PROGRAMS = (".exe", ".dll")
# What each component's notice must say, whatever else its package's copyright file
# holds: the terms that ask for the notice to come with the binaries.
LICENCE_TEXTS = {
    "mingw-w64 runtime": [
        "License: ZPL-2.1",
        "2. Redistributions in binary form must reproduce the accompanying copyright notice, this list of "
        "conditions, and the following disclaimer in the documentation and/or other materials provided with "
        "the distribution.",
    ],
    "winpthreads": ["Files: mingw-w64-libraries/winpthreads/*", "License: expat",
                    "Permission is hereby granted, free of charge, to any person obtaining"],
    "GCC runtime libraries": ["GCC RUNTIME LIBRARY EXCEPTION Version 3.1, 31 March 2009",
                              "2. No Weakening of GCC Copyleft.", "GNU GENERAL PUBLIC LICENSE Version 3, 29 June 2007"],
    "GoogleTest": ["Copyright 2008, Google Inc.",
                   "Redistributions in binary form must reproduce the above copyright notice"],
}


def flowing(text):
    return " ".join(text.split())


def read_zip(path):
    """{member name: bytes} of a zip, and the folder all its members are in ("" if none)."""
    with zipfile.ZipFile(path) as archive:
        members = {name: archive.read(name) for name in archive.namelist() if not name.endswith("/")}
    tops = {name.split("/", 1)[0] for name in members}
    top = next(iter(tops)) + "/" if len(tops) == 1 and all("/" in name for name in members) else ""
    return {name[len(top):]: data for name, data in members.items()}


def read_msi(path):
    """{file name: bytes} of the files an installer package installs."""
    for tool in ("msiinfo", "msiextract"):
        if shutil.which(tool) is None:
            sys.exit(f"check-notices: {tool} is missing (scripts/ensure-deps.sh installs msitools)")
    run = subprocess.run(["msiinfo", "export", path, "File"], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"check-notices: msiinfo export {path} File failed: {run.stderr.strip()}")
    names = [line.split("\t")[2].split("|")[-1] for line in run.stdout.splitlines()[3:] if line.count("\t") >= 2]
    files = {}
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run(["msiextract", "-C", folder, os.path.abspath(path)], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"check-notices: msiextract {path} failed: {run.stderr.strip()}")
        extracted = {}
        for where, _, found in os.walk(folder):
            for name in found:
                extracted[name] = os.path.join(where, name)
        for name in names:
            if name in extracted:
                with open(extracted[name], "rb") as source:
                    files[name] = source.read()
    return files


def sections(text):
    """{component name: (title, the lines listed under Linked into, under Linked from, whole text)}."""
    lines = text.splitlines()
    starts = [i for i in range(len(lines) - 2) if lines[i] == notices.RULE and lines[i + 2] == notices.RULE]
    found = {}
    for number, start in enumerate(starts):
        end = starts[number + 1] if number + 1 < len(starts) else len(lines)
        title = lines[start + 1]
        body = lines[start + 3:end]
        lists = {"Linked into:": [], "Linked from:": []}
        current = None
        for line in body:
            if line in lists:
                current = lists[line]
            elif current is not None and line.startswith("  "):
                current.append(line[2:])
            else:
                current = None
        name = next((component["name"] for component in notices.COMPONENTS
                     if title.startswith(component["name"] + " ")), title)
        found[name] = (title, set(lists["Linked into:"]), set(lists["Linked from:"]), "\n".join(body))
    return found


def main():
    parser = argparse.ArgumentParser(description="Check a release package's licence and third-party notices.")
    parser.add_argument("--build", required=True, help="the build folder whose bin/ made the package's programs")
    parser.add_argument("--programs", default="", help="the folder under BUILD_DIR/bin holding the programs")
    parser.add_argument("package")
    args = parser.parse_args()
    if not os.path.isfile(args.package):
        sys.exit(f"check-notices: {args.package} does not exist")
    try:
        files = read_msi(args.package) if args.package.lower().endswith(".msi") else read_zip(args.package)
    except (zipfile.BadZipFile, OSError) as error:
        sys.exit(f"check-notices: cannot read {args.package}: {error}")

    print(args.package)
    report = Report()
    with open(os.path.join(notices.ROOT, "LICENSE"), "rb") as source:
        licence = source.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    got = files.get(LICENCE)
    report.check(LICENCE, "missing" if got is None else "LICENSE with CR LF" if got == licence else "another text",
                 "LICENSE with CR LF")
    text = files.get(NOTICES)
    report.check(NOTICES, "missing" if text is None else f"{len(text)} bytes", "present", bool(text))
    text = (text or b"").decode("utf-8-sig", errors="replace").replace("\r\n", "\n")

    programs = {}
    for name in sorted(files):
        if name.lower().endswith(PROGRAMS):
            path = os.path.join(args.build, "bin", args.programs,
                                name[len("bin/"):] if name.startswith("bin/") else name)
            mapped = os.path.isfile(notices.map_path(path))
            report.check(f"linker map of {name}", notices.map_path(path) if mapped else "none", "the build's", mapped)
            if mapped:
                programs[name] = path
    try:
        linked = notices.third_party(args.build, programs)
        report.check("third-party code with a notice", f"all {len({item.shown for item in linked})} files",
                     "a notice for each file", True)
    except notices.NoNotice as error:
        linked = []
        report.check("third-party code with a notice", str(error), "a notice for each file", False)

    # Without the file, the one failure above says it all.
    found = sections(text)
    for component in notices.COMPONENTS if text else []:
        name = component["name"]
        items = [item for item in linked if item.component == name]
        if not items and name not in found:
            continue
        title, into, shown, body = found.get(name, ("none", set(), set(), ""))
        missing = sorted({item.shown for item in items} - shown) + sorted({item.program for item in items} - into)
        report.check(f"{name}: what is linked", "missing " + ", ".join(missing) if missing else title,
                     f"{name} VERSION listing each file linked and each program", title != "none" and not missing)
        absent = [phrase for phrase in LICENCE_TEXTS.get(name, ["(no licence text known)"])
                  if phrase not in flowing(body)]
        report.check(f"{name}: licence text", "missing " + "; ".join(absent) if absent else "present", "present",
                     not absent)
    return report.verdict("check-notices", args.package)


if __name__ == "__main__":
    sys.exit(main())
