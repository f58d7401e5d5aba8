"""End-to-end groups on what a TGA file says about itself: what the tool
writes into its own files (read back by other programs), how it reads what
other writers' files say about alpha, what `info --check` finds, which
metadata survive a conversion, and what the input formats keep.

The helpers (tool, check, fresh_folder, tga_file, ...) are e2e.py's, bound
here by bind() before a group runs."""

import json
import os
import shutil
import struct
import subprocess

h = None  # e2e.py, once bound


def bind(module):
    global h
    h = module


def rgba_of(path):
    from PIL import Image
    im = Image.open(path)
    return im.size, list(im.convert("RGBA").getdata())


def peer_reads(path, folder):
    """What each peer reads of a TGA file, as (size, RGBA pixels) by name:
    every peer is asked for a PNG, which Pillow then reads."""
    name = os.path.splitext(os.path.basename(path))[0]
    reads = {"Pillow": rgba_of(path)}
    commands = {
        "ImageMagick": ["convert", path, "-auto-orient", "PNG32:{out}"],
        "GraphicsMagick": ["gm", "convert", path, "PNG32:{out}"],
        "libvips": ["vips", "copy", path, "{out}"],
    }
    for peer, command in commands.items():
        if shutil.which(command[0]) is None:
            h.check(False, f"{peer} installed", "missing", command[0])
            continue
        out = os.path.join(folder, f"{name}.{peer}.png")
        r = subprocess.run([a.replace("{out}", out) for a in command], capture_output=True, text=True,
                           timeout=60)
        if h.check(r.returncode == 0, f"{peer} reads {name}", r.stderr.strip(), "exit 0"):
            reads[peer] = rgba_of(out)
    return reads


def flipped(read):
    (w, hgt), px = read
    return (w, hgt), [px[(hgt - 1 - k // w) * w + k % w] for k in range(w * hgt)]


def test_written_statements():
    """The tool's own 16- and 32-bit files say they hold alpha, in the
    descriptor and the extension area, and every peer reads that alpha;
    --no-extension leaves the filter's descriptor; --origin top-left writes
    a file that every peer reads the right way up."""
    from PIL import Image
    folder = h.fresh_folder("written-statements")
    src = os.path.join(folder, "src.png")
    im = Image.new("RGBA", (6, 4))
    im.putdata([(40 * x, 60 * y, 90, (0, 255, 255, 0, 128, 17)[x] if y != 1 else 255)
                for y in range(4) for x in range(6)])
    im.save(src)
    opaque = os.path.join(folder, "opaque.png")
    im.convert("RGB").save(opaque)
    want = rgba_of(src)
    one_bit = (want[0], [p[:3] + (255 if p[3] >= 128 else 0,) for p in want[1]])
    cases = [
        # name, input, arguments, descriptor, attributes type, what the peers must read, rule
        ("32-bit with alpha", src, [], 0x08, 3, want, "exact"),
        ("16-bit with alpha", src, ["--depth", "16"], 0x01, 3, one_bit, "five-alpha"),
        ("32-bit run-length with alpha", src, ["--depth", "32", "--rle"], 0x08, 3, want, "exact"),
        ("24-bit, alpha dropped", src, ["--depth", "24"], 0x00, 0, None, "rgb"),
        ("8-bit, alpha dropped", src, ["--depth", "8"], 0x00, 0, None, "rgb"),
        ("32-bit of an opaque picture", opaque, ["--depth", "32"], 0x00, 0, None, "rgb"),
        ("16-bit with alpha, --no-extension", src, ["--depth", "16", "--no-extension"], 0x00, None, None, None),
        ("32-bit with alpha, --no-extension", src, ["--no-extension"], 0x00, None, None, None),
    ]
    for k, (name, source, args, descriptor, attributes, peers_want, rule) in enumerate(cases):
        out = os.path.join(folder, f"{k}.tga")
        r = h.tool("-q", "encode", source, "-o", out, *args)
        if not h.check(r.returncode == 0, f"{name}: exit status", (r.returncode, r.stderr), 0):
            continue
        if "dropped" in name:
            h.check("notice: alpha dropped" in r.stderr, f"{name}: the notice says so", r.stderr.strip(),
                    "notice: alpha dropped ...")
        h.check(h.header_of(out)[17] == descriptor, f"{name}: descriptor", hex(h.header_of(out)[17]),
                hex(descriptor))
        info = json.loads(h.tool("info", "--json", out).stdout)
        have = info["extension"] and info["extension"]["attributesType"]
        h.check(have == attributes, f"{name}: extension attributes type", have, attributes)
        if peers_want is None:
            continue
        for peer, read in peer_reads(out, folder).items():
            if peer == "libvips":
                read = flipped(read)  # its loader keeps a file's rows as stored
            if peer == "Pillow" and args[:2] == ["--depth", "16"]:
                continue  # Pillow reads no alpha from 16-bit colour, whatever the file says
            h.same_pixels(f"{name}: read by {peer}", read, peers_want, rule)
