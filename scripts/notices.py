#!/usr/bin/python3
"""THIRD-PARTY-NOTICES.txt: the notices for the code that the toolchain links into a
package's programs, taken from the linker's maps and the toolchain's own copyright files.

  notices.py write OUT.txt BUILD_DIR NAME=PROGRAM...
      Writes the notices for the programs, each named NAME as the package names it and
      PROGRAM as the build made it (a path in BUILD_DIR/bin). Each program's map lies
      beside it, with .map in place of .exe or .dll (app/CMakeLists.txt).

A map names every object and archive member that went into its program. What the
build compiled from the project's own sources is covered by LICENSE.txt; everything
else is looked up with dpkg: the Debian package that installed the archive, or the
sources that the build compiled (GoogleTest, from /usr/src), and that package's
/usr/share/doc/PACKAGE/copyright gives the notice. So a newer toolchain brings its own
text, and anything linked that no component below covers stops the release with its
name: the notices are never silently short.

Code that lives in headers alone never shows in a map: it is compiled into the
project's own objects. So the headers each of those objects was compiled from (Ninja's
record of the compiler's dependency files) are looked up too, but for the toolchain's
own, the C++ and Windows runtime: one from a package whose component is not linked
into that program brings its notice, and one that no component covers stops the
release.

The text is the same for the same build: nothing in it depends on the time, the build
folder or the locale. It is ASCII with CR LF line ends, for Notepad; where a program's
name is not ASCII (a check kit's folder), UTF-8 with a byte-order mark.
"""

import collections
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

try:
    from debian import copyright as dep5
    from debian.debian_support import Version
except ImportError as missing:
    sys.exit(f"notices: {missing}: Debian's python3-debian reads the copyright files "
             "(scripts/ensure-deps.sh installs it)")

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
OBJECT_SUFFIXES = (".o", ".obj", ".res")
RULE = "=" * 78

# Which part of which Debian source package a linked file is, and where in that
# package's copyright file its notice is. The mingw-w64 runtime is everything of
# mingw-w64's but winpthreads: its import libraries, startup objects and C runtime.
# DEP-5 files name their paragraphs by source path: "*" is the catch-all paragraph;
# "not" leaves out the paragraphs of sources that go into none of the files linked.
COMPONENTS = [
    {"name": "mingw-w64 runtime", "source": "mingw-w64", "files": None,
     "paragraphs": ["*", "mingw-w64-crt/"], "not": ["mingw-w64-crt/profile/", "mingw-w64-crt/testcases/"],
     # The profiler's runtime (-pg) is under other terms than the rest, so it is left
     # out of the notice, and a program that links it fails here.
     "never": r"libgmon\.a|gcrt\d?\.o"},
    {"name": "winpthreads", "source": "mingw-w64", "files": r"lib(win)?pthread(\.dll)?\.a",
     "paragraphs": ["mingw-w64-libraries/winpthreads/"], "not": ["mingw-w64-libraries/winpthreads/tests_pthread/"]},
    {"name": "GCC runtime libraries", "source": "gcc-mingw-w64", "files": None, "gcc": True},
    {"name": "GoogleTest", "source": "googletest", "files": None, "paragraphs": ["*"], "not": ["debian/"]},
]
# GCC's runtime, by the name under which GCC's copyright file lists the libraries that
# the GCC Runtime Library Exception covers; a GCC library not listed there (libquadmath,
# under the LGPL) needs a notice of its own.
GCC_LIBRARIES = {
    "libstdc++.a": "libstdc++-v3", "libsupc++.a": "libstdc++-v3",
    "libgcc.a": "libgcc", "libgcc_eh.a": "libgcc", "crtbegin.o": "libgcc", "crtend.o": "libgcc",
    "crtfastmath.o": "libgcc", "libssp.a": "libssp", "libssp_nonshared.a": "libssp",
    "libatomic.a": "libatomic", "libgomp.a": "libgomp",
}
# The source packages of the compiler's own headers and of the Windows headers, the C++
# and Windows runtime: what a program takes from them is under the notices of the
# runtime's libraries, which every program links and its map names.
RUNTIME_HEADERS = {"mingw-w64", "gcc-mingw-w64"}


class NoNotice(Exception):
    """Something is linked that no notice covers, or a notice cannot be made."""


