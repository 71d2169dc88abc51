#!/usr/bin/python3
"""Each check of scripts/check-pe.py fails on a file that is wrong in that one way.

A copy of the real build is damaged in one place per case (a header field, an
import, an export, a resource), and the inspector must report exactly that check.

  test_check_pe.py BIN_DIR ARCH VERSION
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
INSPECT = os.path.join(HERE, "..", "..", "scripts", "check-pe.py")
BIN_DIR, ARCH, VERSION = (sys.argv[1:4] + [None] * 3)[:3]
OTHER_MACHINE = {"x86": 0x8664, "x64": 0x014C}


def replace_once(data, old, new):
    assert len(old) == len(new), "a patch must keep the file's layout"
    at = data.find(old)
    assert at >= 0 and data.find(old, at + 1) < 0, f"{old!r} must occur exactly once"
    data[at:at + len(old)] = new


def put(data, offset, fmt, value):
    struct.pack_into("<" + fmt, data, offset, value)


# Damage done to Orvane.exe: each gets the parsed file and its bytes.
def exe_machine(pe, data):
    put(data, pe.FILE_HEADER.get_file_offset(), "H", OTHER_MACHINE[ARCH])


def exe_console_subsystem(pe, data):
    put(data, pe.OPTIONAL_HEADER.get_file_offset() + 68, "H", 3)


def exe_time_stamp(pe, data):
    put(data, pe.FILE_HEADER.get_file_offset() + 4, "I", 0x65000000)


def exe_imports_quandel(pe, data):
    advapi32 = next(e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll.lower() == b"advapi32.dll")
    offset = pe.get_offset_from_rva(advapi32.struct.Name)
    data[offset:offset + 12] = b"Quandel.dll\0"


def exe_flag_cleared(bit):
    def damage(pe, data):
        put(data, pe.OPTIONAL_HEADER.get_file_offset() + 70, "H", pe.OPTIONAL_HEADER.DllCharacteristics & ~bit)
    return damage


def exe_relocations_marked_stripped(pe, data):
    put(data, pe.FILE_HEADER.get_file_offset() + 18, "H", pe.FILE_HEADER.Characteristics | 0x0001)


def exe_relocation_directory_zeroed(pe, data):
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]  # IMAGE_DIRECTORY_ENTRY_BASERELOC
    put(data, directory.get_file_offset(), "I", 0)
    put(data, directory.get_file_offset() + 4, "I", 0)


def exe_stack_smash_handler_gone(pe, data):
    replace_once(data, b"*** stack smashing detected ***", b"*** stack smashing detectet ***")


def exe_foreign_dll(pe, data):
    user32 = next(e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll.lower() == b"user32.dll")
    offset = pe.get_offset_from_rva(user32.struct.Name)
    data[offset:offset + 10] = b"USERXX.dll"


def exe_as_invoker(pe, data):
    replace_once(data, b'level="requireAdministrator"', b'level="asInvoker"' + b" " * 11)


def exe_icon_renamed(pe, data):
    icons = next(t for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    name = next(e.name for e in icons.directory.entries if e.name is not None and str(e.name) == "MAINICON")
    # The name is a counted UTF-16 string: its length, then the characters.
    offset = pe.get_offset_from_rva(name.rva_ptr) + 2
    data[offset:offset + 16] = "MAINICOX".encode("utf-16-le")


def exe_version(pe, data):
    put(data, pe.VS_FIXEDFILEINFO[0].get_file_offset() + 12, "I", pe.VS_FIXEDFILEINFO[0].FileVersionLS + 1)


def exe_description(pe, data):
    for table in (t for info in pe.FileInfo for i in info for t in getattr(i, "StringTable", [])):
        _, value = table.entries_offsets[b"FileDescription"]
        data[value:value + 12] = "Orvanf".encode("utf-16-le")


def dll_not_a_dll(pe, data):
    put(data, pe.FILE_HEADER.get_file_offset() + 18, "H", pe.FILE_HEADER.Characteristics & ~0x2000)


def dll_time_stamp(pe, data):
    put(data, pe.FILE_HEADER.get_file_offset() + 4, "I", 0x65000000)


def dll_export_name(pe, data):
    offset = pe.get_offset_from_rva(pe.DIRECTORY_ENTRY_EXPORT.struct.Name)
    data[offset:offset + 11] = b"Quandal.dll"


def dll_renamed_export(pe, data):
    symbol = next(s for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == b"WriteBuffer")
    data[symbol.name_offset:symbol.name_offset + 11] = b"WriteBuffe_"


def dll_machine(pe, data):
    put(data, pe.FILE_HEADER.get_file_offset(), "H", OTHER_MACHINE[ARCH])


class InspectorCatchesEachFault(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="check-pe-")
        self.exe = os.path.join(self.folder, "Orvane.exe")
        self.dll = os.path.join(self.folder, "Quandel.dll")
        self.map = os.path.join(self.folder, "Orvane.map")
        self.commands = os.path.join(self.folder, "compile_commands.json")
        self.copy_the_build()

    def copy_the_build(self):
        shutil.copy(os.path.join(BIN_DIR, "Orvane.exe"), self.exe)
        shutil.copy(os.path.join(BIN_DIR, "Quandel.dll"), self.dll)
        shutil.copy(os.path.join(BIN_DIR, "Orvane.map"), self.map)
        shutil.copy(os.path.join(BIN_DIR, "..", "compile_commands.json"), self.commands)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def inspect(self, exe=None, version=VERSION):
        run = subprocess.run(
            [INSPECT, "--arch", ARCH, "--version", version, "--exe", exe or self.exe, "--dll", self.dll,
             "--map", self.map, "--compile-commands", self.commands],
            capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def failed_checks(self, output):
        return sorted({line.split("FAIL", 1)[1].split(":")[0].strip()
                       for line in output.splitlines() if line.lstrip().startswith("FAIL")})

    def damage(self, path, how):
        pe = pefile.PE(path)
        data = bytearray(pe.__data__)
        # Older pefile (Ubuntu 22.04's) cannot be read from once closed.
        how(pe, data)
        pe.close()
        with open(path, "wb") as target:
            target.write(data)

    def damage_map(self, member):
        """The map as if no program code had called into that libssp member."""
        with open(self.map, encoding="utf-8", errors="replace") as linker_map:
            lines = linker_map.read().splitlines()
        kept = []
        for line in lines:
            if kept and kept[-1].strip().endswith(f"libssp.a({member})") and ".obj (" in line:
                kept.pop()
                continue
            kept.append(line)
        self.assertNotEqual(len(kept), len(lines), f"the map names no reference to {member}")
        with open(self.map, "w", encoding="utf-8") as linker_map:
            linker_map.write("\n".join(kept) + "\n")

    def test_the_build_as_made_passes(self):
        code, output = self.inspect()
        self.assertEqual((code, self.failed_checks(output)), (0, []), output)

    def test_each_damage_fails_its_own_check(self):
        cases = [
            ("exe for the other machine", "exe", exe_machine, ["machine"]),
            ("console subsystem", "exe", exe_console_subsystem, ["subsystem"]),
            ("link time stamp", "exe", exe_time_stamp, ["link time stamp"]),
            ("Quandel.dll imported", "exe", exe_imports_quandel, ["Quandel.dll not imported", "other DLLs"]),
            ("no ASLR", "exe", exe_flag_cleared(0x0040), ["ASLR (dynamic base)"]),
            ("no NX", "exe", exe_flag_cleared(0x0100), ["NX compatible"]),
            ("not terminal-server aware", "exe", exe_flag_cleared(0x8000), ["terminal-server aware"]),
            ("relocations marked stripped", "exe", exe_relocations_marked_stripped, ["relocations for ASLR"]),
            ("no relocation directory", "exe", exe_relocation_directory_zeroed, ["relocations for ASLR"]),
            ("no stack-smash handler in the image", "exe", exe_stack_smash_handler_gone, ["stack protector"]),
            ("a DLL outside the allow list", "exe", exe_foreign_dll, ["other DLLs"]),
            ("manifest asInvoker", "exe", exe_as_invoker, ["manifest execution level"]),
            ("no MAINICON", "exe", exe_icon_renamed, ["icon resource"]),
            ("file version off by one", "exe", exe_version, ["file version"]),
            ("file description", "exe", exe_description, ["version text FileDescription"]),
            ("a DLL export renamed", "dll", dll_renamed_export, ["exports"]),
            ("DLL flag cleared", "dll", dll_not_a_dll, ["is a DLL"]),
            ("DLL link time stamp", "dll", dll_time_stamp, ["link time stamp"]),
            ("DLL named otherwise in its exports", "dll", dll_export_name, ["export name"]),
            ("DLL for the other machine", "dll", dll_machine, ["machine"]),
        ]
        if ARCH == "x64":
            cases.append(("no high-entropy ASLR", "exe", exe_flag_cleared(0x0020), ["high-entropy ASLR"]))
        for name, target, how, expected in cases:
            with self.subTest(name):
                self.copy_the_build()
                self.damage(self.exe if target == "exe" else self.dll, how)
                code, output = self.inspect()
                self.assertEqual((code, self.failed_checks(output)), (1, expected),
                                 f"got (exit code, failed checks) against expected for '{name}':\n{output}")

    def damage_commands(self, how):
        """The build's compile commands as if its objects had been compiled otherwise:
        how(command) gives the new command line of an object of the program."""
        with open(self.commands, encoding="utf-8") as commands:
            entries = json.load(commands)
        changed = 0
        for entry in entries:
            if "/CMakeFiles/orvane_" in entry["command"] or "/Orvane.dir/" in entry["command"]:
                new = how(entry["command"])
                changed += new != entry["command"]
                entry["command"] = new
        self.assertGreater(changed, 0, "no program object's command was changed")
        entries = [entry for entry in entries if entry["command"] is not None]
        with open(self.commands, "w", encoding="utf-8") as commands:
            json.dump(entries, commands)

    def test_code_built_without_protection_fails_its_check(self):
        with self.subTest("no stack protector"):
            self.copy_the_build()
            self.damage_map("ssp.o")
            code, output = self.inspect()
            self.assertEqual((code, self.failed_checks(output)), (1, ["stack protector"]), output)
        fortify = re.compile(r" -D_FORTIFY_SOURCE=\d")
        cases = [
            ("compiled without -D_FORTIFY_SOURCE", lambda command: fortify.sub("", command)),
            ("compiled at _FORTIFY_SOURCE=1", lambda command: fortify.sub(" -D_FORTIFY_SOURCE=1", command)),
            ("_FORTIFY_SOURCE undefined after it", lambda command: command.replace(" -o ", " -U_FORTIFY_SOURCE -o ")),
            ("not optimised", lambda command: command.replace(" -o ", " -O0 -o ")),
            ("one object not in the compile commands",
             lambda command: None if "/Unit1.cpp.obj" in command else command),
            ("a compiler that cannot compile", lambda command: "/bin/false" + command[command.index(" "):]),
        ]
        for name, how in cases:
            with self.subTest(name):
                self.copy_the_build()
                self.damage_commands(how)
                code, output = self.inspect()
                self.assertEqual((code, self.failed_checks(output)), (1, ["fortified string functions"]),
                                 f"got (exit code, failed checks) against expected for '{name}':\n{output}")
        with self.subTest("no compile commands"):
            self.copy_the_build()
            os.remove(self.commands)
            code, output = self.inspect()
            self.assertEqual((code, self.failed_checks(output)), (1, ["fortified string functions"]), output)
        with self.subTest("no map"):
            self.copy_the_build()
            os.remove(self.map)
            code, output = self.inspect()
            self.assertEqual((code, self.failed_checks(output)), (1, ["fortified string functions", "stack protector"]),
                             output)

    def test_a_wrong_version_expectation_fails_every_version_check(self):
        major, minor, patch, build = VERSION.split(".")
        code, output = self.inspect(version=f"{major}.{minor}.{patch}.{int(build) + 1}")
        self.assertEqual((code, self.failed_checks(output)),
                         (1, ["file version", "product version", "version text FileVersion",
                              "version text ProductVersion"]), output)

    def test_the_control_program_is_no_orvane_exe(self):
        code, output = self.inspect(exe=os.path.join(BIN_DIR, "quandelsim.exe"))
        failed = self.failed_checks(output)
        self.assertEqual(code, 1, output)
        for check in ("subsystem", "manifest execution level", "icon resource"):
            self.assertIn(check, failed, output)


if __name__ == "__main__":
    if not (BIN_DIR and ARCH in OTHER_MACHINE and VERSION):
        sys.exit("usage: test_check_pe.py BIN_DIR x86|x64 VERSION")
    unittest.main(argv=sys.argv[:1], verbosity=2)
