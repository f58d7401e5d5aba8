"""The shell blocks of a document that the tests run, taken from the
document itself so that what it tells and what runs cannot part. Run as
a program, it prints one block for a shell test (see main).

A block is marked by the line `<!-- test: NAME -->` just before its
```sh fence.
"""

import re
import sys


class MissingBlock(Exception):
    pass


def blocks(doc):
    """Every marked block of the document, by name."""
    text = open(doc, encoding="utf-8").read()
    found = {}
    for m in re.finditer(r"^<!-- test: ([\w.-]+) -->\n```sh\n(.*?)^```$", text, re.M | re.S):
        if m.group(1) in found:
            raise MissingBlock(f"{doc}: two blocks are marked {m.group(1)!r}")
        found[m.group(1)] = m.group(2)
    return found


def block(doc, name):
    found = blocks(doc)
    if name not in found:
        raise MissingBlock(f"{doc}: no block marked <!-- test: {name} --> before a ```sh fence")
    return found[name]


def replace(text, old, new, name):
    """TEXT with OLD replaced by NEW, where the block is known to hold OLD:
    a change to the block that drops it must stop the test, not pass
    unchanged."""
    if old not in text:
        raise MissingBlock(f"the {name} block no longer holds {old!r}")
    return text.replace(old, new)


def main(argv):
    """doc_blocks.py DOC NAME [OLD NEW]...: prints the block NAME of DOC,
    each OLD replaced by NEW, for the shell tests that run a document's
    commands. Status 1, with the reason, where the block or an OLD is
    missing."""
    if len(argv) < 3 or len(argv) % 2 == 0:
        print("usage: doc_blocks.py DOC NAME [OLD NEW]...", file=sys.stderr)
        return 64
    doc, name, pairs = argv[1], argv[2], argv[3:]
    try:
        text = block(doc, name)
        for old, new in zip(pairs[::2], pairs[1::2]):
            text = replace(text, old, new, name)
    except (MissingBlock, OSError) as e:
        print(f"doc_blocks: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
