#!/usr/bin/python3
"""The byte-exact parts of `make dist`: the operator's guides, the zips, SHA256SUMS.

  dist-package.py guide TEMPLATE OUT KEY=VALUE...
      Fills @KEY@ in TEMPLATE and writes OUT as plain ASCII with CR LF line ends.
  dist-package.py guides FOLDER KEY=VALUE...
      Fills each of the operator's guides (OPERATOR_GUIDES) the same way into FOLDER,
      under the name it has beside Orvane.exe.
  dist-package.py zip OUT.zip NAME=PATH...
      Writes the zip with its members in the order given.
  dist-package.py sums DIR NAME...
      Writes DIR/SHA256SUMS for the named files, as `sha256sum -c` reads it.
  dist-package.py msi OUT.msi KEY=VALUE...
      Builds the Windows Installer package from app/OrvaneTool.wxs with wixl; the keys
      are ARCH (x86 or x64), VERSION, SUPPORT_EMAIL, EXE, GUIDE and INSTALL (the operator's
      guides README.txt and INSTALL.txt), LICENCE (LICENSE.txt), NOTICES
      (THIRD-PARTY-NOTICES.txt, scripts/notices.py) and ICON.

Everything that would differ from one build to the next is pinned, so the same
commit gives the same bytes: member order is the order given, every member has the
same permissions and the commit's time (SOURCE_DATE_EPOCH), and no extra fields.
wixl stamps its packages with the clock and a random package code, so the package's
summary is rewritten afterwards: the package code derives from what the package holds,
and both of its times are the commit's. The product code derives from the same, so that a
rebuild of one version with other contents is another product, which replaces the first.
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

PLACEHOLDER = re.compile(r"@([A-Z0-9_]+)@")
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# The guides the operator's packages, the installers and the two zips, put beside
# Orvane.exe, and their templates: the daily job, and setting the tool up. The release
# checks read all of them for the texts the tool shows.
OPERATOR_GUIDES = (("README.txt", "app/README.txt.in"), ("INSTALL.txt", "app/INSTALL.txt.in"))

# Fixed once for every release of Orvane Tool, of either bitness: Windows Installer finds
# the installed version by it. Changing it would leave old installs beside new ones.
UPGRADE_CODE = uuid.UUID("13AABE8D-863C-4998-8FD7-1862619CDA4B")
MSI_ARCHES = {
    # wixl -a, the Program Files folder, and whether the component is 64-bit
    "x64": ("x64", "ProgramFiles64Folder", "yes"),
    "x86": ("x86", "ProgramFilesFolder", "no"),
}
# What wixl cannot say in a .wxs, written into its tables afterwards:
# - the upgrade of a version with the same three leading fields (wixl drops
#   IncludeMaximum), so that a rebuild never stands beside the older one;
# - a plain Start-menu shortcut to Orvane.exe (wixl makes every shortcut advertised and
#   ignores Advertise="no");
# - QUANDELDLL="C:\...\Quandel.dll": before anything is installed, AppSearch looks for
#   the file and a launch condition stops the install with a message when it is not
#   there; otherwise MoveFile copies it into the install folder, and uninstalling leaves
#   the copy alone.
MSI_TABLE_EDITS = [
    # 768: both versions inclusive. Attributes are part of the key, so the row is replaced.
    "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'ORVANE_OLDER_FOUND'",
    "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) "
    "VALUES ('{UPGRADE_CODE}', '0.0.0', '{VERSION}', 768, 'ORVANE_OLDER_FOUND')",
    "UPDATE `Shortcut` SET `Target` = '[#OrvaneExe]' WHERE `Shortcut` = 'StartMenuShortcut'",
    "UPDATE `Property` SET `Value` = 'ORVANE_OLDER_FOUND;ORVANE_NEWER_FOUND;QUANDELDLL' "
    "WHERE `Property` = 'SecureCustomProperties'",
    "INSERT INTO `Signature` (`Signature`, `FileName`) VALUES ('QuandelDll', 'Quandel.dll')",
    "CREATE TABLE `DrLocator` (`Signature_` CHAR(72) NOT NULL, `Parent` CHAR(72), `Path` CHAR(255), "
    "`Depth` INT PRIMARY KEY `Signature_`, `Parent`, `Path`)",
    # The search looks for the file Quandel.dll in a folder: "\\.." turns the file's path into
    # its folder's, and the condition below insists that the path names Quandel.dll itself.
    "INSERT INTO `DrLocator` (`Signature_`, `Path`, `Depth`) VALUES ('QuandelDll', '[QUANDELDLL]\\..', 0)",
    "INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('QUANDELDLL_FOUND', 'QuandelDll')",
    "INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES ('NOT QUANDELDLL OR (QUANDELDLL_FOUND AND QUANDELDLL ~>> \"\\Quandel.dll\")', "
    "'Quandel.dll was not found at [QUANDELDLL]. QUANDELDLL must name the Quandel.dll of the tablet maker, "
    "for example QUANDELDLL=\"C:\\Maker\\Quandel.dll\". Nothing was installed.')",
    "CREATE TABLE `MoveFile` (`FileKey` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, "
    "`SourceName` CHAR(255) LOCALIZABLE, `DestName` CHAR(255) LOCALIZABLE, `SourceFolder` CHAR(72), "
    "`DestFolder` CHAR(72) NOT NULL, `Options` INT NOT NULL PRIMARY KEY `FileKey`)",
    "INSERT INTO `MoveFile` (`FileKey`, `Component_`, `DestName`, `SourceFolder`, `DestFolder`, `Options`) "
    "VALUES ('QuandelDll', 'Program', 'Quandel.dll', 'QUANDELDLL', 'INSTALLDIR', 0)",
    "INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)",
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)",
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('MoveFiles', 3800)",
]
# Property IDs of the summary information that wixl fills from the clock.
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
SUMMARY_STREAM = "\x05SummaryInformation"


def fail(message):
    sys.exit(f"dist-package: {message}")


def source_epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not value.isdigit():
        fail("SOURCE_DATE_EPOCH must be the commit's time in seconds (git log -1 --format=%ct)")
    return int(value)


def source_date():
    # Zip times are local times with two-second steps and start in 1980.
    stamp = time.gmtime(max(source_epoch(), 315532800))
    return stamp[:6]


def key_values(assignments):
    values = {}
    for item in assignments:
        key, sep, value = item.partition("=")
        if not sep:
            fail(f"expected KEY=VALUE, got '{item}'")
        values[key] = value
    return values


def guide(template, out, assignments):
    values = key_values(assignments)
    with open(template, encoding="ascii") as source:
        text = source.read()
    missing = sorted({key for key in PLACEHOLDER.findall(text) if key not in values})
    if missing:
        fail(f"{template} needs a value for {', '.join(missing)}")
    text = PLACEHOLDER.sub(lambda match: values[match.group(1)], text)
    try:
        data = text.encode("ascii")
    except UnicodeEncodeError as error:
        fail(f"{out} would not be plain ASCII: {error}")
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    with open(out, "wb") as target:
        target.write(data)


def guides(folder, assignments):
    os.makedirs(folder, exist_ok=True)
    for name, template in OPERATOR_GUIDES:
        guide(os.path.join(ROOT, template), os.path.join(folder, name), assignments)


def make_zip(out, members):
    date_time = source_date()
    entries = []
    for item in members:
        name, sep, path = item.partition("=")
        if not sep or not name or not os.path.isfile(path):
            fail(f"expected NAME=FILE with an existing file, got '{item}'")
        entries.append((name, path))
    names = [name for name, _ in entries]
    if len(set(names)) != len(names):
        fail(f"duplicate member names in {out}: {names}")
    with zipfile.ZipFile(out, "w") as archive:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            with open(path, "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)


def file_sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def sums(folder, names):
    lines = []
    for name in names:
        lines.append(f"{file_sha256(os.path.join(folder, name))}  {name}\n")
    with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="ascii", newline="\n") as target:
        target.writelines(lines)


def filetime(epoch):
    """Seconds since 1970 as a FILETIME: 100 ns steps since 1601."""
    return (epoch + 11644473600) * 10_000_000


def summary_properties(data):
    """{property id: (type, offset of the value after its type)} of the first section."""
    (section_offset,) = struct.unpack_from("<I", data, 44)
    _, count = struct.unpack_from("<II", data, section_offset)
    found = {}
    for index in range(count):
        pid, offset = struct.unpack_from("<II", data, section_offset + 8 + 8 * index)
        (kind,) = struct.unpack_from("<I", data, section_offset + offset)
        found[pid] = (kind, section_offset + offset + 4)
    return found


def pin_summary(path, package_code, epoch):
    """Writes the package code and the commit's time over what wixl took from the clock.

    The fields keep their sizes, so the stream is rewritten in place.
    """
    try:
        import olefile
    except ImportError:
        fail("python3-olefile is missing (scripts/ensure-deps.sh installs it)")
    with olefile.OleFileIO(path, write_mode=True) as package:
        data = bytearray(package.openstream(SUMMARY_STREAM).read())
        properties = summary_properties(data)
        revision = ("{%s}" % str(package_code).upper()).encode("ascii") + b"\0"
        kind, at = properties.get(PID_REVNUMBER, (None, 0))
        if kind != VT_LPSTR or struct.unpack_from("<I", data, at)[0] != len(revision):
            fail(f"{path}: the summary's package code is not a {len(revision)}-byte string")
        data[at + 4:at + 4 + len(revision)] = revision
        for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
            kind, at = properties.get(pid, (None, 0))
            if kind != VT_FILETIME:
                fail(f"{path}: the summary has no time {pid}")
            struct.pack_into("<Q", data, at, filetime(epoch))
        package.write_stream(SUMMARY_STREAM, bytes(data))


def make_msi(out, assignments):
    values = key_values(assignments)
    needed = ("ARCH", "VERSION", "SUPPORT_EMAIL", "EXE", "GUIDE", "INSTALL", "LICENCE", "NOTICES", "ICON")
    missing = [key for key in needed if not values.get(key)]
    if missing:
        fail(f"msi needs a value for {', '.join(missing)}")
    arch = values["ARCH"]
    if arch not in MSI_ARCHES:
        fail(f"ARCH must be one of {', '.join(sorted(MSI_ARCHES))}, got '{arch}'")
    wixl_arch, program_files, win64 = MSI_ARCHES[arch]
    version = values["VERSION"]
    if not re.fullmatch(r"\d{1,3}\.\d{1,3}\.\d{1,5}(\.\d{1,5})?", version):
        fail(f"VERSION must be a Windows Installer version (at most 255.255.65535.65535), got '{version}'")
    if shutil.which("wixl") is None:
        fail("wixl is missing (scripts/ensure-deps.sh installs it)")
    epoch = source_epoch()
    wxs = os.path.join(ROOT, "app", "OrvaneTool.wxs")
    with tempfile.TemporaryDirectory() as folder:
        # The cabinet records each file's time: give every file the commit's.
        staged = {}
        for key, name in (("EXE", "Orvane.exe"), ("GUIDE", "README.txt"), ("INSTALL", "INSTALL.txt"),
                          ("LICENCE", "LICENSE.txt"), ("NOTICES", "THIRD-PARTY-NOTICES.txt"), ("ICON", "Orvane.ico")):
            if not os.path.isfile(values[key]):
                fail(f"{key} names '{values[key]}', which is not a file")
            staged[key] = os.path.join(folder, name)
            shutil.copyfile(values[key], staged[key])
            os.utime(staged[key], (epoch, epoch))
        # Same contents, same product and package; other contents (a rebuild of the same
        # version with another support address, say) another product, which replaces the
        # installed one through the Upgrade table. This script is in it for MSI_TABLE_EDITS.
        contents = " ".join([arch, version, values["SUPPORT_EMAIL"], str(epoch), file_sha256(wxs),
                             file_sha256(os.path.abspath(__file__))]
                            + [file_sha256(staged[key]) for key in sorted(staged)])
        product_code = uuid.uuid5(UPGRADE_CODE, f"ProductCode {contents}")
        package_code = uuid.uuid5(UPGRADE_CODE, f"PackageCode {contents}")
        defines = {
            "Arch": arch,
            "Version": version,
            "SupportEmail": values["SUPPORT_EMAIL"],
            "UpgradeCode": str(UPGRADE_CODE).upper(),
            "ProductCode": str(product_code).upper(),
            "ProgramComponent": str(uuid.uuid5(UPGRADE_CODE, f"Component Program {arch}")).upper(),
            "ProgramFilesFolder": program_files,
            "Win64": win64,
            # wixl takes sources by names relative to the .wxs, which is copied beside them.
            "ExeSource": "Orvane.exe",
            "GuideSource": "README.txt",
            "InstallGuideSource": "INSTALL.txt",
            "LicenceSource": "LICENSE.txt",
            "NoticesSource": "THIRD-PARTY-NOTICES.txt",
            "IconSource": "Orvane.ico",
        }
        shutil.copyfile(wxs, os.path.join(folder, "OrvaneTool.wxs"))
        built = os.path.join(folder, "package.msi")
        command = ["wixl", "-a", wixl_arch, "-o", built]
        for key, value in defines.items():
            command += ["-D", f"{key}={value}"]
        run = subprocess.run(command + ["OrvaneTool.wxs"], cwd=folder, capture_output=True, text=True,
                             env=dict(os.environ, TZ="UTC"))
        if run.returncode != 0:
            fail(f"wixl failed:\n{run.stderr}{run.stdout}")
        if "unimplemented" in run.stderr:
            # What wixl ignores would be missing from the package without a word.
            fail(f"wixl ignored part of OrvaneTool.wxs:\n{run.stderr}")
        if run.stderr.strip():
            print(f"dist-package: wixl says:\n{run.stderr.rstrip()}", file=sys.stderr)
        for query in MSI_TABLE_EDITS:
            query = query.replace("{UPGRADE_CODE}", "{%s}" % defines["UpgradeCode"]).replace("{VERSION}", version)
            run = subprocess.run(["msibuild", built, "-q", query], capture_output=True, text=True,
                                 env=dict(os.environ, TZ="UTC"))
            if run.returncode != 0:
                fail(f"msibuild failed on {query}:\n{run.stderr}{run.stdout}")
        pin_summary(built, package_code, epoch)
        shutil.copyfile(built, out)


def main(argv):
    if len(argv) >= 3 and argv[0] == "guide":
        guide(argv[1], argv[2], argv[3:])
    elif len(argv) >= 2 and argv[0] == "guides":
        guides(argv[1], argv[2:])
    elif len(argv) >= 3 and argv[0] == "zip":
        make_zip(argv[1], argv[2:])
    elif len(argv) >= 3 and argv[0] == "sums":
        sums(argv[1], argv[2:])
    elif len(argv) >= 3 and argv[0] == "msi":
        make_msi(argv[1], argv[2:])
    else:
        fail("usage: guide TEMPLATE OUT KEY=VALUE... | guides FOLDER KEY=VALUE... | zip OUT NAME=PATH... | "
             "sums DIR NAME... | msi OUT KEY=VALUE...")


if __name__ == "__main__":
    main(sys.argv[1:])
