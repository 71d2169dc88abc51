#!/usr/bin/python3
"""Checks a built Orvane.exe and its stand-in Quandel.dll by reading their PE files.

The x86 build cannot run on these machines, so this is how it is checked; the x64
build gets the same checks before it is run under Wine.

  check-pe.py --arch x86|x64 --version 1.0.1.507 BIN_DIR
  check-pe.py --arch x64 --version 1.0.1.507 --exe PATH --dll PATH [--map PATH]
              [--compile-commands PATH]

The linker's map (Orvane.map beside Orvane.exe by default) shows which objects pulled
in the stack-protector functions and which objects make up the program; a stripped
executable no longer says either. The build's compile_commands.json (in the folder
above Orvane.exe by default) shows how each of those objects was compiled.

Prints one line per check, "ok" or "FAIL" with what was found against what was
expected, and exits 1 when any check fails (2 on bad usage or an unreadable file).
"""

import argparse
import os
import json
import re
import shlex
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

try:
    import pefile
except ImportError:
    sys.exit("check-pe: python3-pefile is missing (scripts/ensure-deps.sh installs it)")

from check_report import Report

MACHINES = {"x86": 0x014C, "x64": 0x8664}
MACHINE_NAMES = {0x014C: "i386", 0x8664: "x86-64"}
SUBSYSTEM_GUI = 2

# The tablet maker's library: the only DLL that is not part of Windows. The program
# loads it itself, by full path, so the executable must not import it.
TABLET_DLL = "quandel.dll"
TABLET_FUNCTIONS = {"DetectDevice", "ReadBuffer", "WriteBuffer", "EraseBlock"}

# Everything else must come with Windows itself. The build is linked statically, so
# what remains is what the code and mingw's runtime call:
#   kernel32  files, processes, the tick counter, and winpthread's threads and locks;
#   user32    the window, its controls, timers, the message loop and the error box;
#   gdi32     the fonts and the background brush;
#   advapi32  the keyboard layout's registry lookup for the log's input method;
#   msvcrt    the C runtime that mingw-w64 links every program against.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll"}

# The image's hardening: placed at a random address (with the relocations that needs),
# above 4 GiB too on x64, no code run from data pages, no Terminal Services shims.
DLL_CHARACTERISTICS = {
    "ASLR (dynamic base)": 0x0040,
    "NX compatible": 0x0100,
    "terminal-server aware": 0x8000,
}
HIGH_ENTROPY_VA = 0x0020
RELOCS_STRIPPED = 0x0001
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
# What libssp prints when a canary was overwritten: in the image only when a compiled
# function that checks a canary called for the handler.
STACK_SMASH_TEXT = b"*** stack smashing detected ***"

RT_MANIFEST = 24
RT_GROUP_ICON = 14
RT_VERSION = 16
MANIFEST_NS = "{urn:schemas-microsoft-com:asm.v3}"


# Only the directories the checks read: a full load also parses every relocation and
# unwind entry (74 ms against 5 ms for Orvane.exe), and the fault tests load many
# altered copies.
DIRECTORIES = [pefile.DIRECTORY_ENTRY[f"IMAGE_DIRECTORY_ENTRY_{name}"] for name in ("IMPORT", "EXPORT", "RESOURCE")]


def load(path):
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=DIRECTORIES)
        return pe
    except (OSError, pefile.PEFormatError) as error:
        sys.exit(f"check-pe: cannot read {path}: {error}")


def machine_name(value):
    return MACHINE_NAMES.get(value, f"0x{value:04X}")


def imports_by_dll(pe):
    """{dll name lower case: [(name or None, ordinal)]}"""
    table = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode("ascii", "replace").lower()
        table.setdefault(dll, []).extend(
            (imp.name.decode("ascii", "replace") if imp.name else None, imp.ordinal) for imp in entry.imports
        )
    return table


def resource_entries(pe, type_id):
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return []
    for entry in root.entries:
        if entry.id == type_id:
            return entry.directory.entries
    return []


