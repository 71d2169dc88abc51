#!/usr/bin/python3
"""The bill of materials of each release package: a CycloneDX 1.6 JSON document beside it.

  sbom.py write DIST_DIR X64_BUILD X86_BUILD PACKAGE...
      Writes DIST_DIR/PACKAGE.cdx.json for each package in DIST_DIR, as it ships
      (signed or not). A package whose name says -x86. is of the x86 build, any other of
      the x64 build; a recorder's (-recorder-) programs are those of bin/recorder.

Each document names:
  - the package itself as the tool, Orvane Tool with its version, the MIT licence and
    the package's own SHA-256;
  - every file the package holds, with its SHA-256;
  - every third-party component linked into its programs, from the very data that
    THIRD-PARTY-NOTICES.txt is written from (scripts/notices.py: the linker maps, dpkg and
    the Debian copyright files): its Debian package and version as a package URL, and
    its licences as an SPDX expression;
  - which program links which component (the dependencies).

Nothing in it depends on the time or the folder built in: the time is the commit's
(SOURCE_DATE_EPOCH), and the serial number is a name-based UUID of the rest of the
document, so the same package gets the same document, and any other package another one.
scripts/check-sbom.py checks the documents.
"""

import collections
import hashlib
import importlib
import json
import os
import re
import sys
import time
import urllib.parse
import uuid
import zipfile

import notices  # first: it says what to install when python3-debian is missing
from debian import deb822

SPEC_VERSION = "1.6"
# The namespace of the documents' serial numbers, fixed once.
SERIAL_NAMESPACE = uuid.UUID("47de0cd4-36c3-4fae-b4e8-934804ee983f")
PROGRAMS = (".exe", ".dll")
# The licences of the Debian copyright files (their License fields' short names) that the
# notices give, as SPDX identifiers. One with no SPDX identifier is a LicenseRef- of its
# Debian name; its text is in the package's THIRD-PARTY-NOTICES.txt. A name not here stops
# the release: a newer copyright file may mean another licence by it.
SPDX_IDS = {
    "ZPL-2.1": "ZPL-2.1",
    "expat": "MIT",
    "ISC": "ISC",
    "BSD-2-clause-NetBSD": "BSD-2-Clause",
    "BSD-3-clause": "BSD-3-Clause",
    # The three-clause text with Lockless Inc. and Google Inc. as the names not to endorse.
    "BSD-3-clause-Lockless": "BSD-3-Clause",
    "BSD-C3": "BSD-3-Clause",
    # "... is freely granted, provided that this notice is preserved": SPDX's SunPro.
    "Permissive-Sun": "SunPro",
    "public-domain": "LicenseRef-public-domain",
    "Lucent": "LicenseRef-Lucent",
    "David-Gay": "LicenseRef-David-Gay",
    "Keith-Marshall": "LicenseRef-Keith-Marshall",
}
# GCC's runtime libraries, as GCC's copyright file grants them (notices.gcc_notice checks
# that it still does).
GCC_RUNTIME = "GPL-3.0-or-later WITH GCC-exception-3.1"


class NoBill(Exception):
    """A document cannot be made, and why."""


def fail(message):
    sys.exit(f"sbom: {message}")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def package_files(path):
    """[(name in the package, bytes)] in the package's order: a zip's members by their
    full names, an installer package's files by the names they are installed under."""
    if path.lower().endswith(".msi"):
        # check-notices.py reads installer packages with msitools; the same reading here.
        files = importlib.import_module("check-notices").read_msi(path)
        return sorted(files.items())
    try:
        with zipfile.ZipFile(path) as archive:
            return [(name, archive.read(name)) for name in archive.namelist() if not name.endswith("/")]
    except (zipfile.BadZipFile, OSError) as error:
        raise NoBill(f"cannot read {path}: {error}") from error


def programs_of(files, build, folder):
    """{name in the package: the program the build made} for the package's programs.
    A kit's files are in one folder, its test programs under bin/ there, as in the build."""
    names = [name for name, _ in files]
    tops = {name.split("/", 1)[0] for name in names}
    top = next(iter(tops)) + "/" if len(tops) == 1 and all("/" in name for name in names) else ""
    found = {}
    for name in names:
        if name.lower().endswith(PROGRAMS):
            inner = name[len(top):]
            inner = inner[len("bin/"):] if inner.startswith("bin/") else inner
            path = os.path.join(build, "bin", folder, inner)
            if not os.path.isfile(notices.map_path(path)):
                raise NoBill(f"{name}: no linker map at {notices.map_path(path)}, so what it links is unknown")
            found[name] = path
    return found


def cache_value(build, key):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                found = re.match(rf"{re.escape(key)}:[A-Z]*=(.*)", line.rstrip("\n"))
                if found:
                    return found.group(1)
    except OSError as error:
        raise NoBill(f"cannot read the build's cache: {error}") from error
    raise NoBill(f"{build}/CMakeCache.txt has no {key}")


def architectures(packages):
    run = notices.dpkg("dpkg-query", "-W", "-f", "${Package}\t${Architecture}\n", *sorted(packages))
    found = dict(line.split("\t") for line in run.stdout.splitlines() if "\t" in line)
    missing = sorted(package for package in packages if package.split(":")[0] not in found)
    if missing:
        raise NoBill(f"dpkg-query knows no architecture of {', '.join(missing)}: {run.stderr.strip()}")
    return {package: found[package.split(":")[0]] for package in packages}


def purl(package, version, arch):
    # As the package URL's reference implementation (packageurl-js) writes it.
    return (f"pkg:deb/debian/{urllib.parse.quote(package.split(':')[0], safe='')}"
            f"@{urllib.parse.quote(version, safe=':+~')}?arch={urllib.parse.quote(arch, safe='')}")