def fail(message):
    sys.exit(f"notices: {message}")


def map_path(program):
    return os.path.splitext(program)[0] + ".map"


def map_inputs(path):
    """What the linker took into the program: (file, member) for each archive member,
    (file, None) for each object file, as the map names them."""
    with open(path, encoding="utf-8", errors="surrogateescape") as linker_map:
        lines = linker_map.read().splitlines()
    inputs = set()
    members = True
    for line in lines:
        if line.startswith(("Discarded input sections", "Allocating common symbols", "Memory Configuration")):
            members = False
        found = re.match(r"(\S.*?\.a)\(([^()]+)\)(\s|$)", line) if members else None
        if found:
            inputs.add((found.group(1), found.group(2)))
            continue
        load = re.fullmatch(r"LOAD (.+)", line)
        if load and load.group(1).endswith(OBJECT_SUFFIXES):
            inputs.add((load.group(1), None))
    if not inputs:
        raise NoNotice(f"{path} names nothing linked: it is not a linker map")
    return inputs


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip("/") + "/")


class Build:
    """What one build folder compiled: each object it made, from which source."""

    def __init__(self, folder):
        commands = os.path.join(folder, "compile_commands.json")
        try:
            with open(commands, encoding="utf-8") as source:
                entries = json.load(source)
        except (OSError, ValueError) as error:
            raise NoNotice(f"cannot read {commands}: {error}") from error
        # The maps name what the build made relative to where the linker ran: the
        # folder the compile commands ran in.
        self.folder = os.path.realpath(entries[0]["directory"] if entries else folder)
        self.sources = {}
        for entry in entries:
            words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
            directory = entry.get("directory", self.folder)
            source = os.path.normpath(os.path.join(directory, entry["file"]))
            # windres takes its output last, without -o.
            for word in words[1:]:
                if word.endswith(OBJECT_SUFFIXES) and "CMakeFiles/" in word:
                    self.sources[os.path.normpath(os.path.join(directory, word))] = source

    def absolute(self, path):
        return os.path.normpath(os.path.join(self.folder, path))

    def objects_of(self, path, member):
        """The objects the build made that are an object it linked, or a member of an
        archive it made."""
        path = self.absolute(path)
        if member is None:
            if path in self.sources:
                return [path]
            raise NoNotice(f"{path} is in the build folder but no compile command made it")
        name = os.path.basename(path)
        if name.endswith(".dll.a"):
            return []  # the import library of a DLL linked here, of its own objects
        target = re.sub(r"^lib", "", name[:-len(".a")])
        made = [obj for obj in self.sources if os.path.basename(obj) == member]
        found = [obj for obj in made if f"/CMakeFiles/{target}.dir/" in obj] or made
        if not found:
            raise NoNotice(f"{path}({member}) is in the build folder but no compile command made it")
        return sorted(found)

    def headers_read(self, objects):
        """{object: [header, ...]}: what the compiler read to make each object, from
        Ninja's log of its dependency files (CMake's Ninja builds keep them nowhere
        else). Ninja cuts a log short where it finds a record half written, so it reads
        a copy: a build of this tree may be writing the log meanwhile."""
        if not objects:
            return {}
        log = os.path.join(self.folder, ".ninja_deps")
        targets = {os.path.relpath(obj, self.folder): obj for obj in objects}
        with tempfile.TemporaryDirectory() as private:
            try:
                shutil.copyfile(log, os.path.join(private, ".ninja_deps"))
            except OSError as error:
                raise NoNotice(f"no record of the headers the build read ({error}): without it, code "
                               "compiled from headers alone would have no notice") from error
            try:
                run = subprocess.run(["ninja", "-C", private, "-f", os.devnull, "-t", "deps", *sorted(targets)],
                                     capture_output=True, encoding="utf-8", errors="surrogateescape",
                                     env=dict(os.environ, LC_ALL="C"))
            except OSError as error:
                raise NoNotice(f"ninja cannot run ({error}): it reads {log}, the record of the headers "
                               "the build read") from error
        unknown = re.search(r"unknown target '(.*?)'", run.stderr)
        if unknown:
            raise NoNotice(f"{self.absolute(unknown.group(1))} is linked, but {log} has no record of the headers "
                           "it was compiled from: build the tree again")
        if run.returncode != 0:
            raise NoNotice(f"ninja -t deps on a copy of {log} failed: {run.stderr.strip()}")
        found = {}
        current = None
        for line in run.stdout.splitlines():
            record = re.match(r"(\S.*): #deps \d+", line)
            if record:
                current = found.setdefault(targets[record.group(1)], []) if record.group(1) in targets else None
            elif line.startswith("    ") and current is not None:
                current.append(self.absolute(line[4:]))
        missing = sorted(set(objects) - set(found))
        if missing:
            raise NoNotice(f"ninja -t deps gave no record for {', '.join(missing)}")
        return found