def resource_data(pe, entry):
    """The bytes of the first language of a resource name entry."""
    language = entry.directory.entries[0]
    data = language.data.struct
    return pe.get_data(data.OffsetToData, data.Size)


def entry_name(entry):
    return str(entry.name) if entry.name is not None else f"#{entry.id}"


def execution_level(manifest_bytes):
    try:
        root = ElementTree.fromstring(manifest_bytes)
    except ElementTree.ParseError as error:
        return f"unreadable manifest ({error})"
    levels = [node.get("level") for node in root.iter(f"{MANIFEST_NS}requestedExecutionLevel")]
    return ", ".join(str(level) for level in levels) if levels else "none"


def version_of(high, low):
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def version_strings(pe):
    strings = {}
    for file_info in getattr(pe, "FileInfo", []):
        for info in file_info:
            for table in getattr(info, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return strings


def check_exe(report, path, arch, version):
    print(f"{path}")
    pe = load(path)
    report.check("machine", machine_name(pe.FILE_HEADER.Machine), machine_name(MACHINES[arch]))
    report.check("subsystem", pe.OPTIONAL_HEADER.Subsystem, f"{SUBSYSTEM_GUI} (GUI)",
                 pe.OPTIONAL_HEADER.Subsystem == SUBSYSTEM_GUI)
    report.check("link time stamp", pe.FILE_HEADER.TimeDateStamp, 0)

    imports = imports_by_dll(pe)
    report.check("Quandel.dll not imported", "imported" if TABLET_DLL in imports else "not imported",
                 "not imported (it is loaded at run time)", TABLET_DLL not in imports)
    others = sorted(imports)
    strangers = [dll for dll in others if dll not in SYSTEM_DLLS]
    report.check("other DLLs", ", ".join(others), "only " + ", ".join(sorted(SYSTEM_DLLS)), not strangers)

    check_hardening(report, pe, arch)

    manifests = resource_entries(pe, RT_MANIFEST)
    levels = [execution_level(resource_data(pe, entry)) for entry in manifests]
    report.check("manifest execution level", ", ".join(levels) or "no manifest", "requireAdministrator",
                 levels == ["requireAdministrator"])

    icons = [entry_name(entry) for entry in resource_entries(pe, RT_GROUP_ICON)]
    report.check("icon resource", ", ".join(icons) or "none", "MAINICON", "MAINICON" in icons)

    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not resource_entries(pe, RT_VERSION) or not fixed:
        report.check("version resource", "none", version, False)
        return
    fixed = fixed[0]
    report.check("file version", version_of(fixed.FileVersionMS, fixed.FileVersionLS), version)
    report.check("product version", version_of(fixed.ProductVersionMS, fixed.ProductVersionLS), version)
    strings = version_strings(pe)
    for key, expected in (("FileVersion", version), ("ProductVersion", version), ("FileDescription", "Orvane")):
        report.check(f"version text {key}", strings.get(key, "missing"), expected)


def check_hardening(report, pe, arch):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    wanted = dict(DLL_CHARACTERISTICS)
    if arch == "x64":
        wanted["high-entropy ASLR"] = HIGH_ENTROPY_VA
    for name, bit in wanted.items():
        report.check(name, "set" if flags & bit else "not set", "set")
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size
    stripped = pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED
    report.check("relocations for ASLR", f"{relocations} bytes" + (", marked stripped" if stripped else ""),
                 "present, not marked stripped", relocations > 0 and not stripped)


def product_references(map_text, member):
    """Product objects (not libraries) that the map says pulled in a runtime member whose
    name matches the pattern."""
    lines = map_text.splitlines()
    found = []
    for i, line in enumerate(lines[:-1]):
        if re.search(rf"\.a\({member}\)$", line.strip()):
            reference = lines[i + 1].strip()
            if ".obj (" in reference and not reference.startswith("/usr/"):
                found.append(reference)
    return found


def product_objects(map_text):
    """The program's own objects that the map says went into the image, as the linker
    names them (relative to the build folder): main.cpp.obj, or a library's member."""
    named = re.findall(r"^\s*(?:\S+\s+)?(?:0x[0-9a-f]+\s+0x[0-9a-f]+\s+)?([^/\s][^\s]*\.obj\)?)$", map_text, re.M)
    return sorted(set(named))


def compile_commands_for(entries, obj):
    """The compile command that made one object the map names, or None."""
    archive = re.fullmatch(r"(.*?)/?lib([^/]+)\.a\((.+)\)", obj)
    for entry in entries:
        words = shlex.split(entry.get("command", "")) if "command" in entry else entry.get("arguments", [])
        if "-o" not in words[:-1]:
            continue
        output = words[words.index("-o") + 1]
        if archive:
            folder, target, member = archive.groups()
            under = f"{folder}/CMakeFiles/{target}.dir/" if folder else f"CMakeFiles/{target}.dir/"
            if output.startswith(under) and os.path.basename(output) == member:
                return words
        elif output == obj:
            return words
    return None


def fortify_level(words):
    """The _FORTIFY_SOURCE level a command line leaves in effect (0 when none), and
    whether it optimises, without which the headers check nothing."""
    level, optimised = 0, False
    for word in words:
        if word.startswith("-D_FORTIFY_SOURCE"):
            value = word.partition("=")[2]
            level = int(value) if value.isdigit() else 1
        elif word == "-U_FORTIFY_SOURCE":
            level = 0
        elif re.fullmatch(r"-O(\d*|s|z|g|fast)", word):
            optimised = word != "-O0"
    return level, optimised


# A copy whose length the compiler cannot know into a buffer whose size it does: with
# the checked string functions in effect it must become a call that checks at run time.
FORTIFY_PROBE = """#include <cstring>
char probe_buffer_target(const char* source, std::size_t length) {
  char buffer[16];
  std::memcpy(buffer, source, length);
  return buffer[0];
}
"""


def compiler_checks_copies(words):
    """Whether this compiler, given an object's own command line, turns a copy it cannot
    prove safe into a __memcpy_chk call; and what it said when it could not compile."""
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
        elif word not in ("-MD", "-MMD"):
            kept.append(word)
    try:
        run = subprocess.run(kept[:1] + ["-x", "c++", "-S", "-o", "-"] + kept[1:] + ["-"], input=FORTIFY_PROBE,
                             capture_output=True, text=True)
    except OSError as error:
        return False, str(error)
    if run.returncode != 0:
        return False, (run.stderr.strip().splitlines() or ["no message"])[-1]
    return "__memcpy_chk" in run.stdout, ""


def check_fortify(report, map_text, commands_path):
    """mingw-w64's headers check a copy at run time only where the compiler cannot prove
    it safe, and whether any such copy is left depends on the compiler: at level 2, GCC
    12 leaves one in the program and GCC 13 and 14 none. So a checked call in the map
    proves nothing either way. What is checked is that every object of the program was
    compiled with the checks in effect, and that its compiler, given that object's own
    command line, does turn an unproven copy into a checked call."""
    expected = "every program object compiled with -D_FORTIFY_SOURCE=2 or more and optimised, by a compiler that checks an unproven copy (__memcpy_chk)"
    try:
        with open(commands_path, encoding="utf-8") as commands:
            entries = json.load(commands)
    except (OSError, ValueError) as error:
        report.check("fortified string functions", f"no compile commands ({error})", expected, False)
        return
    objects = product_objects(map_text)
    if not objects:
        report.check("fortified string functions", "no program object in the map", expected, False)
        return
    unchecked, command = [], None
    for obj in objects:
        words = compile_commands_for(entries, obj)
        level, optimised = fortify_level(words or [])
        if words is None:
            unchecked.append(f"{obj} (no compile command)")
        elif level < 2 or not optimised:
            unchecked.append(f"{obj} (_FORTIFY_SOURCE={level}{'' if optimised else ', not optimised'})")
        else:
            command = command or words
    if unchecked:
        report.check("fortified string functions", f"{len(unchecked)} of {len(objects)} objects without: "
                     + ", ".join(unchecked[:3]) + (", ..." if len(unchecked) > 3 else ""), expected, False)
        return
    checks, said = compiler_checks_copies(command)
    called = product_references(map_text, r"[\w-]+[-_]chk\.o")
    got = (f"{len(objects)} objects at _FORTIFY_SOURCE={fortify_level(command)[0]}, "
           + ("the compiler checks an unproven copy" if checks else
              f"the compiler leaves an unproven copy unchecked{': ' + said if said else ''}")
           + (f"; called by the program: {called[0]}" if called else "; every copy in the program proven safe"))
    report.check("fortified string functions", got, expected, checks)


def check_protection(report, exe_path, map_path, commands_path):
    with open(exe_path, "rb") as exe:
        image = exe.read()
    try:
        with open(map_path, encoding="utf-8", errors="replace") as linker_map:
            map_text = linker_map.read()
    except OSError as error:
        report.check("stack protector", f"no linker map ({error})", "a map showing __stack_chk_fail", False)
        report.check("fortified string functions", "no linker map", "a map naming the program's objects", False)
        return
    canaries = product_references(map_text, r"ssp\.o")
    report.check("stack protector", (canaries[0] if canaries else "no product object calls it")
                 + (", handler in the image" if STACK_SMASH_TEXT in image else ", handler not in the image"),
                 "__stack_chk_fail called by the program's code and in the image",
                 bool(canaries) and STACK_SMASH_TEXT in image)
    check_fortify(report, map_text, commands_path)


def check_dll(report, path, arch):
    print(f"{path}")
    pe = load(path)
    report.check("machine", machine_name(pe.FILE_HEADER.Machine), machine_name(MACHINES[arch]))
    report.check("is a DLL", pe.is_dll(), True)
    report.check("link time stamp", pe.FILE_HEADER.TimeDateStamp, 0)
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    symbols = exports.symbols if exports else []
    names = sorted(symbol.name.decode("ascii", "replace") for symbol in symbols if symbol.name)
    unnamed = [symbol.ordinal for symbol in symbols if not symbol.name]
    report.check("exports", ", ".join(names) or "none", ", ".join(sorted(TABLET_FUNCTIONS)),
                 not unnamed and len(names) == len(set(names)) and set(names) == TABLET_FUNCTIONS)
    exported_as = exports.name.decode("ascii", "replace") if exports and exports.name else "none"
    report.check("export name", exported_as, "Quandel.dll", exported_as.lower() == TABLET_DLL)


def main():
    parser = argparse.ArgumentParser(description="Check Orvane.exe and Quandel.dll by inspection.")
    parser.add_argument("--arch", required=True, choices=sorted(MACHINES))
    parser.add_argument("--version", required=True, help="expected file and product version, e.g. 1.0.1.507")
    parser.add_argument("--exe", help="Orvane.exe to check (default BIN_DIR/Orvane.exe)")
    parser.add_argument("--dll", help="Quandel.dll to check (default BIN_DIR/Quandel.dll)")
    parser.add_argument("--map", help="the linker's map of Orvane.exe (default: Orvane.map beside it)")
    parser.add_argument("--compile-commands",
                        help="how its objects were compiled (default: compile_commands.json in the folder above it)")
    parser.add_argument("bin_dir", nargs="?", help="folder holding both")
    args = parser.parse_args()
    if not args.bin_dir and not (args.exe and args.dll):
        parser.error("give BIN_DIR, or both --exe and --dll")
    exe = args.exe or os.path.join(args.bin_dir, "Orvane.exe")
    dll = args.dll or os.path.join(args.bin_dir, "Quandel.dll")
    for path in (exe, dll):
        if not os.path.isfile(path):
            sys.exit(f"check-pe: {path} does not exist")

    report = Report()
    check_exe(report, exe, args.arch, args.version)
    check_protection(report, exe, args.map or os.path.join(os.path.dirname(exe), "Orvane.map"),
                     args.compile_commands or os.path.join(os.path.dirname(os.path.abspath(exe)), "..",
                                                           "compile_commands.json"))
    check_dll(report, dll, args.arch)
    return report.verdict("check-pe", f"the {args.arch} build")


if __name__ == "__main__":
    sys.exit(main())
