#!/usr/bin/python3
"""A Markdown document of docs/ as the plain text that ships with the release.

  markdown-text.py IN.md OUT.txt [--release PACKAGE.msi...]

Writes OUT as plain ASCII with CR LF line ends, as Notepad on every Windows reads it:
headings underlined, paragraphs and list items wrapped at 78 columns, code blocks
indented by four spaces and otherwise as written (a `bat` block's commands stay whole,
however long), tables as aligned columns, and inline Markdown (`code`, **bold**, links)
as its text. It knows the Markdown that docs/deploying.md uses, and refuses what it
does not know rather than ship it half converted.

With --release, a last section names each installer package given: its file name,
version, product code and support address, read from its Property table with msiinfo,
so that the text names the codes of the very packages it ships with.
"""

import os
import re
import subprocess
import sys
import textwrap

WIDTH = 78
# Typography that has a plain ASCII form; anything else outside ASCII is refused.
ASCII_FORMS = {"\u2026": "...", "\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"', "\u2013": "-",
               "\u2014": "-", "\u2192": "->", "\u00a0": " ", "\u2265": ">="}
# Domains reserved for examples and tests (RFC 2606, RFC 6761) never receive mail; the
# same rule as scripts/dist.sh's.
PLACEHOLDER = re.compile(r"(\.(test|example|invalid|localhost)|@(.*\.)?example\.(com|net|org))$", re.I)


def fail(message):
    sys.exit(f"markdown-text: {message}")


# Stands for a blank that no line may break at, until the text is wrapped.
KEEP = "\x01"


def code_span(match):
    """`code` as plain text: never broken over two lines, and quoted where it holds a blank."""
    code = match.group(1)
    if " " in code.strip() and '"' not in code:
        code = f'"{code}"'
    return code.replace(" ", KEEP)


def inline(text, where):
    """Inline Markdown as plain text."""
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)  # a link: its text
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    text = re.sub(r"`([^`]+)`", code_span, text)
    # A dash between blanks never starts a line, where it would read as a list item.
    text = text.replace(" - ", KEEP + "-" + KEEP)
    for sign in ("`", "**", "]("):
        if sign in text:
            fail(f"{where}: Markdown left after conversion ({sign!r}): {text!r}")
    return text


def wrap(text, first="", rest=""):
    lines = textwrap.wrap(text, WIDTH, initial_indent=first, subsequent_indent=rest, break_long_words=False,
                          break_on_hyphens=False) or [first.rstrip()]
    return [line.replace(KEEP, " ") for line in lines]


def table(rows, where):
    cells = [[inline(cell.strip(), where) for cell in row.strip().strip("|").split("|")] for row in rows]
    header, body = cells[0], cells[2:]
    if not re.fullmatch(r"\|?(\s*:?-+:?\s*\|)+\s*:?-*:?\s*\|?", rows[1].strip()):
        fail(f"{where}: a table's second row must be its separator, got {rows[1]!r}")
    if any(len(row) != len(header) for row in body):
        fail(f"{where}: a table row has another number of cells than its header")
    # Every column but the last as wide as its widest cell; the last wraps in what is left.
    widths = [max(len(row[i]) for row in [header] + body) for i in range(len(header) - 1)]
    indent = sum(width + 2 for width in widths)
    lines = []
    if WIDTH - indent < 30:
        # Too wide for columns: each row as its first cell, then the others by name.
        names = max(len(name) for name in header[1:]) + 2
        for row in body:
            lines += wrap(f"{header[0]}: {row[0]}")
            for name, cell in zip(header[1:], row[1:]):
                lines += wrap(cell, f"    {name.replace(KEEP, ' ') + ':':<{names}}", " " * (4 + names))
            lines.append("")
        return lines[:-1]
    rows = []
    for row in [header] + body:
        lead = "".join(cell.ljust(width + 2) for cell, width in zip(row, widths)).replace(KEEP, " ")
        rows.append(wrap(row[-1], lead, " " * indent) if row[-1] else [lead.rstrip()])
    # Under the header a rule as wide as the widest line.
    rule = "-" * min(WIDTH, max(len(line) for row in rows for line in row))
    return rows[0] + [rule] + [line for row in rows[1:] for line in row]