def dpkg(*command):
    try:
        return subprocess.run(list(command), capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    except OSError as error:
        raise NoNotice(f"{command[0]} cannot run ({error}): the notices come from the Debian packages "
                       "that installed the toolchain") from error


def owners(paths):
    """{path: [Debian package, ...]} for the paths dpkg knows."""
    if not paths:
        return {}
    run = dpkg("dpkg", "-S", *sorted(paths))
    found = {}
    for line in run.stdout.splitlines():
        if line.startswith("diversion by"):
            continue
        packages, sep, path = line.partition(": ")
        if sep and path in paths:
            found[path] = sorted(name.strip() for name in packages.split(","))
    return found


def package_facts(packages):
    """{package: (source package, version)} from dpkg-query."""
    run = dpkg("dpkg-query", "-W", "-f", "${Package}\t${source:Package}\t${Version}\n", *sorted(packages))
    facts = {}
    for line in run.stdout.splitlines():
        name, source, version = line.split("\t")
        facts[name] = (source, version)
    for package in packages:
        if package.split(":")[0] not in facts:
            raise NoNotice(f"dpkg-query knows no package {package}: {run.stderr.strip()}")
    return {package: facts[package.split(":")[0]] for package in packages}


def component_of(source, file_name):
    """The component a file of that source package is, or None when no notice covers it."""
    ours = [component for component in COMPONENTS if component["source"] == source]
    for component in sorted(ours, key=lambda component: component["files"] is None):
        if component["files"] is None or re.fullmatch(component["files"], file_name):
            if re.fullmatch(component.get("never", "$^"), file_name):
                return None
            if component.get("gcc") and file_name not in GCC_LIBRARIES:
                return None
            return component
    return None


Linked = collections.namedtuple("Linked", "component package shown program")


def of_this_project(build, path):
    return inside(path, ROOT) or inside(path, build.folder)


def third_party(build, programs):
    """What of others' is linked into the programs: a Linked for each file, for each
    program. programs: {name in the package: path of the program}."""
    build = Build(build)
    wanted = []  # (program, path dpkg is asked about, how the notices name it)
    unknown = []
    own_objects = collections.defaultdict(set)  # {object compiled from our sources: {program, ...}}
    for name, program in sorted(programs.items()):
        try:
            inputs = map_inputs(map_path(program))
        except OSError as error:
            raise NoNotice(f"no linker map for {name}: {error}") from error
        for path, member in sorted(inputs):
            absolute = build.absolute(path)
            if inside(absolute, build.folder):
                for obj in build.objects_of(path, member):
                    source = build.sources[obj]
                    if of_this_project(build, source):
                        own_objects[obj].add(name)
                    else:
                        archive = os.path.basename(absolute)
                        wanted.append((name, source, f"{source} (compiled into {archive})"))
            elif not inside(absolute, ROOT):
                wanted.append((name, absolute, absolute))
    reads = build.headers_read(own_objects)
    others = {header for headers in reads.values() for header in headers}
    others = {header for header in others if not of_this_project(build, header)}
    # (program, header, the source that included it)
    included = sorted({(name, header, build.sources[obj]) for obj, headers in reads.items()
                       for header in headers if header in others for name in own_objects[obj]})
    asked = {path for _, path, _ in wanted} | {header for _, header, _ in included}
    found = owners(asked)
    # dpkg names files by the paths it installed them under, which a symlinked folder
    # on the way may hide.
    real = {os.path.realpath(path): path for path in asked if path not in found}
    for path, packages in owners(set(real)).items():
        found[real[path]] = packages
    facts = package_facts({package for packages in found.values() for package in packages})
    def components(name, path, shown, file_name, skip_sources=()):
        """(package, component) for each package that installed PATH, or its reason in unknown."""
        packages = found.get(path)
        if not packages:
            unknown.append(f"{shown} in {name}: no Debian package installed it")
            return
        for package in packages:
            source, version = facts[package]
            if source in skip_sources:
                continue
            component = component_of(source, file_name)
            if component is None:
                unknown.append(f"{shown} in {name}: no notice covers {package} {version} (source {source})")
            else:
                yield package, component

    linked = [Linked(component["name"], package, shown, name) for name, path, shown in wanted
              for package, component in components(name, path, shown, os.path.basename(shown.split(" ")[0]))]
    # A header of a component linked into the same program is under the notice already
    # given; one of any other brings its component's notice, as its code is there.
    given = {(item.component, item.program) for item in linked}
    for name, header, source in included:
        # Named from the tree, so that the notices do not hold the folder built in.
        shown = f"{header} (included by {os.path.relpath(source, ROOT) if inside(source, ROOT) else source})"
        for package, component in components(name, header, shown, os.path.basename(header), RUNTIME_HEADERS):
            if (component["name"], name) not in given:
                linked.append(Linked(component["name"], package, shown, name))
    if unknown:
        raise NoNotice("linked, but no notice covers it:\n  " + "\n  ".join(sorted(set(unknown))))
    return linked


def read_text(path, what):
    """A file's text with LF line ends; a file that is not UTF-8 stops the release."""
    try:
        with open(path, encoding="utf-8") as source:
            return source.read().replace("\r\n", "\n")
    except UnicodeDecodeError as error:
        raise NoNotice(f"{path} is not UTF-8 ({error}), so {what} cannot be read from it") from error
    except OSError as error:
        raise NoNotice(f"{what} is not installed: {error}") from error


def copyright_of(package):
    path = f"/usr/share/doc/{package.split(':')[0]}/copyright"
    return path, read_text(path, f"the notice of {package}")


def dep5_notice(component, path, text):
    """The paragraphs of a machine-readable copyright file (DEP-5) that cover the
    component, as the file has them, with the texts of the licences they name but do
    not spell out."""
    try:
        parsed = dep5.Copyright(text.splitlines(keepends=True))
    except (dep5.Error, ValueError) as error:
        raise NoNotice(f"{path} is not a machine-readable copyright file: {error}") from error
    standalone = {paragraph.license.synopsis: paragraph for paragraph in parsed.all_license_paragraphs()}
    chosen = []
    for paragraph in parsed.all_files_paragraphs():
        patterns = paragraph.files
        if any(pattern == "*" if part == "*" else pattern.startswith(part)
               for pattern in patterns for part in component["paragraphs"]) and \
           not all(any(pattern.startswith(part) for part in component["not"]) for pattern in patterns):
            chosen.append(paragraph)
    if not chosen:
        raise NoNotice(f"{path} has no paragraph for {component['name']}")
    needed = []
    for paragraph in chosen:
        if not paragraph.license.text:
            for name in re.split(r"\s+(?:and|or)\s+|,\s*", paragraph.license.synopsis):
                if name not in standalone:
                    raise NoNotice(f"{path} names the licence {name} without its text")
                if name not in needed:
                    needed.append(name)
    return [paragraph.dump() for paragraph in chosen] + [standalone[name].dump() for name in needed]


def text_blocks(text):
    """GCC's copyright file cut at its blank lines: it is free text, not DEP-5."""
    return [block.strip("\n") for block in re.split(r"\n(?:[ \t]*\n)+", text) if block.strip()]


def gcc_notice(path, text, libraries):
    """GCC's copyright statement, the list of runtime libraries under the GCC Runtime
    Library Exception (which must hold each library linked), the Exception and the GPL
    it adds to. GCC's copyright file is not machine-readable, so it is cut at its
    headings; a file without them stops the release rather than lose a notice."""
    blocks = text_blocks(text)
    start = next((i for i, block in enumerate(blocks) if block.startswith("GCC is Copyright")), None)
    runtime = next((i for i, block in enumerate(blocks) if "GCC Runtime Library Exception" in " ".join(block.split())
                    and block.startswith("The following runtime libraries")), None)
    if start is None or runtime is None or runtime + 1 >= len(blocks) or runtime < start:
        raise NoNotice(f"{path} has no GCC copyright statement with the list of runtime libraries")
    listed = re.findall(r"^\s*-\s+(\S+)", blocks[runtime + 1], re.M)
    missing = sorted(set(libraries) - set(listed))
    if missing:
        raise NoNotice(f"{path} does not list {', '.join(missing)} under the GCC Runtime Library Exception")
    exception = re.search(r"^GCC RUNTIME LIBRARY EXCEPTION\n.*?requirements of the license of GCC\.\n", text, re.S | re.M)
    if not exception:
        raise NoNotice(f"{path} does not hold the text of the GCC Runtime Library Exception")
    gpl = re.search(r"version 3 of this\s+license in `(/usr/share/common-licenses/GPL-3)'", text)
    if not gpl:
        raise NoNotice(f"{path} does not say where the text of the GPL version 3 is")
    gpl_text = read_text(gpl.group(1), f"the GPL that {path} names")
    return blocks[start:runtime + 2] + [exception.group(0), gpl_text]


def upstream_versions(versions):
    """The upstream parts of Debian versions, each once, oldest first."""
    return sorted({Version(version).upstream_version for version in versions}, key=Version)


def notices(build, programs):
    """The text of THIRD-PARTY-NOTICES.txt for the programs (see third_party)."""
    linked = third_party(build, programs)
    by_component = collections.defaultdict(list)
    for item in linked:
        by_component[item.component].append(item)
    facts = package_facts({item.package for item in linked})
    sections = []
    for component in COMPONENTS:
        items = by_component.get(component["name"])
        if not items:
            continue
        packages = sorted({item.package for item in items})
        versions = upstream_versions(facts[package][1] for package in packages)
        texts = {}
        for package in packages:
            path, text = copyright_of(package)
            if component.get("gcc"):
                libraries = {GCC_LIBRARIES[os.path.basename(item.shown)] for item in items if item.package == package}
                parts = gcc_notice(path, text, libraries)
            else:
                parts = dep5_notice(component, path, text)
            texts.setdefault("\n\n".join(part.strip("\n") for part in parts), []).append(path)
        lines = [RULE, f"{component['name']} {', '.join(versions)}", RULE, ""]
        lines += [f"Debian package: {package} {facts[package][1]}" for package in packages]
        lines.append("Linked into:")
        lines += [f"  {program}" for program in sorted({item.program for item in items})]
        lines.append("Linked from:")
        lines += [f"  {shown}" for shown in sorted({item.shown for item in items})]
        for text, paths in texts.items():
            lines += ["", f"The notice, from {' and '.join(paths)}:", "", text]
        sections.append("\n".join(lines))
    names = [f"{component['name']} {', '.join(upstream_versions(facts[i.package][1] for i in items))}"
             for component in COMPONENTS for items in [by_component.get(component["name"])] if items]
    head = [
        "Third-party notices",
        "",
        "Orvane Tool is under the MIT licence: see LICENSE.txt. Its programs also hold code",
        "of the components below, which the compiler linked into them; each is named with",
        "its version, the files it was linked from and its licence, as the Debian package",
        "it was built with states it.",
        "",
        "Programs:",
    ] + [f"  {name}" for name in sorted(programs)] + [
        "",
        "Components:",
    ] + [f"  {name}" for name in names]
    text = "\n".join(head) + "\n\n" + "\n\n".join(sections) + "\n"
    return re.sub(r"[ \t]+\n", "\n", text).replace("\n", "\r\n")


def encoded(text):
    try:
        return text.encode("ascii")
    except UnicodeEncodeError:
        return b"\xef\xbb\xbf" + text.encode("utf-8")


def main(argv):
    if len(argv) >= 4 and argv[0] == "write":
        out, build = argv[1], argv[2]
        programs = {}
        for item in argv[3:]:
            name, sep, path = item.partition("=")
            if not sep or not name or not os.path.isfile(path):
                fail(f"expected NAME=PROGRAM with an existing program, got '{item}'")
            programs[name] = path
        try:
            data = encoded(notices(build, programs))
        except NoNotice as error:
            fail(str(error))
        with open(out, "wb") as target:
            target.write(data)
    else:
        fail("usage: write OUT.txt BUILD_DIR NAME=PROGRAM...")


if __name__ == "__main__":
    main(sys.argv[1:])