def spdx_expression(synopses, path):
    """The licences that DEP-5 License fields name, ANDed, each once, as SPDX writes them."""
    terms = []
    for synopsis in synopses:
        if "," in synopsis:
            raise NoBill(f"{path}: the licence field '{synopsis}' lists with commas, which is not read here")
        words = re.split(r"\s+(and|or)\s+", synopsis.strip())
        spelled = []
        for index, word in enumerate(words):
            if index % 2:
                spelled.append(word.upper())
            elif word in SPDX_IDS:
                spelled.append(SPDX_IDS[word])
            else:
                raise NoBill(f"{path} names the licence {word}, which has no SPDX identifier in "
                             "scripts/sbom.py (SPDX_IDS): read its text and add it")
        term = " ".join(spelled)
        if "OR" in spelled[1::2]:
            term = f"({term})"
        if term not in terms:
            terms.append(term)
    return " AND ".join(terms)


def licence_of(component, package, libraries):
    """The SPDX expression of what the notices give for one component from one package."""
    path, text = notices.copyright_of(package)
    if component.get("gcc"):
        notices.gcc_notice(path, text, libraries)
        return GCC_RUNTIME
    synopses = []
    for block in notices.dep5_notice(component, path, text):
        paragraph = deb822.Deb822(block.splitlines())
        if "Files" in paragraph:
            synopses.append(paragraph["License"].splitlines()[0].strip())
    return spdx_expression(synopses, path)


def document(package_path, build, folder):
    """The CycloneDX document of one package, as a dict."""
    build = os.path.abspath(build)
    name = os.path.basename(package_path)
    with open(package_path, "rb") as source:
        package_hash = sha256(source.read())
    files = package_files(package_path)
    programs = programs_of(files, build, folder)
    version = cache_value(build, "CMAKE_PROJECT_VERSION")
    try:
        linked = notices.third_party(build, programs) if programs else []
        facts = notices.package_facts({item.package for item in linked})
        arch = architectures({item.package for item in linked})
        libraries = []
        into = collections.defaultdict(set)  # {program: {library ref}}
        grouped = collections.defaultdict(list)
        for item in linked:
            grouped[(item.component, item.package)].append(item)
        for component in notices.COMPONENTS:
            for (component_name, package), items in sorted(grouped.items()):
                if component_name != component["name"]:
                    continue
                debian_version = facts[package][1]
                ref = f"{component_name} ({package})"
                gcc = {notices.GCC_LIBRARIES[os.path.basename(item.shown)] for item in items} \
                    if component.get("gcc") else set()
                libraries.append({
                    "type": "library",
                    "bom-ref": ref,
                    "name": component_name,
                    "version": notices.upstream_versions([debian_version])[0],
                    "description": f"linked from the Debian package {package} {debian_version} "
                                   f"(source {facts[package][0]})",
                    "licenses": [{"expression": licence_of(component, package, gcc)}],
                    "purl": purl(package, debian_version, arch[package]),
                })
                for item in items:
                    into[item.program].add(ref)
    except notices.NoNotice as error:
        raise NoBill(f"{name}: {error}") from error

    tool = {
        "type": "application",
        "bom-ref": "Orvane Tool",
        "name": "Orvane Tool",
        "version": version,
        "publisher": "Orvane",
        "licenses": [{"license": {"id": "MIT"}}],
        "hashes": [{"alg": "SHA-256", "content": package_hash}],
        "properties": [{"name": "orvane:package", "value": name}],
    }
    shipped = [{"type": "file", "bom-ref": f"file {member}", "name": member,
                "hashes": [{"alg": "SHA-256", "content": sha256(data)}]} for member, data in files]
    dependencies = [{"ref": tool["bom-ref"], "dependsOn": [item["bom-ref"] for item in shipped]}]
    dependencies += [{"ref": f"file {program}", "dependsOn": sorted(into[program])}
                     for program in sorted(into)]
    dependencies += [{"ref": library["bom-ref"]} for library in libraries]
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        raise NoBill("SOURCE_DATE_EPOCH must be the commit's time in seconds (git log -1 --format=%ct)")
    bom = {
        "$schema": f"http://cyclonedx.org/schema/bom-{SPEC_VERSION}.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": SPEC_VERSION,
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": [{"type": "application", "name": "scripts/sbom.py", "version": version,
                                      "publisher": "Orvane"}]},
            "component": tool,
        },
        "components": shipped + libraries,
        "dependencies": dependencies,
    }
    body = json.dumps(bom, sort_keys=True, ensure_ascii=False, separators=(",", ":"))
    serial = uuid.uuid5(SERIAL_NAMESPACE, sha256(body.encode("utf-8")))
    # The serial number right after the fields that say what the document is.
    ordered = {}
    for key, value in bom.items():
        ordered[key] = value
        if key == "specVersion":
            ordered["serialNumber"] = f"urn:uuid:{serial}"
    return ordered


def write(dist, x64_build, x86_build, names):
    for name in names:
        build = x86_build if "-x86." in name else x64_build
        folder = "recorder" if "-recorder-" in name else ""
        package = os.path.join(dist, name)
        if not os.path.isfile(package):
            raise NoBill(f"{package} does not exist")
        text = json.dumps(document(package, build, folder), indent=2, ensure_ascii=False) + "\n"
        with open(f"{package}.cdx.json", "w", encoding="utf-8", newline="\n") as target:
            target.write(text)


def main(argv):
    if len(argv) >= 5 and argv[0] == "write":
        try:
            write(argv[1], argv[2], argv[3], argv[4:])
        except NoBill as error:
            fail(str(error))
    else:
        fail("usage: write DIST_DIR X64_BUILD X86_BUILD PACKAGE...")


if __name__ == "__main__":
    main(sys.argv[1:])
