#!/usr/bin/python3
"""Checks the bill of materials beside each release package (scripts/sbom.py).

  check-sbom.py PACKAGE...

For each package, PACKAGE.cdx.json must:
  - be valid CycloneDX 1.6, as the format's own library validates it against the
    format's JSON schema (scripts/check-sbom.js, with Node.js), with licence
    expressions that SPDX knows and package URLs as the package URL library writes them;
  - name the package as Orvane Tool, of the version in the package's name, under the MIT
    licence, with the package's own SHA-256;
  - list every file the package holds, with that file's SHA-256, and no other file;
  - name every component of the package's own THIRD-PARTY-NOTICES.txt, with each Debian
    package and version that the notices give it, as a package URL.

What is expected is read from the package itself, never from the build: so the check
also holds for a package made elsewhere. Prints one line per check, "ok" or "FAIL" with
what was found against what was expected; exits 1 when any check fails, 2 when it cannot
run (a package or document missing or unreadable, no Node.js, no CycloneDX library).
"""

import hashlib
import importlib
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.parse
import zipfile

from check_report import Report

HERE = os.path.dirname(os.path.abspath(__file__))
VALIDATOR = os.path.join(HERE, "check-sbom.js")
NOTICES = "THIRD-PARTY-NOTICES.txt"
RULE = "=" * 78


def stop(message):
    print(f"check-sbom: {message}", file=sys.stderr)
    sys.exit(2)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def package_files(path):
    """{name: bytes}: a zip's members by their full names, an installer package's files."""
    if path.lower().endswith(".msi"):
        return importlib.import_module("check-notices").read_msi(path)
    try:
        with zipfile.ZipFile(path) as archive:
            return {name: archive.read(name) for name in archive.namelist() if not name.endswith("/")}
    except (zipfile.BadZipFile, OSError) as error:
        stop(f"cannot read {path}: {error}")


def notices_components(files):
    """{(component, Debian package, version)} that the package's notices name: each
    section's title line between two rules begins with the component's name, and lists
    "Debian package: NAME VERSION" lines."""
    texts = [data for name, data in files.items() if name.split("/")[-1] == NOTICES and name.count("/") <= 1]
    if len(texts) != 1:
        return None
    lines = texts[0].decode("utf-8-sig", errors="replace").replace("\r\n", "\n").split("\n")
    named = set()
    for index in range(len(lines) - 2):
        if lines[index] == RULE and lines[index + 2] == RULE:
            title = lines[index + 1]
            for line in lines[index + 3:]:
                if line == RULE:
                    break
                found = re.fullmatch(r"Debian package: (\S+) (\S+)", line)
                if found:
                    named.add((title, found.group(1), found.group(2)))
    return named


def debian_purl(text):
    """(package, version) of a pkg:deb/debian/ package URL, or None."""
    found = re.fullmatch(r"pkg:deb/debian/([^@?#]+)@([^?#]+)(\?[^#]*)?", text or "")
    if not found:
        return None
    return urllib.parse.unquote(found.group(1)), urllib.parse.unquote(found.group(2))


def check(package, report):
    name = os.path.basename(package)
    try:
        with open(package, "rb") as source:
            package_hash = sha256(source.read())
        with open(f"{package}.cdx.json", encoding="utf-8") as source:
            bom = json.load(source)
    except (OSError, ValueError) as error:
        stop(f"cannot read {name} or its bill of materials: {error}")
    files = package_files(package)

    tool = bom.get("metadata", {}).get("component", {})
    version = tool.get("version", "")
    report.check(f"{name}: the tool", f"{tool.get('name')} {version}", "Orvane Tool of the package's version",
                 tool.get("name") == "Orvane Tool" and bool(version) and f"-{version}-" in name)
    report.check(f"{name}: the tool's licence", json.dumps(tool.get("licenses")), "MIT",
                 tool.get("licenses") == [{"license": {"id": "MIT"}}])
    given = tool.get("hashes")
    report.check(f"{name}: the package's SHA-256", package_hash if given == [{"alg": "SHA-256", "content": package_hash}]
                 else json.dumps(given), package_hash)

    components = bom.get("components", [])
    listed = {}
    for component in components:
        if component.get("type") == "file":
            hashes = {item.get("alg"): item.get("content") for item in component.get("hashes", [])}
            listed[component.get("name")] = hashes.get("SHA-256")
    wrong = sorted(member for member, data in files.items() if member in listed and listed[member] != sha256(data))
    absent = sorted(set(files) - set(listed))
    extra = sorted(set(listed) - set(files))
    problems = [f"wrong hash of {member}" for member in wrong] + [f"missing {member}" for member in absent] + \
        [f"{member} is not in the package" for member in extra]
    report.check(f"{name}: the files and their SHA-256", "; ".join(problems) or f"all {len(files)}",
                 "each file of the package with its hash", not problems)

    named = notices_components(files)
    if named is None:
        report.check(f"{name}: the notices", "none, or more than one", f"one {NOTICES}", False)
        return
    libraries = set()
    for component in components:
        if component.get("type") == "library":
            debian = debian_purl(component.get("purl"))
            if debian:
                libraries.add((component.get("name"), *debian))
    missing = sorted(f"{package_name} {debian_version} as {title}" for title, package_name, debian_version in named
                     if not any(title.startswith(f"{library} ") and (package_name, debian_version) == (p, v)
                                for library, p, v in libraries))
    report.check(f"{name}: the components of its notices", "missing " + "; ".join(missing) if missing
                 else f"all {len(named)}", "each with its Debian package and version", bool(named) and not missing)


def main(argv):
    if not argv:
        stop("usage: check-sbom.py PACKAGE...")
    documents = []
    for package in argv:
        if not os.path.isfile(package) or not os.path.isfile(f"{package}.cdx.json"):
            stop(f"{package} or its bill of materials {package}.cdx.json does not exist")
        documents.append(f"{package}.cdx.json")
    node = shutil.which("node")
    if node is None:
        stop("Node.js is missing (scripts/ensure-deps.sh installs nodejs): the CycloneDX library runs on it")
    run = subprocess.run([node, VALIDATOR, *documents], capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    if run.returncode not in (0, 1):
        stop(f"{VALIDATOR} could not validate: {run.stderr.strip()}")
    report = Report()
    report.check("CycloneDX validation", "fails" if run.returncode else "passes", "passes", run.returncode == 0)
    for package in argv:
        check(package, report)
    return report.verdict("check-sbom", f"{len(argv)} package(s)")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
