"""The shell blocks of a document that the tests run, taken from the
document itself so that what it tells and what runs cannot part.

A block is marked by the line `<!-- test: NAME -->` just before its
```sh fence.
"""

import re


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
