#!/usr/bin/python3
"""Every relative link in the documents leads to a file or folder in the tree, and every
image they show is there: README.md, CHANGELOG.md, docs/ and simtablet/README.md."""

import os
import re
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# [text](target) and ![alt](target), outside code: fenced blocks and `spans` are skipped.
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def documents(root):
    found = [os.path.join(root, name) for name in ("README.md", "CHANGELOG.md", os.path.join("simtablet", "README.md"))]
    docs = os.path.join(root, "docs")
    found += [os.path.join(docs, name) for name in sorted(os.listdir(docs)) if name.endswith(".md")]
    return [path for path in found if os.path.exists(path)]


def broken_links(root):
    """(document, target) for each relative link that names nothing in the tree."""
    broken = []
    for path in documents(root):
        with open(path, encoding="utf-8") as source:
            text = re.sub(r"```.*?```", "", source.read(), flags=re.S)
        text = re.sub(r"`[^`\n]*`", "", text)
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            local = target.split("#", 1)[0]
            if not os.path.exists(os.path.normpath(os.path.join(os.path.dirname(path), local))):
                broken.append((os.path.relpath(path, root), target))
    return broken


class DocumentLinks(unittest.TestCase):
    def test_every_link_resolves(self):
        self.assertIn(os.path.join(ROOT, "README.md"), documents(ROOT))
        self.assertEqual(broken_links(ROOT), [], "links that name no file in the tree (document, target)")

    def test_catches_a_broken_link_and_skips_code(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs", "screenshots"))
            open(os.path.join(root, "docs", "screenshots", "a.png"), "w").close()
            with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as readme:
                readme.write("![a](docs/screenshots/a.png) [gone](docs/gone.md) [web](https://example.net/x)\n"
                             "`[not a link](nowhere)`\n```\n[nor this](nowhere)\n```\n")
            with open(os.path.join(root, "docs", "one.md"), "w", encoding="utf-8") as doc:
                doc.write("[up](../README.md#top) [missing picture](screenshots/b.png)\n")
            self.assertEqual(broken_links(root), [("README.md", "docs/gone.md"),
                                                  (os.path.join("docs", "one.md"), "screenshots/b.png")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