def convert(markdown, where):
    out = []
    lines = markdown.split("\n")
    index = 0

    def blank():
        if out and out[-1] != "":
            out.append("")

    while index < len(lines):
        line = lines[index]
        spot = f"{where}:{index + 1}"
        if not line.strip():
            index += 1
            continue
        if line.startswith("```"):
            blank()
            index += 1
            while index < len(lines) and lines[index] != "```":
                out.append(("    " + lines[index]).rstrip())
                index += 1
            if index == len(lines):
                fail(f"{spot}: a code block that never ends")
            index += 1
            blank()
            continue
        heading = re.fullmatch(r"(#{1,3}) (.+)", line)
        if heading:
            level, title = len(heading.group(1)), inline(heading.group(2), spot).replace(KEEP, " ")
            blank()
            if out:
                out.append("")
            out += [title, "=-~"[level - 1] * len(title)]
            out.append("")
            index += 1
            continue
        if line.startswith("|"):
            rows = []
            while index < len(lines) and lines[index].startswith("|"):
                rows.append(lines[index])
                index += 1
            blank()
            out += table(rows, spot)
            blank()
            continue
        if line.startswith("#") or line.startswith("    ") or line.startswith(">"):
            fail(f"{spot}: Markdown this script does not know: {line!r}")
        item = re.match(r"( *)(- |\d+\. )", line)
        # A paragraph or a list item: its lines up to a blank line, a block or the next item.
        text = [line[item.end():] if item else line]
        depth = len(item.group(1)) if item else 0
        index += 1
        while index < len(lines) and lines[index].strip() and not re.match(r" *(- |\d+\. |```|#|\|)", lines[index]):
            text.append(lines[index].strip())
            index += 1
        text = inline(" ".join(part.strip() for part in text), spot)
        if item:
            first = " " * depth + item.group(2)
            out += wrap(text, first, " " * len(first))
        else:
            blank()
            out += wrap(text)
            out.append("")
    while out and out[-1] == "":
        out.pop()
    return out


def msi_properties(path):
    run = subprocess.run(["msiinfo", "export", path, "Property"], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"msiinfo cannot read {path}: {run.stderr.strip()}")
    rows = [line.split("\t", 1) for line in run.stdout.replace("\r", "").splitlines()[3:] if "\t" in line]
    return dict(rows)


def release(packages):
    lines = ["", "", "This release", "=" * len("This release"), ""]
    lines += wrap("The installer packages that this text came with, and the product code of each, for the "
                  "detection rule and the uninstall command above:")
    lines.append("")
    addresses = set()
    for path in packages:
        properties = msi_properties(path)
        for name in ("ProductVersion", "ProductCode", "ARPCONTACT"):
            if not properties.get(name):
                fail(f"{path} has no {name}")
        lines += [f"    {os.path.basename(path)}", f"        version       {properties['ProductVersion']}",
                  f"        product code  {properties['ProductCode']}"]
        addresses.add(properties["ARPCONTACT"])
    if len(addresses) != 1:
        fail(f"the packages name more than one support address: {sorted(addresses)}")
    address = addresses.pop()
    lines.append("")
    if PLACEHOLDER.search(address):
        lines += wrap(f"Their support address is {address}, a placeholder that receives no mail: this build was "
                      "made without a real one. Do not roll it out; ask whoever builds the release for a build "
                      "with yours.")
    else:
        lines += wrap(f"Their support address, which operators see in the tool's window, in README.txt and in "
                      f"Programs and Features, is {address}. Check that it is the one operators should write to "
                      "before you roll out.")
    return lines


def main(argv):
    if len(argv) < 2 or (len(argv) > 2 and argv[2] != "--release") or len(argv) == 3:
        fail("usage: markdown-text.py IN.md OUT.txt [--release PACKAGE.msi...]")
    source, target, packages = argv[0], argv[1], argv[3:]
    with open(source, encoding="utf-8") as handle:
        markdown = handle.read()
    for sign, plain in ASCII_FORMS.items():
        markdown = markdown.replace(sign, plain)
    strange = sorted({char for char in markdown if ord(char) > 0x7E or (ord(char) < 0x20 and char != "\n")})
    if strange:
        fail(f"{source} holds characters with no plain ASCII form here: {strange}")
    lines = convert(markdown, os.path.basename(source))
    if packages:
        lines += release(packages)
    data = ("\r\n".join(lines) + "\r\n").encode("ascii")
    with open(target + ".partial", "wb") as handle:
        handle.write(data)
    os.replace(target + ".partial", target)


if __name__ == "__main__":
    main(sys.argv[1:])
