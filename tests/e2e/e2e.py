#!/usr/bin/env python3
"""End-to-end tests of the tgafilter host tool, run through the real binary.

usage: e2e.py --tool PATH --samples DIR --work DIR GROUP...
       e2e.py --list      (the groups, one a line; CMake makes a test of each)

Peers: Pillow (imported) and ImageMagick (`convert`). Every failure is
reported as "case: have X, want Y"; the exit status is 1 if any case failed.
"""

import argparse
import glob
import json
import math
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys

try:
    from PIL import Image
except ImportError:  # --list needs no peer; the groups report it missing
    Image = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tga_reference  # noqa: E402

TOOL = SAMPLES = WORK = None
failures = []
checks = 0


def check(ok, case, have=None, want=None):
    global checks
    checks += 1
    if not ok:
        failures.append(f"{case}: have {have!r}, want {want!r}")
    return ok


def tool(*args, stdin=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120, stdin=stdin)


def convert(*args):
    subprocess.run(["convert", *args], check=True, capture_output=True, timeout=60)


def work(*parts):
    path = os.path.join(WORK, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def fresh_folder(*parts):
    path = os.path.join(WORK, *parts)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def pixels(path_or_image):
    im = path_or_image if isinstance(path_or_image, Image.Image) else Image.open(path_or_image)
    return im.size, list(im.convert("RGBA").getdata())


# How two pixels are compared, by what the file kept of them.
RULES = {
    "exact": lambda p: p,
    "rgb": lambda p: p[:3],
    "five": lambda p: tuple(v >> 3 for v in p[:3]),
    "five-alpha": lambda p: tuple(v >> 3 for v in p[:3]) + (p[3] >= 128,),
}


def same_pixels(case, have, want, rule):
    (hs, hp), (ws, wp) = have, want
    if not check(hs == ws, case + " size", hs, ws):
        return False
    key = RULES[rule]
    for i, (a, b) in enumerate(zip(hp, wp)):
        if key(a) != key(b):
            x, y = i % ws[0], i // ws[0]
            return check(False, f"{case} pixel ({x}, {y}) by rule {rule}", a, b)
    return check(True, case)


def psnr(have, want):
    se = sum((x - y) ** 2 for p, q in zip(have[1], want[1]) for x, y in zip(p[:3], q[:3]))
    return float("inf") if se == 0 else 10 * math.log10(255 * 255 * 3 * len(have[1]) / se)


def header_of(path):
    with open(path, "rb") as f:
        return f.read(18)


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".partial-" in n]


# ---- Source images, made here so that every run sees the same pixels ------

def rich_picture(w, h, alpha):
    """Gradients, flat areas and noise: far more than 256 colours."""
    rnd = random.Random(w * 1000 + h)
    im = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            if y < h // 4:
                p = (200, 40, 40, 255)
            elif x < w // 3:
                p = (x * 255 // w, y * 255 // h, 128, 255)
            else:
                p = (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256),
                     rnd.choice((0, 90, 127, 128, 200, 255)) if alpha else 255)
            im.putpixel((x, y), p)
    return im if alpha else im.convert("RGB")


def few_colours(w, h):
    """At most 48 colours, with alpha from transparent to opaque."""
    im = Image.new("RGBA", (w, h))
    alphas = (0, 64, 127, 128, 200, 255)
    for y in range(h):
        for x in range(w):
            k = (x // 3 + y // 2 * 5) % 48
            im.putpixel((x, y), (k * 5, 255 - k * 3, (k * 37) % 256, alphas[k % 6]))
    return im


def sources():
    folder = os.path.join(WORK, "sources")
    os.makedirs(folder, exist_ok=True)
    made = {
        "rich-rgba": rich_picture(37, 23, True),
        "rich-rgb": rich_picture(41, 19, False),
        "few-rgba": few_colours(33, 21),
        "grey": rich_picture(29, 17, False).convert("L"),
        "grey-alpha": few_colours(27, 15).convert("LA"),
    }
    paths = {}
    for name, im in made.items():
        paths[name] = os.path.join(folder, name + ".png")
        im.save(paths[name])
    return paths


def sample_paths():
    paths = sorted(glob.glob(os.path.join(SAMPLES, "*.tga")))
    check(len(paths) > 0, "samples found", len(paths), "at least one")
    return paths


def reference_pixels(ref):
    rows = ref.image_rows()
    return (ref.width, ref.height), [p for row in rows for p in (row or [(0, 0, 0, 0)] * ref.width)]


def png_name(path, folder):
    return os.path.join(folder, os.path.splitext(os.path.basename(path))[0] + ".png")


# ---- Groups ---------------------------------------------------------------

def test_samples():
    """Every sample decodes to its pixels, as an independent reader sees
    them; that reader is checked against ImageMagick and Pillow."""
    paths = sample_paths()
    out = fresh_folder("samples")
    r = tool("-q", "decode", *paths, "-o", out + "/")
    check(r.returncode == 0, "decode every sample: exit status", (r.returncode, r.stderr), 0)

    for path in paths:
        name = os.path.basename(path)
        ref = tga_reference.read(path)
        want = reference_pixels(ref)
        rule = "five" if ref.uses_five_bits() else "exact"
        png = png_name(path, out)
        same_pixels(f"{name} decoded", pixels(png), want, rule)

        keeps_alpha = ref.pixel_bytes == 4 or (ref.mapped and ref.map_entry_size == 32)
        mode = ("L" if ref.pixel_bytes == 1 else "LA") if ref.grey else ("RGBA" if keeps_alpha else "RGB")
        check(Image.open(png).mode == mode, f"{name} PNG channels", Image.open(png).mode, mode)

        # ImageMagick 6 hands rows over in stored order; -auto-orient applies
        # the origin that it read from the descriptor.
        im_png = work("samples-imagemagick", name + ".png")
        convert(path, "-auto-orient", im_png)
        same_pixels(f"{name} oracle against ImageMagick", want, pixels(im_png), rule)
        # Pillow 9 reads no 15- or 32-bit colour map and no packet that runs
        # across rows.
        if ref.mapped and ref.map_entry_size in (15, 32):
            continue
        try:
            pil = Image.open(path)
            pil.load()
        except OSError:
            check(ref.run_length, f"{name} read by Pillow", "refused", "read")
            continue
        same_pixels(f"{name} oracle against Pillow", want, pixels(pil), rule)

    # The other output formats, told by the extension.
    alpha_sample = next(p for p in paths if tga_reference.read(p).pixel_bytes == 4)
    grey_sample = next(p for p in paths if tga_reference.read(p).grey)
    for sample, ext, tuple_type in ((alpha_sample, ".pam", "RGB_ALPHA"), (grey_sample, ".pam", "GRAYSCALE"),
                                    (alpha_sample, ".ppm", None)):
        target = os.path.join(out, "as" + os.path.basename(sample) + ext)
        r = tool("decode", sample, "-o", target)
        check(r.returncode == 0, f"decode to {ext}: exit status", (r.returncode, r.stderr), 0)
        want = reference_pixels(tga_reference.read(sample))
        if ext == ".ppm":
            same_pixels(f"{os.path.basename(sample)} as PPM", pixels(target), want, "rgb")
        else:
            have, kind = read_pam(target)
            check(kind == tuple_type, f"{os.path.basename(sample)} PAM tuple type", kind, tuple_type)
            same_pixels(f"{os.path.basename(sample)} as PAM", have, want, "exact")


def tga_file(image_type, w, h, depth, pixels, descriptor=0, cmap=None, ident=b""):
    """A TGA file from its parts. pixels: the pixel bytes in file order, or
    for a run-length type the packets. cmap: (first, entry size, entry bytes)."""
    first, entry_size, entries = cmap or (0, 0, b"")
    length = len(entries) // ((entry_size + 7) // 8) if cmap else 0
    header = struct.pack("<BBBHHBHHHHBB", len(ident), 1 if cmap else 0, image_type, first, length,
                         entry_size, 0, 0, w, h, depth, descriptor)
    return header + ident + entries + pixels


def packets(pixels, pb):
    """Run-length packets over the whole stream, across row ends."""
    out, i, n = b"", 0, len(pixels) // pb
    px = [pixels[k * pb:(k + 1) * pb] for k in range(n)]
    while i < n:
        run = 1
        while i + run < n and run < 128 and px[i + run] == px[i]:
            run += 1
        if run > 1:
            out += bytes([0x80 | (run - 1)]) + px[i]
        else:
            k = 1
            while i + k < n and k < 128 and px[i + k] != px[i + k - 1]:
                k += 1
            out += bytes([k - 1]) + b"".join(px[i:i + k])
            run = k
        i += run
    return out


def test_crafted():
    """Files built here for what the samples do not show: indices beyond the
    colour map, a map starting past index 0, 16-bit grey, alpha in bit 15,
    every origin descriptor, a long identification field."""
    folder = fresh_folder("crafted")
    w, h = 7, 5
    ramp = bytes(range(w * h))
    map24 = bytes(v for k in range(4) for v in (10 * k, 20 * k + 5, 250 - k))
    map32 = bytes(v for k in range(6) for v in (30 * k, 9, 200, 40 * k + 15))
    grey_alpha = bytes(v for k in range(w * h) for v in (k * 7 % 256, 255 - k * 5))
    rgb555 = b"".join(struct.pack("<H", (k * 997) & 0x7FFF | (0x8000 if k % 3 else 0)) for k in range(w * h))
    bgr = bytes(v for k in range(w * h) for v in (k * 3, 255 - k, k * 5 % 256))
    cases = [
        # name, file, pixel rule
        ("indices beyond a 4-entry map are black", tga_file(1, w, h, 8, ramp, cmap=(0, 24, map24)), "exact"),
        ("map from index 2, 32-bit entries with alpha",
         tga_file(9, w, h, 8, packets(bytes(k % 9 for k in range(w * h)), 1), cmap=(2, 32, map32)), "exact"),
        ("16-bit grey and alpha, run-length", tga_file(11, w, h, 16, packets(grey_alpha, 2), 0x28), "exact"),
        ("16-bit grey and alpha, plain", tga_file(3, w, h, 16, grey_alpha, 0x08), "exact"),
        ("15-bit colour, bit 15 as alpha", tga_file(2, w, h, 16, rgb555, 0x01), "five"),
        ("descriptor 0x10: bottom first", tga_file(2, w, h, 24, bgr, 0x10), "exact"),
        ("descriptor 0x30: top first", tga_file(2, w, h, 24, bgr, 0x30), "exact"),
        ("descriptor 0x38: top first", tga_file(10, w, h, 24, packets(bgr, 3), 0x38), "exact"),
        ("255-byte identification field", tga_file(2, w, h, 24, bgr, 0x20, ident=bytes(range(255))), "exact"),
    ]
    for name, data, rule in cases:
        path = os.path.join(folder, name.replace(" ", "_").replace(":", "").replace(",", "") + ".tga")
        with open(path, "wb") as f:
            f.write(data)
        out = path + ".png"
        r = tool("-q", "decode", path, "-o", out)
        if not check(r.returncode == 0, f"{name}: exit status", (r.returncode, r.stderr), 0):
            continue
        ref = tga_reference.Tga(data)
        same_pixels(name, pixels(out), reference_pixels(ref), rule)

    # The cases the reference reads as no more than a colour: alpha where the
    # file keeps it.
    out = os.path.join(folder, "15-bit_colour_bit_15_as_alpha.tga.png")
    alpha = [p[3] for p in pixels(out)[1]]
    bottom_first = [alpha[(h - 1 - k // w) * w + k % w] for k in range(w * h)]
    want = [255 if k % 3 else 0 for k in range(w * h)]
    check(bottom_first == want, "15-bit colour: alpha from bit 15", bottom_first[:8], want[:8])
    mode = Image.open(os.path.join(folder, "16-bit_grey_and_alpha_plain.tga.png")).mode
    check(mode == "LA", "16-bit grey decodes as grey and alpha", mode, "LA")

    # Rows of every width up to 21 pixels, which the conversion takes several
    # pixels a step with the last few one by one, left to right and right
    # to left, into each format that keeps its rows its own way.
    rng = random.Random(5)
    paths = []
    for depth in (24, 32):
        for descriptor in (0x20, 0x30, 0x00):
            for width in list(range(1, 12)) + [13, 17, 21]:
                data = bytes(rng.randrange(256) for _ in range(width * 3 * depth // 8))
                path = os.path.join(folder, f"w{width}-{depth}-{descriptor:02x}.tga")
                with open(path, "wb") as f:
                    f.write(tga_file(2, width, 3, depth, data, descriptor | (8 if depth == 32 else 0)))
                paths.append(path)
    for ext in ("ppm", "pam", "bmp", "png"):
        into = os.path.join(folder, ext) + "/"
        os.makedirs(into, exist_ok=True)
        r = tool("-q", "decode", "--format", ext, "-o", into, *paths)
        if not check(r.returncode == 0, f"widths to {ext}: exit status", (r.returncode, r.stderr), 0):
            continue
        for path in paths:
            name = os.path.basename(path)[:-4]
            with open(path, "rb") as f:
                ref = tga_reference.Tga(f.read())
            out = os.path.join(into, name + "." + ext)
            have = read_pam(out)[0] if ext == "pam" else pixels(out)
            if not same_pixels(f"{name} to {ext}", have, reference_pixels(ref),
                               "rgb" if ext == "ppm" else "exact"):
                break


# ---- The orientation and alpha rules, one crafted file each ---------------

def with_footer(data, attributes=None, ext_size=495, ext_at=None):
    """data, then an extension area (when attributes is given) and a TGA 2.0
    footer that points to it (or to ext_at)."""
    ext = b""
    if attributes is not None:
        area = bytearray(495)
        area[0:2] = struct.pack("<H", ext_size)
        area[2:8] = b"Tester"
        area[426:431] = b"craft"
        area[494] = attributes
        ext = bytes(area)
    at = ext_at if ext_at is not None else (len(data) if ext else 0)
    return data + ext + struct.pack("<II", at, 0) + b"TRUEVISION-XFILE.\0"


def stored_rows(rows, descriptor):
    """Image rows (top first, left to right) in the order the descriptor says
    the file stores them."""
    rows = rows if descriptor & 0x20 else rows[::-1]
    return [r[::-1] for r in rows] if descriptor & 0x10 else rows


def bgr(rows, alpha=False):
    return b"".join(bytes((p[2], p[1], p[0]) + ((p[3],) if alpha else ())) for r in rows for p in r)


def word555(p, alpha_bit):
    return struct.pack("<H", (p[0] << 10) | (p[1] << 5) | p[2] | (0x8000 if alpha_bit else 0))


def expand5(v):
    return (v << 3) | (v >> 2)


def rule_cases():
    """name, file, extra arguments, want rows (None: refused), want PNG mode,
    words on stderr, exit status."""
    C = (9, 180, 77, 255)
    picture = [[(10 + 40 * x, 20, 200 - 30 * x, 255) for x in range(5)], [C] * 5, [C] * 5,
               [(250, 10 * x, 60, 255) for x in range(5)]]
    cases = []
    for descriptor, origin in ((0x00, "bottom-left"), (0x10, "bottom-right"), (0x20, "top-left"),
                               (0x30, "top-right")):
        raw = bgr(stored_rows(picture, descriptor))
        cases.append((f"{origin} plain", tga_file(2, 5, 4, 24, raw, descriptor), [], picture, "RGB", origin, 0))
        # The run of C crosses the row ends, as the raw packets do.
        cases.append((f"{origin} run-length", tga_file(10, 5, 4, 24, packets(raw, 3), descriptor), [],
                      picture, "RGB", origin, 0))
    cases.append(("top-right kept as stored", tga_file(2, 5, 4, 24, bgr(stored_rows(picture, 0x30)), 0x30),
                  ["--stored-order"], [r[::-1] for r in picture], "RGB", "", 0))

    # 32-bit, top first, attribute bits 8: colour and alpha as stored.
    stored = [[(128, 64, 32, 128), (255, 0, 0, 255)], [(0, 0, 0, 0), (50, 50, 50, 100)]]
    plain32 = tga_file(2, 2, 2, 32, bgr(stored, alpha=True), 0x28)
    opaque = [[p[:3] + (255,) for p in r] for r in stored]
    for attributes in (0, 1, 2):
        cases.append((f"attributes type {attributes}: opaque", with_footer(plain32, attributes), [], opaque,
                      "RGB", "", 0))
    cases.append(("attributes type 3: straight alpha", with_footer(plain32, 3), [], stored, "RGBA", "", 0))
    unpremultiplied = [[(255, 128, 64, 128), (255, 0, 0, 255)], [(0, 0, 0, 0), (128, 128, 128, 100)]]
    cases.append(("attributes type 4: premultiplied, shown straight", with_footer(plain32, 4), [],
                  unpremultiplied, "RGBA", "", 0))
    cases.append(("no extension area: 32-bit alpha byte", plain32, [], stored, "RGBA", "", 0))
    cases.append(("footer pointing outside the file", with_footer(plain32, ext_at=10 ** 6), [], stored, "RGBA",
                  "warning: damaged TGA 2.0 footer: its extension area offset 1000000 lies outside the file", 0))
    cases.append(("extension area of 494 bytes", with_footer(plain32, 0, ext_size=494), [], stored, "RGBA",
                  "warning: damaged TGA 2.0 footer: its extension area declares 494 bytes, not 495", 0))
    cases.append(("damaged footer with --strict", with_footer(plain32, ext_at=10 ** 6), ["--strict"], None,
                  None, "--strict makes a warning a failure", 1))
    cases.append(("a row short, then an extension area and footer", with_footer(plain32[:-8], 3), [], None, None,
                  "truncated: the pixel data end after 1 of 2 rows (RESULT_READ_FAILED, -7)", 1))
    zero_alpha = [[p[:3] + (0,) for p in r] for r in stored]
    cases.append(("alpha 0 in every pixel: unused", tga_file(2, 2, 2, 32, bgr(zero_alpha, alpha=True), 0x28), [],
                  opaque, "RGB", "note: its alpha channel is 0 in every pixel", 0))

    # 16-bit and 15-bit colour: bit 15 is alpha only when the attribute bits say so.
    fives = [[(31, 0, 16), (1, 2, 3)], [(0, 31, 0), (16, 16, 16)]]
    bits = [[True, False], [False, True]]
    words = b"".join(word555(p, a) for r, ar in zip(fives, bits) for p, a in zip(r, ar))
    colours = [[tuple(expand5(v) for v in p) for p in r] for r in fives]
    with_bit = [[c + (255 if a else 0,) for c, a in zip(r, ar)] for r, ar in zip(colours, bits)]
    solid = [[c + (255,) for c in r] for r in colours]
    cases.append(("16-bit, attribute bits 0: bit 15 unused", tga_file(2, 2, 2, 16, words, 0x20), [], solid,
                  "RGB", "", 0))
    cases.append(("16-bit, attribute bits 1: bit 15 is alpha", tga_file(2, 2, 2, 16, words, 0x21), [], with_bit,
                  "RGBA", "", 0))
    cases.append(("16-bit, attribute bits 1, attributes type 0", with_footer(tga_file(2, 2, 2, 16, words, 0x21), 0),
                  [], solid, "RGB", "", 0))
    cases.append(("15-bit colour", tga_file(10, 2, 2, 15, packets(words, 2), 0x21), [], solid, "RGB", "", 0))
    grey_alpha = bytes((90, 0, 200, 0, 7, 0, 255, 0))
    cases.append(("16-bit grey, alpha 0 everywhere", tga_file(3, 2, 2, 16, grey_alpha, 0x28), [],
                  [[(90,) * 3 + (255,), (200,) * 3 + (255,)], [(7,) * 3 + (255,), (255,) * 4]], "L",
                  "note: its alpha channel is 0 in every pixel", 0))

    wide = [[(x % 251, x // 251, 7, 255) for x in range(16001)]]
    cases.append(("32-bit, 16001 pixels wide", tga_file(2, 16001, 1, 32, bgr(wide, alpha=True), 0x20), [], wide,
                  "RGBA", "", 0))
    cases.append(("grey at 32 bits", tga_file(3, 2, 2, 32, bytes(16)), [], None, None,
                  "grey image (type 3) of 32 bits per pixel: this type is read at 8 and 16 bits per pixel "
                  "(RESULT_BAD_FORMAT, -9)", 1))
    # Map entries 1 and 2; indices 0 and 3 lie outside it.
    mapped = tga_file(1, 2, 2, 8, bytes((0, 1, 2, 3)), 0x20, cmap=(1, 24, bytes((1, 2, 3, 4, 5, 6))))
    black = (0, 0, 0, 255)
    cases.append(("indices beyond the colour map", mapped, [], [[black, (3, 2, 1, 255)], [(6, 5, 4, 255), black]],
                  "RGB", "warning: 2 pixels index no entry of the colour map (entries 1 to 2); they are shown black",
                  0))
    cases.append(("indices beyond the colour map with --strict", mapped, ["--strict"], None, None,
                  "--strict makes a warning a failure", 1))
    cases.append(("colour-mapped without a colour map", tga_file(1, 2, 2, 8, bytes(4)), [], None, None,
                  "colour-mapped image (type 1) declares no colour map", 1))
    cases.append(("image type 7", tga_file(7, 2, 2, 24, bytes(12)), [], None, None,
                  "not a TGA file this tool reads: image type 7 (1, 2, 3, 9, 10 or 11 expected) "
                  "(RESULT_BAD_FORMAT, -9)", 1))
    cases.append(("colour-mapped at 16 bits", tga_file(1, 2, 2, 16, bytes(8), cmap=(0, 24, bytes(6))), [], None,
                  None, "colour-mapped image (type 1) of 16 bits per pixel: this type is read at 8 bits per pixel", 1))
    cut_map = tga_file(1, 2, 2, 8, bytes(4), cmap=(0, 24, bytes(30)))[:18]
    cases.append(("ends before its colour map", cut_map, [], None, None,
                  "truncated: the file ends before its colour map", 1))
    return cases


def test_tga_rules():
    """Each orientation and alpha rule on a file made for it: the pixels and
    channels decoded, what info says, and the warnings and failures."""
    folder = fresh_folder("tga-rules")
    for k, (name, data, args, want, mode, words, status) in enumerate(rule_cases()):
        path = os.path.join(folder, f"{k:02}.tga")
        with open(path, "wb") as f:
            f.write(data)
        out = path + ".png"
        r = tool("decode", path, "-o", out, *args)
        check(r.returncode == status, f"{name}: exit status", (r.returncode, r.stderr), status)
        if words in ("top-left", "top-right", "bottom-left", "bottom-right"):
            info = json.loads(tool("info", "--json", path).stdout)
            check(info["origin"] == words, f"{name}: info origin", info["origin"], words)
        elif words:
            check(words in r.stderr, f"{name}: message", r.stderr.strip(), words)
        else:
            check("warning" not in r.stderr, f"{name}: no warning", r.stderr.strip(), "")
        if want is None:
            check(not os.path.exists(out), f"{name}: no output", "written", "none")
            continue
        if not check(os.path.exists(out), f"{name}: output", "missing", out):
            continue
        same_pixels(name, pixels(out), ((len(want[0]), len(want)), [p for row in want for p in row]), "exact")
        check(Image.open(out).mode == mode, f"{name}: PNG channels", Image.open(out).mode, mode)

    # encode reads TGA input by the same rules, --strict included.
    mapped_path = os.path.join(folder, "mapped.tga")
    with open(mapped_path, "wb") as f:
        f.write(next(data for name, data, *_ in rule_cases() if name == "indices beyond the colour map"))
    out = os.path.join(folder, "mapped-again.tga")
    r = tool("encode", mapped_path, "-o", out, "--strict")
    check((r.returncode, os.path.exists(out), "warning: 2 pixels index" in r.stderr) == (1, False, True),
          "encode --strict of a file with a warning", (r.returncode, os.path.exists(out), r.stderr.strip()),
          (1, False, "warning: 2 pixels index ..."))

    # What info says of files the filter's query turns away but its load reads.
    for name, data, verdict in (
            ("15-bit", tga_file(2, 2, 2, 15, bytes(8)), "refused"),
            ("16001 wide", tga_file(2, 16001, 1, 32, bytes(16001 * 4)), "refused"),
            ("attributes type 3", with_footer(tga_file(2, 2, 2, 32, bytes(16)), 3), "accepted")):
        path = os.path.join(folder, "info.tga")
        with open(path, "wb") as f:
            f.write(data)
        r = tool("info", "--json", path)
        info = json.loads(r.stdout)
        check(r.returncode == 0 and info["filterQuery"] == verdict and info["decodedBytes"] > 0,
              f"info on {name}: the query's verdict beside the header's facts",
              (r.returncode, info.get("filterQuery"), info.get("decodedBytes")), (0, verdict, "> 0"))
    ext = info["extension"]
    check(ext is not None and (ext["attributesType"], ext["authorName"], ext["softwareId"]) == (3, "Tester", "craft"),
          "info: the extension area's fields", ext, {"attributesType": 3, "authorName": "Tester"})

    # A header's word is not taken on trust: 11585 x 11585 at 32 bits in a
    # file that holds 18 bytes, or one row of run-length packets, is turned
    # away before anything is allocated for it.
    # With --keep-partial such a file costs the rows it holds: the picture's
    # other rows are made as they are written (here 4096 x 4096, 64 MB).
    def one_row(width):
        return b"".join(bytes((0xFF, 1, 2, 3, 255)) for _ in range(width // 128)) + \
            (bytes((0x80 | (width % 128 - 1), 1, 2, 3, 255)) if width % 128 else b"")
    for name, data, args, words, status in (
            ("an 18-byte file declaring 11585 x 11585", tga_file(2, 11585, 11585, 32, b""), [],
             "truncated: the file ends before the first complete row (RESULT_READ_FAILED, -7)", 1),
            ("a 473-byte run-length file declaring 11585 x 11585", tga_file(10, 11585, 11585, 32, one_row(11585)),
             [], "its 455 bytes of run-length data hold at most 1 of 11585 rows (RESULT_READ_FAILED, -7)", 1),
            ("one row of 4096 x 4096 with --keep-partial", tga_file(10, 4096, 4096, 32, one_row(4096)),
             ["--keep-partial"], "recovered 1 of 4096 rows", 2)):
        path = os.path.join(folder, "huge.tga")
        with open(path, "wb") as f:
            f.write(data)
        proc = subprocess.Popen([TOOL, "decode", path, "-o", path + ".png", *args], stderr=subprocess.PIPE,
                                text=True)
        err = proc.stderr.read()
        _, wait_status, usage = os.wait4(proc.pid, 0)
        proc.stderr.close()
        peak_mb = usage.ru_maxrss / 1024
        check(os.waitstatus_to_exitcode(wait_status) == status and words in err, f"{name}: exit status and message",
              (os.waitstatus_to_exitcode(wait_status), err.strip()), (status, words))
        check(peak_mb < 40, f"{name}: peak memory, MB", round(peak_mb), "< 40")
    im = Image.open(path + ".png").convert("RGBA")
    have = (im.size, im.crop((0, 0, 4096, 4095)).getextrema(), im.crop((0, 4095, 4096, 4096)).getextrema())
    want = ((4096, 4096), ((0, 0),) * 4, ((3, 3), (2, 2), (1, 1), (255, 255)))
    check(have == want, "one recovered row: the bottom row, the rest transparent", have, want)


def read_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
    w, h, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    body = data[end:]
    out = []
    for i in range(w * h):
        s = body[i * depth:(i + 1) * depth]
        if depth == 1:
            out.append((s[0], s[0], s[0], 255))
        elif depth == 2:
            out.append((s[0], s[0], s[0], s[1]))
        elif depth == 3:
            out.append((s[0], s[1], s[2], 255))
        else:
            out.append(tuple(s))
    return ((w, h), out), fields["TUPLTYPE"]


def test_info():
    """What info reports matches the header, in both forms, in input order."""
    paths = sample_paths()
    keys = ["format", "width", "height", "bits per pixel", "image size", "decoded bytes", "compression",
            "origin", "colour order", "image type", "colour-map type", "colour-map first", "colour-map length",
            "colour-map entry size", "id length", "attribute bits", "file bytes", "alpha", "filter query",
            "extension"]
    for path in paths:
        name = os.path.basename(path)
        (id_length, cmap_type, image_type, cmap_first, cmap_length, cmap_entry, _, _, w, h, depth, descriptor) = \
            struct.unpack("<BBBHHBHHHHBB", header_of(path))
        size = ((depth * w + 31) >> 3 & ~3) * h
        carrier = depth == 32 or (image_type in (3, 11) and depth == 16) or cmap_entry == 32
        want = {
            "file": path,
            "format": "run-length" if image_type > 8 else "plain",
            "width": w,
            "height": h,
            "bitsPerPixel": depth,
            "imageSize": size,
            "decodedBytes": size,
            "compression": "run-length" if image_type > 8 else "none",
            "origin": "top-left" if descriptor & 0x20 else "bottom-left",
            "colorOrder": "palette" if cmap_type == 1 and cmap_length > 0 and depth <= 8 else "direct",
            "imageType": image_type,
            "colorMapType": cmap_type,
            "colorMapFirst": cmap_first,
            "colorMapLength": cmap_length,
            "colorMapEntrySize": cmap_entry,
            "idLength": id_length,
            "attributeBits": descriptor & 15,
            "fileBytes": os.path.getsize(path),
            "alpha": "straight" if carrier or (depth == 16 and descriptor & 15) else "none",
            "filterQuery": "accepted",
            "filterResult": 1,
            "extension": None,
            "warnings": [],
        }
        r = tool("info", "--json", path)
        check(r.returncode == 0, f"{name} info --json: exit status", r.returncode, 0)
        check(json.loads(r.stdout) == want, f"{name} info --json", r.stdout.strip(), want)

        r = tool("info", path)
        lines = r.stdout.splitlines()
        check(lines[0] == path, f"{name} info: first line", lines[0], path)
        fields = dict(line.strip().split(": ", 1) for line in lines[1:])
        check(list(fields) == keys, f"{name} info: keys", list(fields), keys)
        as_text = [want["format"], str(w), str(h), str(depth), str(size), str(size), want["compression"],
                   want["origin"], want["colorOrder"]] + [str(want[k]) for k in (
                       "imageType", "colorMapType", "colorMapFirst", "colorMapLength", "colorMapEntrySize",
                       "idLength", "attributeBits", "fileBytes")]
        check(list(fields.values())[:len(as_text)] == as_text, f"{name} info: values",
              list(fields.values()), as_text)

    # Many files at once come out in the order given, a bad one among them.
    bad = work("info", "not-a-tga.tga")
    with open(bad, "wb") as f:
        f.write(b"GIF89a this is no TGA file, not even close" * 3)
    batch = paths * 4 + [bad] + paths
    r = tool("info", "--json", *batch)
    files = [json.loads(line)["file"] for line in r.stdout.splitlines()]
    check(files == batch, "info batch: order of the objects", files[:3], batch[:3])
    check(r.returncode == 1, "info batch with a bad file: exit status", r.returncode, 1)
    words = "not a TGA file: colour-map type 73 (0 or 1 expected) (RESULT_BAD_FORMAT, -9)"
    want = f"{bad}: {words}"
    check(r.stderr.strip() == want, "info batch with a bad file: message", r.stderr.strip(), want)
    failed = [json.loads(line) for line in r.stdout.splitlines() if "error" in json.loads(line)]
    want = [{"file": bad, "error": words, "result": -9}]
    check(failed == want, "info batch with a bad file: its JSON object", failed, want)


def depth_rule(depth):
    return {32: "exact", 24: "rgb", 16: "five-alpha", 8: "rgb"}[depth]


def test_roundtrip():
    """PNG -> TGA -> PNG at every depth and storage keeps what the depth holds,
    and the files are laid out as a saved TGA file is."""
    srcs = sources()
    for depth in (8, 16, 24, 32):
        for rle in (False, True):
            label = f"{depth}-bit {'run-length' if rle else 'plain'}"
            folder = fresh_folder("roundtrip", f"{depth}-{int(rle)}")
            args = ["-q", "encode", *srcs.values(), "-o", folder + "/tga/", "--depth", str(depth)]
            r = tool(*(args + ["--rle"] if rle else args))
            check(r.returncode == 0, f"{label} encode: exit status", (r.returncode, r.stderr), 0)
            tgas = [os.path.join(folder, "tga", n + ".tga") for n in srcs]
            r = tool("-q", "decode", *tgas, "-o", folder + "/png/")
            check(r.returncode == 0, f"{label} decode: exit status", (r.returncode, r.stderr), 0)

            for name, src in srcs.items():
                case = f"{label} {name}"
                want = pixels(src)
                have = pixels(os.path.join(folder, "png", name + ".png"))
                colours = len({p[:3] for p in want[1]})
                if depth == 8 and colours > 256:
                    quality = psnr(have, want)
                    check(quality >= 30, f"{case} quantized PSNR", round(quality, 1), ">= 30 dB")
                else:
                    same_pixels(case, have, want, depth_rule(depth))

                tga = os.path.join(folder, "tga", name + ".tga")
                h = header_of(tga)
                mapped = depth == 8
                want_type = (9 if rle else 1) if mapped else (10 if rle else 2)
                check(h[2] == want_type, f"{case} image type", h[2], want_type)
                check((h[16], h[17]) == (depth, 0), f"{case} depth and descriptor", (h[16], h[17]), (depth, 0))
                if mapped:
                    cmap = (h[1], *struct.unpack("<HHB", h[3:8]))
                    check(cmap == (1, 0, 256, 24), f"{case} colour map", cmap, (1, 0, 256, 24))
                # The filter's bytes, then the extension area and footer.
                with open(tga, "rb") as f:
                    data = f.read()
                footer = data[-26:]
                check(footer[8:] == b"TRUEVISION-XFILE.\0", f"{case} TGA 2.0 footer", footer[8:], "signature")
                ext_at = struct.unpack("<I", footer[:4])[0]
                check(ext_at == len(data) - 26 - 495, f"{case} extension area offset", ext_at, len(data) - 521)
                ext = data[ext_at:ext_at + 495]
                has_alpha = depth in (16, 32) and any(p[3] < 255 for p in want[1])
                check((struct.unpack("<H", ext[:2])[0], ext[426:435], ext[494]) == (495, b"tgafilter", 3 if has_alpha else 0),
                      f"{case} extension area: size, software, attributes type",
                      (ext[:2], ext[426:435], ext[494]), (495, b"tgafilter", 3 if has_alpha else 0))
                if not rle:
                    want_size = 18 + (768 if mapped else 0) + want[0][0] * want[0][1] * depth // 8
                    check(ext_at == want_size, f"{case} file size before the extension area", ext_at, want_size)

    # The depth when none is asked for: 32 with alpha, else 24.
    for name, want_depth in (("rich-rgba", 32), ("rich-rgb", 24), ("grey", 24), ("grey-alpha", 32)):
        out = work("roundtrip", "default", name + ".tga")
        tool("-q", "encode", srcs[name], "-o", out)
        check(header_of(out)[16] == want_depth, f"default depth of {name}", header_of(out)[16], want_depth)

    # Inputs of every kind the tool reads, against Pillow's reading of them.
    base = Image.open(srcs["rich-rgb"])
    inputs = {ext: work("roundtrip", "inputs", "in." + ext) for ext in ("bmp", "ppm", "jpg", "gif")}
    base.save(inputs["bmp"])
    base.save(inputs["ppm"])
    base.save(inputs["jpg"], quality=95)
    base.convert("P").save(inputs["gif"])
    inputs["pam"] = work("roundtrip", "inputs", "in.pam")
    rgba = Image.open(srcs["few-rgba"])
    with open(inputs["pam"], "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % rgba.size)
        f.write(rgba.tobytes())
    for ext, path in inputs.items():
        out = work("roundtrip", "inputs", ext + ".tga")
        back = work("roundtrip", "inputs", ext + ".back.png")
        r = tool("-q", "encode", path, "-o", out)
        check(r.returncode == 0, f"encode from {ext}: exit status", (r.returncode, r.stderr), 0)
        tool("-q", "decode", out, "-o", back)
        want = pixels(rgba if ext == "pam" else Image.open(path))
        have = pixels(back)
        if ext == "jpg":
            # Two JPEG decoders may differ by a step or two in a channel.
            worst = max(abs(x - y) for p, q in zip(have[1], want[1]) for x, y in zip(p[:3], q[:3]))
            check(worst <= 6, "encode from jpg: largest channel difference", worst, "<= 6")
        else:
            same_pixels(f"encode from {ext}", have, want, "exact")

    # TGA in, TGA out: the input goes through the filter too.
    for sample in sample_paths():
        name = os.path.basename(sample)
        out = work("roundtrip", "tga-to-tga", name)
        r = tool("-q", "encode", sample, "-o", out, "--depth", "32", "--rle")
        check(r.returncode == 0, f"encode {name} to TGA: exit status", (r.returncode, r.stderr), 0)
        tool("-q", "decode", out, "-o", out + ".png")
        ref = tga_reference.read(sample)
        same_pixels(f"{name} through encode", pixels(out + ".png"), reference_pixels(ref),
                    "five" if ref.uses_five_bits() else "exact")


def pillow_files(src_rgba, folder, label):
    """TGA files written by Pillow in every mode it writes, plain and
    run-length, both origins."""
    made = []
    for mode in ("L", "LA", "P", "RGB", "RGBA"):
        im = src_rgba.convert(mode) if mode != "P" else src_rgba.convert("RGB").convert("P")
        for compression in (None, "tga_rle"):
            for orientation, origin in ((-1, "bottom"), (1, "top")):
                path = os.path.join(folder, f"pillow-{label}-{mode}-{compression or 'plain'}-{origin}.tga")
                im.save(path, compression=compression, orientation=orientation)
                made.append((path, "exact"))
    return made


def imagemagick_files(src_rgb, src_rgba, folder):
    """TGA files written by ImageMagick: true colour with and without alpha,
    colour-mapped, grey and 16-bit, plain and run-length, both origins."""
    kinds = (("truecolor", src_rgb, ["-type", "TrueColor"], "exact"),
             ("truecolor-alpha", src_rgba, ["-type", "TrueColorAlpha"], "exact"),
             ("palette", src_rgb, ["-type", "Palette"], "exact"),
             ("grey", src_rgb, ["-type", "Grayscale"], "exact"),
             ("16bit", src_rgba, ["-depth", "5"], "five"))
    made = []
    for name, src, options, rule in kinds:
        for compress in ("None", "RLE"):
            for orient in ("BottomLeft", "TopLeft"):
                path = os.path.join(folder, f"imagemagick-{name}-{compress}-{orient}.tga")
                convert(src, *options, "-compress", compress, "-orient", orient, path)
                made.append((path, rule))
    return made


def test_peer_files():
    """Files that Pillow and ImageMagick write decode to what Pillow reads
    from them. (ImageMagick 6 stores rows top first under a bottom-left
    header; Pillow and the filter both follow the header, so they agree.)"""
    srcs = sources()
    folder = fresh_folder("peer-files")
    made = pillow_files(Image.open(srcs["few-rgba"]), folder, "few")
    made += pillow_files(Image.open(srcs["rich-rgba"]), folder, "rich")
    made += imagemagick_files(srcs["rich-rgb"], srcs["rich-rgba"], folder)

    types = set()
    for path, _ in made:
        h = header_of(path)
        types.add((h[2], h[16], bool(h[17] & 0x20)))
    for want in ((1, 8), (2, 16), (2, 24), (2, 32), (3, 8), (3, 16),
                 (9, 8), (10, 16), (10, 24), (10, 32), (11, 8), (11, 16)):
        for top in (False, True):
            check((*want, top) in types, "peers wrote image type and depth, top-first", sorted(types),
                  (*want, top))

    out = fresh_folder("peer-files-decoded")
    r = tool("-q", "decode", *[p for p, _ in made], "-o", out + "/")
    check(r.returncode == 0, "decode peer files: exit status", (r.returncode, r.stderr), 0)
    for path, rule in made:
        name = os.path.relpath(path, WORK)
        have = png_name(path, out)
        if not check(os.path.exists(have), f"{name} decoded", "missing", have):
            continue
        same_pixels(name, pixels(have), pixels(path), rule)
        if Image.open(path).mode in ("L", "LA"):
            mode = Image.open(have).mode
            check(mode == Image.open(path).mode, f"{name} stays grey", mode, Image.open(path).mode)


def test_peer_reads():
    """Files that tgafilter encode writes are read back by Pillow and
    ImageMagick with the pixels they were made from."""
    srcs = sources()
    folder = fresh_folder("peer-reads")
    for depth in (8, 16, 24, 32):
        for rle in (False, True):
            for name in ("few-rgba", "rich-rgba", "grey"):
                case = f"{name} at {depth}-bit {'run-length' if rle else 'plain'}"
                tga = os.path.join(folder, f"{name}-{depth}-{int(rle)}.tga")
                args = ["-q", "encode", srcs[name], "-o", tga, "--depth", str(depth)] + (["--rle"] if rle else [])
                r = tool(*args)
                check(r.returncode == 0, f"{case}: exit status", (r.returncode, r.stderr), 0)
                # 16-bit: both peers take the colour only, not bit 15.
                rule = {32: "exact", 24: "rgb", 16: "five", 8: "rgb"}[depth]
                want = pixels(srcs[name])
                if depth == 8 and len({p[:3] for p in want[1]}) > 256:
                    # Quantized: the peers must see the palette the filter wrote.
                    back = tga + ".png"
                    tool("-q", "decode", tga, "-o", back)
                    want = pixels(back)
                im_png = tga + ".imagemagick.png"
                convert(tga, "-auto-orient", im_png)
                same_pixels(f"{case} read by Pillow", pixels(tga), want, rule)
                same_pixels(f"{case} read by ImageMagick", pixels(im_png), want, rule)
                with open(tga, "rb") as f:
                    check(f.read()[-18:] == b"TRUEVISION-XFILE.\0", f"{case}: a TGA 2.0 file", "no footer", "footer")

    # --no-extension leaves the filter's bytes as they are: the peers read
    # the same pixels, and the tool reads 16-bit alpha back only where the
    # file itself says so (here it cannot: the descriptor's attribute bits are 0).
    src = srcs["few-rgba"]
    want = pixels(src)
    for depth, rule, notice in ((32, "exact", None), (16, "five", "without the extension area")):
        tga = os.path.join(folder, f"no-extension-{depth}.tga")
        r = tool("encode", src, "-o", tga, "--depth", str(depth), "--no-extension")
        case = f"{depth}-bit with --no-extension"
        noticed = notice in r.stderr if notice else "notice" not in r.stderr
        check(r.returncode == 0 and noticed, f"{case}: exit status and notice", (r.returncode, r.stderr.strip()),
              (0, notice))
        size = os.path.getsize(tga)
        check(size == 18 + want[0][0] * want[0][1] * depth // 8, f"{case}: the filter's bytes alone", size,
              18 + want[0][0] * want[0][1] * depth // 8)
        same_pixels(f"{case} read by Pillow", pixels(tga), want, rule)
        back = tga + ".png"
        tool("-q", "decode", tga, "-o", back)
        mode = Image.open(back).mode
        check(mode == ("RGBA" if depth == 32 else "RGB"), f"{case}: alpha read back", mode,
              "RGBA" if depth == 32 else "RGB")

    # What a depth loses, said once for each file.
    for name, src, depth, words in (
            ("alpha to 24 bits", "few-rgba", 24, "notice: alpha dropped (24-bit TGA has none)"),
            ("alpha to 8 bits", "few-rgba", 8, "notice: alpha dropped (8-bit TGA has none)"),
            ("colour to 16 bits", "rich-rgb", 16, "notice: channels reduced to 5 bits"),
            ("colour and alpha to 16 bits", "rich-rgba", 16, "notice: channels reduced to 5 bits and alpha to 1 bit"),
            ("rich colour to 8 bits", "rich-rgb", 8, "notice: quantized to 256 colours (PSNR "),
            ("grey to 8 bits", "grey", 8, None),
            ("alpha at 32 bits", "rich-rgba", 32, None)):
        out = os.path.join(folder, "notice.tga")
        r = tool("-q", "encode", srcs[src], "-o", out, "--depth", str(depth))
        lines = [line for line in r.stderr.splitlines() if "notice" in line]
        want_lines = 1 if words else 0
        check(r.returncode == 0 and len(lines) == want_lines and all(words in line for line in lines),
              f"encode {name}: notice", (r.returncode, lines), words)
    tga = os.path.join(folder, "alpha.tga")
    tool("-q", "encode", srcs["few-rgba"], "-o", tga)
    r = tool("-q", "decode", tga, "-o", tga + ".ppm")
    check(r.returncode == 0 and "notice: alpha dropped (ppm has none)" in r.stderr, "decode alpha to PPM: notice",
          (r.returncode, r.stderr.strip()), "notice: alpha dropped (ppm has none)")


def truncated_copy(sample_name, keep, folder):
    src = os.path.join(SAMPLES, sample_name)
    with open(src, "rb") as f:
        data = f.read()
    path = os.path.join(folder, "cut-" + sample_name)
    with open(path, "wb") as f:
        f.write(data[:keep])
    return path


def test_errors():
    """Bad input and unwritable output: a message naming the file and the
    trouble, a non-zero exit and no output, not even a temporary one."""
    folder = fresh_folder("errors")
    png = os.path.join(folder, "real.png")
    Image.open(sources()["rich-rgb"]).save(png)

    def make(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    missing = os.path.join(folder, "missing.tga")
    empty = make("empty.tga", b"")
    text = make("text.tga", b"This is a plain text file that happens to be called .tga\n" * 4)
    short = make("short.tga", open(os.path.join(SAMPLES, "truecolor24.tga"), "rb").read()[:10])
    png_as_tga = make("photo.tga", open(png, "rb").read())
    text_png = make("text.png", b"plain words, no image here\n" * 8)
    Image.open(png).convert("1").save(os.path.join(folder, "one-bit.tga"))
    one_bit = os.path.join(folder, "one-bit.tga")
    cut_plain = truncated_copy("truecolor24.tga", 2000, folder)
    cut_rle = truncated_copy("truecolor24-rle.tga", 3000, folder)
    not_folder = make("afile", b"x")
    cut_map = truncated_copy("colormapped-map24.tga", 40, folder)
    big_map = make("big-map.tga", tga_file(1, 4, 2, 8, bytes(8), cmap=(0, 24, bytes(900))))
    no_pixels = make("no-pixels.tga", tga_file(2, 0, 5, 24, b""))
    rows_plain = tga_reference.read(cut_plain).complete_rows
    rows_rle = tga_reference.read(cut_rle).complete_rows
    good = os.path.join(SAMPLES, "truecolor24.tga")

    out = os.path.join(folder, "out")
    cases = [
        # name, arguments, the file the message names, words it says, exit status
        ("missing file", ["decode", missing, "-o", out + ".png"], missing, "no such file", 1),
        ("empty file", ["decode", empty, "-o", out + ".png"], empty, "empty file (RESULT_FAILED, 0)", 1),
        ("text file", ["decode", text, "-o", out + ".png"], text,
         "not a TGA file: colour-map type 104 (0 or 1 expected) (RESULT_BAD_FORMAT, -9)", 1),
        ("PNG named .tga", ["decode", png_as_tga, "-o", out + ".png"], png_as_tga,
         "a PNG file, not TGA: encode (or convert) makes a TGA file of it", 1),
        ("short header", ["decode", short, "-o", out + ".png"], short,
         "only 10 bytes, too short for a TGA header (RESULT_FAILED, 0)", 1),
        ("1 bit per pixel", ["decode", one_bit, "-o", out + ".png"], one_bit,
         "grey image (type 3) of 1 bits per pixel: this type is read at 8 and 16 bits per pixel "
         "(RESULT_BAD_FORMAT, -9)", 1),
        ("truncated plain", ["decode", cut_plain, "-o", out + ".png"], cut_plain,
         f"truncated: the pixel data end after {rows_plain} of 30 rows (RESULT_READ_FAILED, -7)", 1),
        ("truncated run-length", ["decode", cut_rle, "-o", out + ".png"], cut_rle,
         f"truncated: the pixel data end after {rows_rle} of 64 rows (RESULT_READ_FAILED, -7)", 1),
        ("truncated colour map", ["decode", cut_map, "-o", out + ".png"], cut_map,
         "the file ends inside its colour map (RESULT_BAD_FORMAT, -9)", 1),
        ("colour map too large", ["decode", big_map, "-o", out + ".png"], big_map,
         "colour map of 300 entries (900 bytes) is larger than this filter reads", 1),
        ("no pixels for a PNG", ["decode", no_pixels, "-o", out + ".png"], out + ".png",
         "an image of 0 x 5 pixels cannot be written", 1),
        ("folder as input", ["decode", folder, "-o", out + ".png"], folder, "is a folder", 1),
        ("decode into a missing folder", ["decode", good, "-o", os.path.join(folder, "no", "x.png")],
         os.path.join(folder, "no", "x.png"), "does not exist", 1),
        ("decode under a file", ["decode", good, "-o", os.path.join(not_folder, "x.png")],
         os.path.join(not_folder, "x.png"), "is not a folder", 1),
        ("encode under a file", ["encode", png, "-o", os.path.join(not_folder, "x.tga")],
         os.path.join(not_folder, "x.tga"), "is not a folder", 1),
        ("encode into a missing folder", ["encode", png, "-o", os.path.join(folder, "no", "x.tga")],
         os.path.join(folder, "no", "x.tga"), "does not exist", 1),
        ("encode a missing file", ["encode", missing, "-o", out + ".tga"], missing, "no such file", 1),
        ("encode a non-image", ["encode", text_png, "-o", out + ".tga"], text_png,
         "not an image this tool reads", 1),
        ("encode an empty file", ["encode", empty, "-o", out + ".tga"], empty, "empty file (RESULT_FAILED, 0)", 1),
        ("encode a truncated TGA", ["encode", cut_rle, "-o", out + ".tga"], cut_rle, "(RESULT_READ_FAILED, -7)", 1),
        ("unknown output type", ["decode", good, "-o", out + ".gif"], out + ".gif",
         "tgafilter writes no .gif files (decode writes .png, .jpg", 64),
        ("depth not written", ["encode", png, "-o", out + ".tga", "--depth", "12"], "--depth", "8, 16, 24 or 32", 64),
        ("missing filter", ["--filter", os.path.join(folder, "nofilter.so"), "info", good],
         os.path.join(folder, "nofilter.so"), "cannot load the filter", 1),
    ]
    for name, args, named, words, status in cases:
        for stale in (out + ".png", out + ".tga", out + ".gif"):
            if os.path.exists(stale):
                os.remove(stale)
        r = tool(*args)
        check(r.returncode == status, f"{name}: exit status", r.returncode, status)
        check(named in r.stderr and words in r.stderr, f"{name}: message", r.stderr.strip(), f"{named}: ...{words}")
        target = args[args.index("-o") + 1] if "-o" in args else None
        if target:
            check(not os.path.exists(target), f"{name}: no output", "output exists", "none")
        check(leftovers(folder) == [], f"{name}: no temporary file left", leftovers(folder), [])

    # A failure never spoils a file that the output would have replaced.
    for name, args, old in (("decode", ["decode", cut_plain, "-o", out + ".png"], out + ".png"),
                            ("encode", ["encode", cut_rle, "-o", out + ".tga"], out + ".tga")):
        with open(old, "wb") as f:
            f.write(b"the old file")
        r = tool(*args)
        check(r.returncode == 1, f"failed {name} over an existing file: exit status", r.returncode, 1)
        check(open(old, "rb").read() == b"the old file", f"failed {name} keeps the old file",
              open(old, "rb").read()[:20], b"the old file")
    # Writing that fails part way (here at a file size limit, as on a full
    # disk) leaves neither a partial file nor a spoiled old one.
    big = os.path.join(folder, "big.png")
    rich_picture(160, 120, False).save(big)
    big_tga = os.path.join(folder, "big.tga")
    tool("-q", "encode", big, "-o", big_tga)
    for name, args, old, words in (
            ("encode", ["encode", big, "-o", out + ".tga"], out + ".tga", "(RESULT_WRITE_FAILED, -5)"),
            ("decode", ["decode", big_tga, "-o", out + ".png"], out + ".png", "cannot be written")):
        with open(old, "wb") as f:
            f.write(b"the old file")
        r = limited_file_size(8192, args)
        case = f"{name} stopped by a file size limit"
        check(r.returncode == 1, f"{case}: exit status", r.returncode, 1)
        check(old in r.stderr and words in r.stderr, f"{case}: message", r.stderr.strip(), words)
        check(open(old, "rb").read() == b"the old file", f"{case}: old file kept", open(old, "rb").read()[:20],
              b"the old file")
        check(leftovers(folder) == [], f"{case}: no temporary file left", leftovers(folder), [])

    # ... and a successful one replaces it.
    r = tool("-q", "encode", png, "-o", out + ".tga")
    check(r.returncode == 0 and header_of(out + ".tga")[2] == 2, "encode over an existing file",
          (r.returncode, header_of(out + ".tga")[:3]), "a new TGA file")


def limited_file_size(limit, args):
    def limit_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        # A write past the limit then fails instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60, preexec_fn=limit_files)


def test_partial():
    """--keep-partial keeps the rows of a truncated file, the rest
    transparent, says how many, and exits with 2."""
    folder = fresh_folder("partial")
    cases = [  # sample, bytes kept
        ("truecolor24.tga", 2000),
        ("truecolor24-topleft-id.tga", 1000),
        ("truecolor24-rle.tga", 3000),
        ("truecolor32-rle-topleft.tga", 4000),
        ("colormapped-map24.tga", 1000),
        ("grey8-rle-topleft.tga", 500),
        ("truecolor16.tga", 600),
    ]
    for sample, keep in cases:
        cut = truncated_copy(sample, keep, folder)
        ref = tga_reference.read(cut)
        out = os.path.join(folder, sample + ".png")
        r = tool("decode", "--keep-partial", cut, "-o", out)
        check(r.returncode == 2, f"{sample} cut at {keep}: exit status", (r.returncode, r.stderr), 2)
        words = f"recovered {ref.complete_rows} of {ref.height} rows"
        check(words in r.stderr and cut in r.stderr, f"{sample} cut at {keep}: message", r.stderr.strip(), words)
        if not check(os.path.exists(out), f"{sample} cut at {keep}: output", "missing", out):
            continue
        mode = Image.open(out).mode
        check(mode in ("RGBA", "LA"), f"{sample} cut at {keep}: output has alpha", mode, "RGBA or LA")
        rule = "five" if ref.uses_five_bits() else "exact"
        have = pixels(out)
        rows = ref.image_rows()
        present = [p for row in rows if row for p in row]
        kept = [p for y, row in enumerate(rows) if row for p in have[1][y * ref.width:(y + 1) * ref.width]]
        same_pixels(f"{sample} cut at {keep}: rows decoded", ((ref.width, len(present) // max(ref.width, 1)), kept),
                    ((ref.width, len(present) // max(ref.width, 1)), present), rule)
        lost = [p[3] for y, row in enumerate(rows) if not row for p in have[1][y * ref.width:(y + 1) * ref.width]]
        check(set(lost) <= {0}, f"{sample} cut at {keep}: missing rows transparent", set(lost), {0})

    # Nothing to recover: an error, not an empty picture.
    cut = truncated_copy("truecolor24.tga", 40, folder)
    out = os.path.join(folder, "nothing.png")
    r = tool("decode", "--keep-partial", cut, "-o", out)
    check(r.returncode == 1 and not os.path.exists(out), "no complete row: error and no output",
          (r.returncode, os.path.exists(out)), (1, False))

    # In a batch: the damaged file sets the status, the good one is written.
    good = os.path.join(SAMPLES, "grey8.tga")
    cut = truncated_copy("truecolor24-rle.tga", 3000, folder)
    for keep_partial, status, damaged_written in ((True, 2, True), (False, 1, False)):
        out = fresh_folder("partial", f"batch-{keep_partial}")
        args = ["-q", "decode", good, cut, "-o", out + "/"] + (["--keep-partial"] if keep_partial else [])
        r = tool(*args)
        case = f"batch {'with' if keep_partial else 'without'} --keep-partial"
        check(r.returncode == status, f"{case}: exit status", r.returncode, status)
        check(os.path.exists(png_name(good, out)), f"{case}: good file written", False, True)
        check(os.path.exists(png_name(cut, out)) == damaged_written, f"{case}: damaged file written",
              os.path.exists(png_name(cut, out)), damaged_written)
        check(leftovers(out) == [], f"{case}: no temporary file left", leftovers(out), [])


def run_on_terminal(args):
    """Runs the tool with a terminal as stderr; returns what it wrote there."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([TOOL, *args], stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    seen = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(leader, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    proc.wait(timeout=60)
    os.close(leader)
    return proc.returncode, seen.decode(errors="replace")


def test_batch():
    """Many files at once over all cores: every output as a lone decode
    gives it; clashing names refused; a progress line only on a terminal."""
    folder = fresh_folder("batch")
    inputs = []
    for i in range(5):
        for sample in sample_paths():
            path = os.path.join(folder, "in", f"{i}-{os.path.basename(sample)}")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copy(sample, path)
            inputs.append(path)
    out = os.path.join(folder, "out", "made", "here")
    r = tool("-q", "decode", *inputs, "-o", out + "/")
    check(r.returncode == 0, "batch decode: exit status", (r.returncode, r.stderr), 0)
    for path in inputs[:len(inputs) // 5]:
        lone = os.path.join(folder, "lone.png")
        tool("-q", "--jobs", "1", "decode", path, "-o", lone)
        same_pixels(f"batch output of {os.path.basename(path)}", pixels(png_name(path, out)), pixels(lone), "exact")
    check(len(os.listdir(out)) == len(inputs), "batch outputs", len(os.listdir(out)), len(inputs))

    r = tool("encode", *inputs[:3], "-o", os.path.join(folder, "tga") + "/")
    lines = r.stdout.splitlines()
    want = sorted(f"{p} -> {os.path.join(folder, 'tga', os.path.basename(p))}" for p in inputs[:3])
    check(sorted(line.split(" (")[0] for line in lines) == want, "batch encode report, a line a file",
          lines, want)

    twin = os.path.join(folder, "twin", os.path.basename(inputs[0]))
    os.makedirs(os.path.dirname(twin), exist_ok=True)
    shutil.copy(inputs[0], twin)
    r = tool("decode", inputs[0], twin, "-o", os.path.join(folder, "clash") + "/")
    check(r.returncode == 1 and "would both be written to" in r.stderr, "two inputs, one output name",
          (r.returncode, r.stderr.strip()), (1, "... would both be written to ..."))

    status, seen = run_on_terminal(["decode", *inputs, "-o", os.path.join(folder, "tty") + "/"])
    check(status == 0 and "\r" in seen and f"of {len(inputs)} files" in seen, "progress line on a terminal",
          (status, seen[-80:]), f"... of {len(inputs)} files")
    status, seen = run_on_terminal(["-q", "decode", *inputs, "-o", os.path.join(folder, "tty-quiet") + "/"])
    check(status == 0 and seen == f"decode: {len(inputs)} written\r\n", "no progress line with -q, the summary only",
          (status, seen[-80:]), f"decode: {len(inputs)} written")
    status, seen = run_on_terminal(["-qq", "decode", *inputs, "-o", os.path.join(folder, "tty-silent") + "/"])
    check(status == 0 and seen == "", "nothing with -qq", (status, seen[-80:]), "")
    r = tool("decode", *inputs, "-o", os.path.join(folder, "piped") + "/")
    check("\r" not in r.stderr, "no progress line when stderr is no terminal", r.stderr[-80:], "")


# ---- Command lines as people type them ---------------------------------------

def test_commands():
    """A table of command lines: names, standard streams, folders, -n, help
    and usage errors, each with its exit status, the files it must and must
    not leave, and the first line it prints."""
    folder = fresh_folder("commands")
    os.chdir(folder)
    shutil.copy(os.path.join(SAMPLES, "truecolor24.tga"), "a.tga")
    shutil.copy(os.path.join(SAMPLES, "truecolor24-rle.tga"), "b.tga")
    Image.open(sources()["rich-rgba"]).save("p.png")
    for sub in ("tree/x", "tree/x/y", "existing", "empty"):
        os.makedirs(sub, exist_ok=True)
    shutil.copy("a.tga", "tree/x/a.tga")
    shutil.copy("b.tga", "tree/x/y/b.tga")
    with open("tree/notes.txt", "w") as f:
        f.write("not an image")
    tga_bytes = open("a.tga", "rb").read()
    png_bytes = open("p.png", "rb").read()

    def is_png(path):
        return open(path, "rb").read(4) == b"\x89PNG"

    def is_tga(path):
        return header_of(path)[2] in (2, 10)

    usage = 64
    cases = [
        # name, arguments, standard input, exit status, {file: test}, files that must not be,
        # (stream, words the first line holds)
        ("help of a command", ["help", "decode"], None, 0, {}, [], ("out", "usage: tgafilter decode")),
        ("command --help", ["encode", "--help"], None, 0, {}, [], ("out", "usage: tgafilter encode")),
        ("general help", ["--help"], None, 0, {}, [], ("out", "usage: tgafilter COMMAND")),
        ("help of no such command", ["help", "nosuch"], None, usage, {}, [],
         ("err", "unknown command nosuch (see 'tgafilter --help')")),
        ("no command", [], None, usage, {}, [], ("err", "no command given (see 'tgafilter --help')")),
        ("unknown option", ["decode", "--bogus", "a.tga"], None, usage, {}, [],
         ("err", "unknown option --bogus (see 'tgafilter help decode')")),
        ("option of another command", ["decode", "--json", "a.tga"], None, usage, {}, [],
         ("err", "--json goes with info, not decode")),
        ("bad value", ["encode", "--depth", "12", "p.png", "-o", "d.tga"], None, usage, {}, ["d.tga"],
         ("err", "--depth takes 8, 16, 24 or 32, not '12'")),
        ("bad size", ["decode", "--memory", "lots", "a.tga"], None, usage, {}, [],
         ("err", "--memory takes a size such as 512M or 2G")),
        ("size of nothing", ["decode", "--memory", "0", "a.tga", "-o", "m.png"], None, usage, {}, ["m.png"],
         ("err", "--memory takes a size such as 512M or 2G, not '0'")),
        ("size in GiB", ["decode", "--memory=2GiB", "a.tga", "-o", "m.png"], None, 0, {"m.png": is_png}, [], None),
        ("size in bytes", ["decode", "--memory", "1500000000", "a.tga", "-o", "m.png"], None, 0,
         {"m.png": is_png}, [], None),
        ("value missing", ["decode", "a.tga", "-o"], None, usage, {}, [], ("err", "-o needs a file or folder name")),
        ("no inputs", ["decode"], None, usage, {}, [], ("err", "decode needs at least one input file")),
        # Names.
        ("encode names a PNG", ["encode", "p.png", "-o", "e.png"], None, usage, {}, ["e.png"],
         ("err", "encode writes TGA files only")),
        ("encode to a name without extension", ["encode", "p.png", "-o", "plain"], None, 0,
         {"plain": is_tga}, [], None),
        ("decode of two into a file name", ["decode", "a.tga", "b.tga", "-o", "single.png"], None, usage,
         {}, ["single.png"], ("err", "several inputs need -o to name a folder")),
        ("decode to JPEG", ["decode", "a.tga", "-o", "j.jpg"], None, 0,
         {"j.jpg": lambda p: open(p, "rb").read(3) == b"\xff\xd8\xff"}, [], ("out", "a.tga -> j.jpg")),
        ("decode to BMP", ["decode", "a.tga", "-o", "b.bmp"], None, 0,
         {"b.bmp": lambda p: open(p, "rb").read(2) == b"BM"}, [], None),
        ("decode to a name without extension", ["decode", "a.tga", "-o", "noext"], None, usage, {},
         ["noext"], ("err", "or --format must name the format")),
        ("... with --format", ["decode", "a.tga", "-o", "noext", "--format", "png"], None, 0,
         {"noext": is_png}, [], None),
        ("--format against the extension", ["decode", "a.tga", "-o", "x.png", "--format", "bmp"], None,
         usage, {}, ["x.png"], ("err", "is named for another format than --format bmp")),
        ("encode over its input", ["encode", "a.tga"], None, usage, {}, [],
         ("err", "a.tga is an input and would be written over; name another output with -o")),
        # Standard streams.
        ("decode standard input", ["decode", "-", "-o", "in.png"], tga_bytes, 0, {"in.png": is_png}, [],
         ("out", "standard input -> in.png")),
        ("decode to standard output", ["decode", "a.tga", "-o", "-"], None, 0, {}, ["-"], None),
        ("standard input without -o", ["decode", "-"], tga_bytes, usage, {}, [],
         ("err", "standard input has no name to write beside")),
        ("standard input twice", ["decode", "-", "-", "-o", "x/"], tga_bytes, usage, {}, ["x"],
         ("err", "standard input (-) can be read only once")),
        ("two inputs to standard output", ["decode", "a.tga", "b.tga", "-o", "-"], None, usage, {}, [],
         ("err", "-o - writes one output")),
        ("encode PNG from standard input", ["encode", "-", "-o", "s.tga"], png_bytes, 0, {"s.tga": is_tga},
         [], None),
        ("encode TGA from standard input", ["encode", "--format", "tga", "-", "-o", "t.tga"], tga_bytes, 0,
         {"t.tga": lambda p: open(p, "rb").read(18) == tga_bytes[:18]}, [], None),
        ("info of standard input", ["info", "-"], tga_bytes, 0, {}, [], ("out", "standard input")),
        ("info --json", ["info", "--json", "a.tga"], None, 0, {}, [], ("out", '"imageType": 2')),
        ("info --json of a missing file", ["info", "--json", "missing.tga"], None, 1, {}, [],
         ("out", '{"file": "missing.tga", "error": "no such file"')),
        ("info --json of standard input", ["info", "--json", "-"], tga_bytes, 0, {}, [],
         ("out", '{"file": "standard input"')),
        # Folders.
        ("several into a new folder", ["decode", "a.tga", "b.tga", "-o", "made/"], None, 0,
         {"made/a.png": is_png, "made/b.png": is_png}, [], None),
        ("one into a missing folder", ["decode", "a.tga", "-o", "missing/"], None, 0,
         {"missing/a.png": is_png}, [], ("out", "a.tga -> missing/a.png")),
        ("one into an existing folder", ["decode", "a.tga", "-o", "existing"], None, 0,
         {"existing/a.png": is_png}, [], None),
        ("a folder without -r", ["decode", "tree", "-o", "existing"], None, 1, {}, ["existing/tree.png"],
         ("err", "tree: is a folder, not a file (-r takes the files in it)")),
        ("a tree mirrored", ["decode", "-r", "tree", "-o", "mirror/"], None, 0,
         {"mirror/x/a.png": is_png, "mirror/x/y/b.png": is_png}, ["mirror/notes.png"], None),
        ("a tree into a file name", ["decode", "-r", "tree", "-o", "tree.png"], None, usage, {},
         ["tree.png"], ("err", "several inputs need -o to name a folder")),
        ("a folder with nothing to take", ["decode", "-r", "empty", "-o", "none/"], None, 0, {}, ["none"],
         ("err", "empty: no files to decode in this folder")),
    ]
    for name, args, stdin, status, made, absent, first in cases:
        for path in [*made, *absent]:
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.remove(path)
        r = subprocess.run([TOOL, *args], input=stdin, capture_output=True, timeout=60)
        out, err = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
        check(r.returncode == status, f"{name}: exit status", (r.returncode, err.strip()), status)
        for path, test in made.items():
            check(os.path.isfile(path) and test(path), f"{name}: makes {path}", os.path.exists(path), True)
        for path in absent:
            check(not os.path.lexists(path), f"{name}: makes no {path}", "exists", "none")
        if first:
            stream, words = first
            text = out if stream == "out" else err
            line = text.splitlines()[0] if text else ""
            check(words in line, f"{name}: first line on std{stream}", line, words)
        if status == usage:
            check(len(err.splitlines()) == 1, f"{name}: one line of usage error", err, "one line")
        check(leftovers(folder) == [], f"{name}: no temporary file left", leftovers(folder), [])

    r = subprocess.run([TOOL, "decode", "a.tga", "-o", "-", "--format", "pam"], capture_output=True, timeout=60)
    check(r.stdout.startswith(b"P7\n"), "decode -o - --format pam writes PAM on standard output", r.stdout[:8], b"P7")
    r = subprocess.run([TOOL, "encode", "p.png", "-o", "-"], capture_output=True, timeout=60)
    check(r.returncode == 0 and r.stdout[2] == 2 and len(r.stdout) > 18, "encode -o - writes TGA on standard output",
          r.stdout[:3], "a TGA header")

    # -n keeps what exists and says so; the default replaces, as cp does.
    for name, extra, kept in (("-n", ["-n"], True), ("--no-clobber", ["--no-clobber"], True), ("default", [], False)):
        with open("old.png", "wb") as f:
            f.write(b"the old file")
        r = tool("decode", *extra, "a.tga", "b.tga", "-o", "existing/")
        tool("decode", *extra, "a.tga", "-o", "old.png")
        check((open("old.png", "rb").read() == b"the old file") == kept, f"{name}: old output kept",
              open("old.png", "rb").read()[:12], kept)
        if kept:
            r = tool("decode", *extra, "a.tga", "-o", "old.png")
            check(r.returncode == 0 and r.stdout.strip() == "old.png exists and is kept (-n)",
                  f"{name}: lists the kept output", r.stdout.strip(), "old.png exists and is kept (-n)")
    os.chdir(WORK)


# ---- The tool under attack ---------------------------------------------------------

def rle_square(path, side):
    """A valid run-length 24-bit file of side x side pixels of one colour."""
    pixels = side * side
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, side, side, 24, 0)
    rest = pixels % 128
    with open(path, "wb") as f:
        f.write(head + bytes([0xFF, 10, 20, 30]) * (pixels // 128) +
                (bytes([0x80 | (rest - 1), 10, 20, 30]) if rest else b""))
    return path


def peak_run(args):
    """Runs the tool; returns its exit status, stderr and resource usage
    (ru_maxrss: its peak resident memory in kB)."""
    with open(work("peak-err.txt"), "w+") as err:
        proc = subprocess.Popen([TOOL, *args], stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return proc.returncode, err.read(), usage


def test_hostile():
    """Inputs that are not files, outputs over inputs and through links,
    permissions, signals, the file size limit and memory: each with its
    exit status, message and no file left behind."""
    folder = fresh_folder("hostile")
    photo = os.path.join(folder, "photo.tga")
    Image.open(sources()["rich-rgba"]).save(os.path.join(folder, "p.png"))
    png = os.path.join(folder, "p.png")
    tool("-q", "encode", png, "-o", photo)
    photo_bytes = open(photo, "rb").read()
    fifo = os.path.join(folder, "fifo.tga")
    os.mkfifo(fifo)
    hard = os.path.join(folder, "hard.tga")
    os.link(photo, hard)
    sock_path = os.path.join(folder, "sock.tga")
    import socket
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(sock_path)
    victim = os.path.join(folder, "victim")
    with open(victim, "wb") as f:
        f.write(b"not to be touched")
    planted = os.path.join(folder, "planted.tga")
    os.symlink(victim, planted)
    out = os.path.join(folder, "out.png")

    cases = [
        # name, arguments, exit status, words of the message
        ("encode without -o over its input", ["encode", photo, "--depth", "8"], 64,
         "is an input and would be written over; name another output with -o"),
        ("-o naming the input", ["encode", photo, "-o", photo], 64, "is an input and would be written over"),
        ("-o naming the input by another path", ["encode", photo, "-o", os.path.join(folder, ".", "photo.tga")],
         64, "is an input and would be written over"),
        ("-o a hard link to the input", ["encode", photo, "-o", hard], 64, "is an input and would be written over"),
        ("info of a FIFO", ["info", fifo], 1, "is a pipe, not a file"),
        ("decode of a FIFO", ["decode", fifo, "-o", out], 1, "is a pipe, not a file"),
        ("encode of a FIFO", ["encode", fifo, "-o", os.path.join(folder, "f.tga")], 1, "is a pipe, not a file"),
        ("encode of a device", ["encode", "/dev/zero", "-o", os.path.join(folder, "z.tga")], 1,
         "is a device, not a file"),
        ("info of a socket", ["info", sock_path], 1, "is a socket, not a file"),
        ("decode of a folder", ["decode", folder, "-o", out], 1, "is a folder, not a file"),
    ]
    for name, args, status, words in cases:
        r = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=20)
        check(r.returncode == status, f"{name}: exit status", (r.returncode, r.stderr.strip()), status)
        check(words in r.stderr, f"{name}: message", r.stderr.strip(), words)
        check(open(photo, "rb").read() == photo_bytes, f"{name}: input kept", "changed", "kept")
        check(not os.path.exists(out) and not os.path.exists(os.path.join(folder, "z.tga")),
              f"{name}: no output", "output exists", "none")
        check(leftovers(folder) == [], f"{name}: no temporary file left", leftovers(folder), [])
    sock.close()

    # A link planted at the output's name is replaced, never written through.
    r = tool("-q", "encode", png, "-o", planted)
    check(r.returncode == 0 and not os.path.islink(planted) and open(victim, "rb").read() == b"not to be touched",
          "link at the output name replaced, its target kept", (r.returncode, os.path.islink(planted)), (0, False))
    # Temporary files: made new, never through a link, under names that
    # differ from run to run and say nothing of the process.
    names = []
    for run in range(2):
        for args in (["encode", png, "-o", os.path.join(folder, "t.tga")], ["decode", photo, "-o", out]):
            trace = os.path.join(folder, "trace.txt")
            subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, TOOL, "-q", *args],
                           capture_output=True, timeout=60)
            opens = [line for line in open(trace) if ".partial-" in line]
            os.remove(trace)
            check(len(opens) == 1 and all(f in opens[0] for f in ("O_CREAT", "O_EXCL", "O_NOFOLLOW")),
                  f"{args[0]}: temporary opened new, not through a link", opens, "O_CREAT|O_EXCL|O_NOFOLLOW")
            names += [line.split('"')[1] for line in opens]
    check(len(set(names)) == len(names) and len(names) == 4, "temporary names differ every run", names, "4 names")
    check(not any(str(os.getpid()) in n for n in names), "temporary names hold no process id", names, "")

    # A replaced file keeps its permission bits; a new one follows the umask.
    for name, args, target in (("decode", ["decode", photo, "-o", out], out),
                               ("encode", ["encode", png, "-o", os.path.join(folder, "m.tga")],
                                os.path.join(folder, "m.tga"))):
        with open(target, "wb") as f:
            f.write(b"old")
        os.chmod(target, 0o600)
        tool("-q", *args)
        mode = os.stat(target).st_mode & 0o777
        check(mode == 0o600, f"{name}: replaced file keeps mode 0600", oct(mode), "0o600")
        os.remove(target)
        subprocess.run([TOOL, "-q", *args], preexec_fn=lambda: os.umask(0o027), timeout=60)
        mode = os.stat(target).st_mode & 0o777
        check(mode == 0o640, f"{name}: new file by the umask", oct(mode), "0o640")
        os.remove(target)

    # Past the file size limit, with SIGXFSZ left at its default: an
    # ordinary write error, the old file kept, nothing left over.
    big = os.path.join(folder, "big.png")
    rich_picture(160, 120, False).save(big)
    big_tga = os.path.join(folder, "big.tga")
    tool("-q", "encode", big, "-o", big_tga)
    # Many blocks of output, which a thread of their own writes: its failure
    # is the file's all the same.
    larger = os.path.join(folder, "larger.png")
    rich_picture(600, 400, False).save(larger)
    larger_tga = os.path.join(folder, "larger.tga")
    tool("-q", "encode", larger, "-o", larger_tga)
    larger_ppm = os.path.join(folder, "limit.ppm")
    for name, args, old in (("encode", ["encode", big, "-o", os.path.join(folder, "limit.tga")],
                             os.path.join(folder, "limit.tga")),
                            ("decode", ["decode", big_tga, "-o", out], out),
                            ("decode to PPM", ["decode", larger_tga, "-o", larger_ppm], larger_ppm)):
        with open(old, "wb") as f:
            f.write(b"the old file")
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        r = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60, preexec_fn=limit)
        case = f"{name} past the file size limit"
        check(r.returncode == 1, f"{case}: exit status", (r.returncode, r.stderr.strip()), 1)
        check(old in r.stderr and ("too large" in r.stderr or "RESULT_WRITE_FAILED" in r.stderr),
              f"{case}: message", r.stderr.strip(), "... File too large")
        check(open(old, "rb").read() == b"the old file", f"{case}: old file kept", "changed", "kept")
        check(leftovers(folder) == [], f"{case}: no temporary file left", leftovers(folder), [])
        os.remove(old)

    # Signals: the temporary files go (the output's and standard input's
    # copy), the exit status is 128 + the signal. Under the sanitizers the
    # tool is too slow for images of a size that tests the memory budget,
    # and its memory says nothing of the plain build's: smaller files then
    # serve the signals alone.
    sanitized = b"__asan_init" in open(TOOL, "rb").read()
    side = 3000 if sanitized else 11585
    huge = [rle_square(os.path.join(folder, f"huge{i}.tga"), side) for i in range(2 if sanitized else 8)]
    spool = fresh_folder("hostile-tmp")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        outs = fresh_folder("hostile-signal")
        with open(huge[0], "rb") as stdin:
            proc = subprocess.Popen([TOOL, "decode", huge[1], "-", "-o", outs + "/"], stdin=stdin,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    env={**os.environ, "TMPDIR": spool})
        for _ in range(600):
            if leftovers(outs) or proc.poll() is not None:
                break
            subprocess.run(["sleep", "0.05"])
        had = leftovers(outs)
        proc.send_signal(sig)
        proc.communicate(timeout=60)
        case = f"{signal.Signals(sig).name} during a batch"
        check(had != [], f"{case}: caught while writing", had, "a temporary file")
        check(proc.returncode == 128 + sig, f"{case}: exit status", proc.returncode, 128 + sig)
        check(leftovers(outs) == [] and os.listdir(spool) == [], f"{case}: no temporary file left",
              (leftovers(outs), os.listdir(spool)), [])

    if sanitized:
        for path in huge:
            os.remove(path)
        return
    # Memory: six large files at once fit the budget and all succeed; past
    # a budget the process cannot hold, a failure says "not enough memory".
    outs = fresh_folder("hostile-memory")
    status, err, _ = peak_run(["-q", "decode", "--format", "jpeg", *huge[:6], "-o", outs + "/"])
    check(status == 0 and len(os.listdir(outs)) == 6, "six large files in one batch",
          (status, err.strip()), (0, "six outputs"))
    # Past what a process could hold of whole pictures, the files stream:
    # eight at once all succeed, and together hold less than one picture.
    outs = fresh_folder("hostile-memory")
    status, err, usage = peak_run(["-q", "--memory", "64G", "--jobs", "8", "decode", "--format", "jpeg", *huge,
                                      "-o", outs + "/"])
    check((status, len(os.listdir(outs))) == (0, 8), "a budget too large: eight files stream at once",
          (status, err.strip()[-200:]), (0, 8))
    check(usage.ru_maxrss * 1024 < side * side * 4, "a budget too large: less than one picture held",
          f"{usage.ru_maxrss} kB", f"under {side * side * 4 // 1024} kB")
    check(leftovers(outs) == [], "a budget too large: no temporary file left", leftovers(outs), [])
    # A budget of one byte: each file runs alone, so the batch peaks as one file does.
    _, _, one = peak_run(["-q", "decode", "--format", "jpeg", huge[0], "-o", os.path.join(outs, "one.jpg")])
    _, _, alone = peak_run(["-q", "--memory", "1", "--jobs", "3", "decode", "--format", "jpeg", *huge[:3],
                               "-o", fresh_folder("hostile-memory") + "/"])
    check(alone.ru_maxrss < one.ru_maxrss * 1.3, "--memory 1: the files run one at a time",
          f"{alone.ru_maxrss} kB", f"about {one.ru_maxrss} kB")

    # Each file's line comes as it finishes: a small file after a large one
    # is reported first.
    proc = subprocess.Popen([TOOL, "decode", "--format", "jpeg", huge[0], photo, "-o", fresh_folder("hostile-order") + "/"],
                            stdout=subprocess.PIPE, text=True)
    first = proc.stdout.readline()
    proc.communicate(timeout=120)
    check(first.startswith(photo), "a line per file as it finishes", first.strip(), photo + " -> ...")
    for path in huge:
        os.remove(path)


def hostile_inputs(folder):
    """Inputs whose headers lie, one of each format, made here: (name, file,
    first words of the message after the file's name)."""
    def put(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    rnd = random.Random(11)
    png = os.path.join(folder, "whole.png")
    rich_picture(40, 30, True).save(png)
    with open(png, "rb") as f:
        png_bytes = f.read()
    # A 16-bit PGM of 16 x 16 needs 512 bytes of pixels; it has 256.
    short_pgm = put("short16.pgm", b"P5\n16 16\n256\n" + bytes(rnd.randrange(256) for _ in range(256)))
    cut_png = put("cut.png", png_bytes[:len(png_bytes) // 2])
    # A frame header of height 0, in a file named as PNG: the reason is
    # libjpeg's for a JPEG, whatever the name says.
    broken_jpeg = put("broken-jpeg.png", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + b"\x01" * 9 +
                      b"\xff\xc0\x00\x11\x08\x00\x00\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01" +
                      bytes(50))
    # A screen of 4 x 4 with a frame of 4 x 4 at column 3.
    outside_gif = put("outside.gif", b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0x80, 0, 0) +
                      b"\x00\x00\x00\xff\xff\xff" + b"\x2c" + struct.pack("<HHHHB", 3, 0, 4, 4, 0) +
                      b"\x02\x02\x44\x01\x00\x3b")
    # 30000 x 30000 at 24 bits declared in a file of 54 bytes.
    huge_bmp = put("huge.bmp", b"BM" + struct.pack("<IHHI", 54, 0, 0, 54) +
                   struct.pack("<IiiHHIIiiII", 40, 30000, 30000, 1, 24, 0, 0, 2835, 2835, 0, 0))
    return [
        ("short 16-bit PGM", short_pgm, "not a PNM file this tool reads: its pixel data end after 256 of 512 bytes"),
        ("truncated PNG", cut_png, "not a PNG file libspng reads: end of stream"),
        ("JPEG with a broken header named .png", broken_jpeg, "not a JPEG file libjpeg reads: Empty JPEG image"),
        ("GIF frame outside its screen", outside_gif, "not a GIF file giflib reads: its first frame (4 x 4 at 3, 0) lies outside"),
        ("BMP declaring 30000 x 30000", huge_bmp, "not a BMP file this tool reads: the file ends after 54 of the 2700000054 bytes"),
    ]


def test_formats():
    """Inputs of every format that lie in their headers are refused with the
    reason of the format they are, leaving nothing; decode writes each
    output format by extension, as Pillow (or our PAM reader) reads it."""
    folder = fresh_folder("formats")
    out = os.path.join(folder, "out.tga")
    for name, path, words in hostile_inputs(folder):
        r = tool("encode", path, "-o", out)
        check(r.returncode == 1, f"{name}: exit status", r.returncode, 1)
        check(r.stderr.startswith(f"{path}: {words}"), f"{name}: message", r.stderr.strip(), f"{path}: {words}")
        check(not os.path.exists(out), f"{name}: no output", "output exists", "none")
        check(leftovers(folder) == [], f"{name}: no temporary file left", leftovers(folder), [])

    srcs = sources()
    for label in ("rich-rgba", "rich-rgb", "grey", "grey-alpha"):
        tga = os.path.join(folder, label + ".tga")
        r = tool("-q", "encode", srcs[label], "-o", tga)
        check(r.returncode == 0, f"{label}: encode", r.stderr.strip(), "")
        want = pixels(tga)
        for ext, rule in (("png", "exact"), ("bmp", "exact"), ("pam", "exact"), ("ppm", "rgb")):
            target = os.path.join(folder, f"{label}.{ext}")
            r = tool("-q", "decode", tga, "-o", target)
            if check(r.returncode == 0, f"{label} to .{ext}: exit status", (r.returncode, r.stderr.strip()), 0):
                have = read_pam(target)[0] if ext == "pam" else pixels(target)
                same_pixels(f"{label} to .{ext}", have, want, rule)
    # What decode writes, encode reads back: the same pixels and channels.
    rgba_tga = os.path.join(folder, "rich-rgba.tga")
    for ext in ("png", "bmp", "pam"):
        back = os.path.join(folder, f"back-{ext}.tga")
        r = tool("-q", "encode", os.path.join(folder, f"rich-rgba.{ext}"), "-o", back)
        if check(r.returncode == 0, f".{ext} back to TGA: exit status", (r.returncode, r.stderr.strip()), 0):
            check(header_of(back)[16] == 32, f".{ext} back to TGA: depth", header_of(back)[16], 32)
            same_pixels(f".{ext} back to TGA", pixels(back), pixels(rgba_tga), "exact")
    # JPEG loses detail: as little as Pillow's at the same quality.
    smooth = Image.new("RGB", (64, 48))
    smooth.putdata([(x * 4, y * 5, (x + y) * 2) for y in range(48) for x in range(64)])
    smooth_png, smooth_tga = os.path.join(folder, "smooth.png"), os.path.join(folder, "smooth.tga")
    smooth.save(smooth_png)
    tool("-q", "encode", smooth_png, "-o", smooth_tga)
    ours, theirs = os.path.join(folder, "smooth.jpg"), os.path.join(folder, "smooth-pillow.jpg")
    smooth.save(theirs, quality=90)
    r = tool("-q", "decode", smooth_tga, "-o", ours)
    if check(r.returncode == 0, "decode to .jpg: exit status", (r.returncode, r.stderr.strip()), 0):
        want = pixels(smooth)
        have, peer = psnr(pixels(ours), want), psnr(pixels(theirs), want)
        check(have > peer - 1, "decode to .jpg: PSNR against Pillow's at quality 90",
              round(have, 1), f"> {round(peer, 1) - 1}")
    # Grey stays grey where the format can say so.
    grey_tga = os.path.join(SAMPLES, "grey8.tga")
    for ext in ("png", "pgm", "jpg", "pnm"):
        target = os.path.join(folder, f"grey-as.{ext}")
        r = tool("-q", "decode", grey_tga, "-o", target)
        mode = Image.open(target).mode if r.returncode == 0 else None
        check(mode == "L", f"grey to .{ext}: mode", (r.returncode, mode), "L")

    # Large images are written as their rows come, each the way its first
    # rows compress best: grain and drawings alike keep their pixels and come
    # out no larger than Pillow's (the wide one is all band).
    grain = Image.merge("RGB", [Image.effect_noise((400, 300), 40).point(lambda v, k=k: (v + k * 60) % 256)
                                for k in range(3)])
    # A drawing: a patterned ground (repeats that only a search finds) and shapes.
    tile = Image.merge("RGBA", [Image.effect_noise((16, 16), 60) for k in range(4)])
    drawing = Image.new("RGBA", (400, 300))
    for x in range(0, 400, 16):
        for y in range(0, 300, 16):
            drawing.paste(tile, (x, y))
    for i in range(12):
        drawing.paste((i * 20, 200 - i * 15, 90, 255 - i * 10), (i * 31, i * 23, i * 31 + 90, i * 23 + 70))
    wide = Image.merge("RGB", [Image.effect_noise((1200, 60), 20 + 10 * k) for k in range(3)])
    for label, im in (("grain", grain), ("drawing", drawing), ("wide", wide)):
        theirs, tga, ours = (os.path.join(folder, f"{label}{ext}") for ext in ("-pillow.png", ".tga", ".png"))
        im.save(theirs)
        tool("-q", "encode", theirs, "-o", tga)
        r = tool("-q", "decode", tga, "-o", ours)
        if check(r.returncode == 0, f"{label} to .png: exit status", (r.returncode, r.stderr.strip()), 0):
            same_pixels(f"{label} to .png", pixels(ours), pixels(theirs), "exact")
            ratio = os.path.getsize(ours) / os.path.getsize(theirs)
            check(ratio <= 1.02, f"{label} to .png: bytes against Pillow's", round(ratio, 3), "<= 1.02")

    # The PNG level and JPEG quality are used, and checked.
    rich_tga = os.path.join(folder, "rich-rgb.tga")
    sizes = {}
    for args, name in ((["--png-level", "0"], "l0.png"), (["--png-level", "9"], "l9.png"),
                       (["--quality", "20"], "q20.jpg"), (["--quality", "100"], "q100.jpg")):
        target = os.path.join(folder, name)
        r = tool("-q", "decode", rich_tga, "-o", target, *args)
        check(r.returncode == 0, f"decode {' '.join(args)}: exit status", r.returncode, 0)
        sizes[name] = os.path.getsize(target) if os.path.exists(target) else 0
    check(sizes["l9.png"] < sizes["l0.png"], "--png-level 9 is smaller than 0", sizes, "l9 < l0")
    check(sizes["q20.jpg"] < sizes["q100.jpg"], "--quality 20 is smaller than 100", sizes, "q20 < q100")
    for args, words in ((["--png-level", "10"], "--png-level takes 0 to 9"),
                        (["--quality", "0"], "--quality takes 1 to 100")):
        r = tool("decode", rich_tga, "-o", os.path.join(folder, "x.png"), *args)
        check(r.returncode == 64 and words in r.stderr, f"decode {' '.join(args)}: usage error",
              (r.returncode, r.stderr.splitlines()[:1]), (64, words))


def test_streaming():
    """Pictures larger than a band (4 MiB of RGBA) and, outside the
    sanitizers, than the tool holds in memory (64 MiB): the same picture
    stored plain and run-length, top row first, bottom row first and right
    to left, decodes to the same bytes by every path the rows take (one
    load, bands from the top, a spill file read back), and an encode of it
    that spills its rows reads back the same."""
    folder = fresh_folder("streaming")
    sanitized = b"__asan_init" in open(TOOL, "rb").read()
    w, h = (1100, 1000) if sanitized else (4200, 4100)
    rng = random.Random(17)
    # Rows of BGRA with alpha that varies, each made unique by its first pixel.
    bases = [b"".join(bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256),
                             rng.randrange(1, 256))) * rng.randint(1, 9) for _ in range(w))[:4 * w]
             for _ in range(5)]

    def row(y):
        return bytes((y & 255, y >> 8, 7, 255)) + bases[y % 5][4:]

    def put(name, descriptor, rle):
        order = range(h) if descriptor & 0x20 else range(h - 1, -1, -1)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, w, h, 32,
                                8 | descriptor))
            def mirrored(r):
                return b"".join(r[4 * x:4 * x + 4] for x in range(len(r) // 4 - 1, -1, -1))
            cache = {}
            for y in order:
                first = bytes((0,)) + row(y)[:4]  # the row's own pixel, a packet of its own
                if rle and descriptor & 0x10:
                    if y % 5 not in cache:
                        cache[y % 5] = packets(mirrored(bases[y % 5][4:]), 4)
                    f.write(cache[y % 5] + first)
                elif rle:
                    if y % 5 not in cache:
                        cache[y % 5] = packets(bases[y % 5][4:], 4)
                    f.write(first + cache[y % 5])
                else:
                    f.write(mirrored(row(y)) if descriptor & 0x10 else row(y))
        return path

    files = [put(f"{storage}-{name}.tga", descriptor, storage == "rle")
             for storage in ("plain", "rle")
             for name, descriptor in (("top-left", 0x20), ("bottom-left", 0x00), ("bottom-right", 0x10))]
    reference = os.path.join(folder, "plain-top-left.pam")
    # PAM keeps RGBA rows; PPM takes its rows as red, green, blue; BMP its
    # own. Into a file each row goes to its place as the file delivers it;
    # into a pipe, which takes bytes only in order, the rows come top first
    # by way of bands, a held picture or a spill file.
    for ext in ("pam", "ppm", "bmp"):
        first = os.path.join(folder, "plain-top-left." + ext)
        for path in files:
            out = path[:-4] + "." + ext
            r = tool("decode", "-q", "-o", out, path)
            check(r.returncode == 0, f"stream {os.path.basename(out)}: decoded", (r.returncode, r.stderr), 0)
            if out != first and r.returncode == 0:
                same = open(out, "rb").read() == open(first, "rb").read()
                check(same, f"stream {os.path.basename(out)}: the same bytes as top-left plain", "differ", "same")
            piped = subprocess.run([TOOL, "decode", "-q", "--format", ext, "-o", "-", path],
                                   capture_output=True, timeout=300, cwd=folder)
            same = piped.returncode == 0 and piped.stdout == open(first, "rb").read()
            check(same, f"stream {os.path.basename(out)} through a pipe: the same bytes as top-left plain",
                  (piped.returncode, piped.stderr[-200:]), 0)
    with open(reference, "rb") as f:
        data = f.read()
    with open(os.path.join(folder, "plain-top-left.ppm"), "rb") as f:
        ppm = f.read()
    pixels = data[data.index(b"ENDHDR\n") + 7:]
    check(ppm[ppm.index(b"255\n") + 4:] == b"".join(pixels[i:i + 3] for i in range(0, len(pixels), 4)),
          "stream: the PPM holds the PAM's colour", "differ", "same")
    # The reference itself: row y starts with y, alpha as stored.
    start = data.index(b"ENDHDR\n") + 7
    for y in (0, 1, h // 2, h - 1):
        have = data[start + 4 * w * y:start + 4 * w * y + 4]
        check(have == bytes((7, y >> 8, y & 255, 255)), f"stream: row {y} in place", have, (7, y >> 8, y & 255))
    encoded = os.path.join(folder, "encoded.tga")
    back = os.path.join(folder, "encoded.pam")
    r = tool("encode", "-q", "--rle", "-o", encoded, reference)
    r2 = tool("decode", "-q", "-o", back, encoded) if r.returncode == 0 else r
    check(r.returncode == 0 and r2.returncode == 0 and open(back, "rb").read() == data,
          "stream: an encode of the picture decodes to it", (r.returncode, r2.returncode, r.stderr), (0, 0))
    # An 8-bit encode chooses its palette in a pass over the rows, spilled
    # or not, rather than holding the picture: a picture of 200 colours
    # keeps them exactly.
    colours = [bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256))) for _ in range(200)]
    few = os.path.join(folder, "few.ppm")
    with open(few, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        band = [b"".join(colours[(x // 7 + y) % 200] for x in range(w)) for y in range(200)]
        for y in range(h):
            f.write(band[y % 200])
    mapped = os.path.join(folder, "few.tga")
    again = os.path.join(folder, "few-again.ppm")
    r = tool("encode", "-q", "--depth", "8", "--rle", "-o", mapped, few)
    r2 = tool("decode", "-q", "-o", again, mapped) if r.returncode == 0 else r
    check(r.returncode == 0 and r2.returncode == 0 and header_of(mapped)[2] == 9 and
          open(again, "rb").read() == open(few, "rb").read(),
          "stream: an 8-bit encode of 200 colours keeps them", (r.returncode, r2.returncode, r.stderr), (0, 0))
    check(leftovers(folder) == [], "stream: no spill file left", leftovers(folder), [])
    shutil.rmtree(folder, ignore_errors=True)


# ---- The command line as people expect it ----------------------------------

def run_in(folder, *args, stdin=None):
    """Runs the tool in folder; returns exit status, stdout, stderr."""
    r = subprocess.run([TOOL, *args], cwd=folder, input=stdin, capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def kind_of(path):
    """The format a file's bytes are, as far as these tests need to know."""
    with open(path, "rb") as f:
        head = f.read(18)
    if head.startswith(b"\x89PNG"):
        return "png"
    if head.startswith(b"\xff\xd8\xff"):
        return "jpeg"
    if head.startswith(b"BM"):
        return "bmp"
    if len(head) == 18 and head[2] in (1, 2, 3, 9, 10, 11):
        return "tga-rle" if head[2] >= 9 else "tga"
    return "other"


def same_picture(a, b):
    return pixels(a) == pixels(b)


def picture_folder(name):
    """A folder with TGA files, a PNG and a JPEG, made afresh."""
    folder = fresh_folder(name)
    for sample in ("truecolor24.tga", "truecolor32-alpha.tga", "colormapped-map24.tga", "grey8.tga"):
        shutil.copy(os.path.join(SAMPLES, sample), folder)
    Image.open(sources()["rich-rgba"]).save(os.path.join(folder, "p.png"))
    Image.open(sources()["rich-rgb"]).save(os.path.join(folder, "q.jpg"), quality=95)
    return folder


def test_direction():
    """convert and `tgafilter IN OUT` decode or encode as the names ask; a
    decode of another format says which it is and what writes TGA."""
    folder = picture_folder("direction")
    usage = 64
    cases = [
        # name, arguments, exit status, {output: kind}, words stderr holds (or stdout with "out:")
        ("short form encodes a PNG", ["p.png", "p.tga"], 0, {"p.tga": "tga"}, "out:p.png -> p.tga"),
        ("short form decodes a TGA", ["truecolor24.tga", "t.jpg"], 0, {"t.jpg": "jpeg"}, "out:truecolor24.tga -> t.jpg"),
        ("convert TGA to TGA re-encodes", ["convert", "--rle", "truecolor24.tga", "-o", "r.tga"], 0,
         {"r.tga": "tga-rle"}, "out:(40 x 30, 24-bit, run-length)"),
        ("convert takes decode's options", ["convert", "--quality", "50", "truecolor24.tga", "-o", "t50.jpg"], 0,
         {"t50.jpg": "jpeg"}, ""),
        ("convert to a folder, TGA inputs", ["convert", "truecolor24.tga", "grey8.tga", "-o", "pngs/"], 0,
         {"pngs/truecolor24.png": "png", "pngs/grey8.png": "png"}, "decode: 2 written"),
        ("convert to a folder, other inputs", ["convert", "p.png", "q.jpg", "-o", "tgas/"], 0,
         {"tgas/p.tga": "tga", "tgas/q.tga": "tga"}, "encode: 2 written"),
        ("convert --format names the output", ["convert", "--format", "bmp", "truecolor24.tga", "-o", "bmps/"], 0,
         {"bmps/truecolor24.bmp": "bmp"}, ""),
        ("convert --format tga encodes", ["convert", "--format", "tga", "--rle", "p.png", "-o", "rle/"], 0,
         {"rle/p.tga": "tga-rle"}, ""),
        ("convert of mixed inputs to a folder", ["convert", "p.png", "truecolor24.tga", "-o", "mixed/"], usage, {},
         "the inputs are TGA files and files of other formats"),
        ("convert with an option of the other side", ["convert", "--rle", "truecolor24.tga", "-o", "x.png"], usage, {},
         "--rle goes with encode, and this convert decodes: x.png is not named as TGA"),
        ("convert of a PNG to JPEG", ["convert", "p.png", "-o", "x.jpg"], usage, {},
         "p.png is a PNG file, and convert writes such files as TGA only"),
        ("decode of a PNG", ["decode", "p.png", "-o", "x.bmp"], 1, {}, "p.png: a PNG file, not TGA: encode (or convert)"),
        ("decode of a JPEG beside itself", ["decode", "q.jpg"], 1, {}, "q.jpg: a JPEG file, not TGA"),
        ("decode to a TGA name", ["decode", "truecolor24.tga", "-o", "x.tga"], usage, {},
         "x.tga names a TGA file, and decode writes other formats: encode or convert writes TGA"),
        ("decode --format tga", ["decode", "truecolor24.tga", "--format", "tga", "-o", "d/"], usage, {},
         "encode or convert writes TGA"),
        ("no format to write, .gif", ["decode", "truecolor24.tga", "-o", "x.gif"], usage, {},
         "x.gif: tgafilter writes no .gif files (decode writes"),
        ("no format to write, .webp", ["convert", "truecolor24.tga", "-o", "x.webp"], usage, {},
         "x.webp: tgafilter writes no .webp files (decode writes"),
        ("a mistyped command is no file", ["decod", "truecolor24.tga"], usage, {}, "unknown command decod"),
    ]
    for name, args, status, made, words in cases:
        code, out, err = run_in(folder, *args)
        check(code == status, f"{name}: exit status", (code, err.strip()[:200]), status)
        for path, kind in made.items():
            full = os.path.join(folder, path)
            check(os.path.isfile(full) and kind_of(full) == kind, f"{name}: makes {path} as {kind}",
                  kind_of(full) if os.path.isfile(full) else "none", kind)
        if words:
            text = out if words.startswith("out:") else err
            check(words.removeprefix("out:") in text, f"{name}: says so", (out + err).strip()[:300], words)
        if status == usage:
            check(len(err.splitlines()) == 1, f"{name}: one line", err, "one line")
            check(not any(os.path.exists(os.path.join(folder, p)) for p in ("x.png", "x.jpg", "x.tga", "x.gif",
                                                                            "x.webp", "mixed", "d")),
                  f"{name}: writes nothing", sorted(os.listdir(folder)), "no x.* output")
    # Alpha dropped is told, naming the output, only when a pixel was not opaque.
    opaque = os.path.join(folder, "opaque.tga")
    with open(opaque, "wb") as f:
        f.write(tga_file(2, 3, 2, 32, bytes([10, 20, 30, 255]) * 6, descriptor=8))
    translucent = os.path.join(folder, "translucent.tga")
    with open(translucent, "wb") as f:
        f.write(tga_file(2, 3, 2, 32, bytes([10, 20, 30, 255]) * 5 + bytes([10, 20, 30, 7]), descriptor=8))
    for name, source, output, notice in (
            ("opaque to JPEG", "opaque.tga", "o.jpg", None),
            ("opaque to PPM", "opaque.tga", "o.ppm", None),
            ("translucent to JPEG", "translucent.tga", "t.jpg", "t.jpg: notice: alpha dropped (jpeg has none)"),
            ("translucent to PPM", "translucent.tga", "t.ppm", "t.ppm: notice: alpha dropped (ppm has none)"),
            ("translucent to PNG", "translucent.tga", "t.png", None)):
        code, out, err = run_in(folder, "decode", source, "-o", output)
        want = [notice] if notice else []
        check(code == 0 and err.splitlines() == want, f"alpha notice, {name}", (code, err.splitlines()), want)
    # What convert writes is what decode and encode write.
    run_in(folder, "-q", "encode", "p.png", "-o", "by-encode.tga")
    check(open(os.path.join(folder, "p.tga"), "rb").read()[:18] == open(os.path.join(folder, "by-encode.tga"), "rb").read()[:18]
          and same_picture(os.path.join(folder, "p.tga"), os.path.join(folder, "by-encode.tga")),
          "short form writes what encode writes", "different", "same")
    check(same_picture(os.path.join(folder, "r.tga"), os.path.join(SAMPLES, "truecolor24.tga")),
          "a TGA re-encoded keeps its pixels", "different", "same")


def test_did_you_mean():
    """A mistyped command or option is told the names it is closest to."""
    folder = fresh_folder("did-you-mean")
    shutil.copy(os.path.join(SAMPLES, "truecolor24.tga"), folder)
    cases = [
        # typed command line, the message's words; every one is a usage error of one line
        (["decod", "truecolor24.tga"], "unknown command decod; did you mean decode? (see 'tgafilter --help')"),
        (["ecnode", "truecolor24.tga"], "unknown command ecnode; did you mean encode?"),
        (["hlep"], "unknown command hlep; did you mean help?"),
        (["inof", "truecolor24.tga"], "unknown command inof; did you mean info?"),
        (["frobnicate", "x"], "unknown command frobnicate (see 'tgafilter --help')"),
        (["decode", "--qualty", "5", "truecolor24.tga"], "unknown option --qualty; did you mean --quality?"),
        (["encode", "-rle", "truecolor24.tga"], "unknown option -rle; did you mean --rle?"),
        (["decode", "--rec", "x"], "unknown option --rec; did you mean --recursive?"),
        (["encode", "--in-plcae", "x"], "unknown option --in-plcae; did you mean --in-place?"),
        (["decode", "--updte", "x"], "unknown option --updte; did you mean --update?"),
        (["decode", "--zebra", "x"], "unknown option --zebra (see 'tgafilter help decode')"),
    ]
    for args, words in cases:
        code, out, err = run_in(folder, *args)
        check(code == 64 and err.startswith("tgafilter: ") and words in err and len(err.splitlines()) == 1,
              f"{' '.join(args)}: suggestion", (code, err.strip()), words)

    # Each command's help says only what holds for it.
    def option_text(command, option):
        text = run_in(folder, "help", command)[1]
        block = re.search(r"^  .{0,4}" + re.escape(option) + r"\b.*?(?=^  \S|^  -|^\n|\Z)", text, re.M | re.S)
        return block.group(0) if block else ""
    for command, option, absent, present in (
            ("info", "--recursive", "-o", "in name order"),
            ("decode", "--recursive", None, "mirroring the tree under -o"),
            ("decode", "--format", "gif", "the output format"),
            ("encode", "--format", None, "the input format"),
            ("convert", "--in-place", None, "over itself")):
        text = option_text(command, option)
        check(present in text and (absent is None or absent not in text), f"help {command}: {option}",
              text.strip(), (present, absent))


def test_in_place():
    """--in-place rewrites TGA files over themselves through a temporary file:
    the pixels kept, the mode kept, a failure leaving the original."""
    folder = picture_folder("in-place")
    os.makedirs(os.path.join(folder, "tree", "deep"))
    shutil.copy(os.path.join(SAMPLES, "truecolor16.tga"), os.path.join(folder, "tree", "deep", "d.tga"))
    shutil.copy(os.path.join(folder, "p.png"), os.path.join(folder, "tree", "deep", "p.png"))
    cut = truncated_copy("truecolor24-rle.tga", 300, folder)
    os.chmod(os.path.join(folder, "grey8.tga"), 0o640)
    originals = {}
    for root, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            originals[os.path.relpath(path, folder)] = open(path, "rb").read()
    decoded = {}
    for rel in ("truecolor24.tga", "truecolor32-alpha.tga", "colormapped-map24.tga", "grey8.tga", "tree/deep/d.tga"):
        decoded[rel] = pixels(os.path.join(SAMPLES, os.path.basename(rel) if rel != "tree/deep/d.tga" else "truecolor16.tga"))
    inode = os.stat(os.path.join(folder, "truecolor24.tga")).st_ino

    usage = 64
    cases = [
        # name, arguments, exit status, files rewritten run-length, files left as they were, words on stderr
        ("two files", ["encode", "--in-place", "--rle", "truecolor24.tga", "grey8.tga"], 0,
         ["truecolor24.tga", "grey8.tga"], ["colormapped-map24.tga"], "encode: 2 written"),
        ("a tree, TGA files only", ["encode", "--in-place", "--rle", "-r", "tree"], 0, ["tree/deep/d.tga"],
         ["tree/deep/p.png"], ""),
        ("through convert", ["convert", "--in-place", "--rle", "truecolor32-alpha.tga", "colormapped-map24.tga"], 0,
         ["truecolor32-alpha.tga", "colormapped-map24.tga"], [], ""),
        ("a damaged file", ["encode", "--in-place", "--rle", os.path.basename(cut)], 1, [], [os.path.basename(cut)],
         "truncated"),
        ("with -o", ["encode", "--in-place", "p.tga", "-o", "x.tga"], usage, [], [],
         "--in-place writes each input over itself, and takes no -o"),
        ("with -n", ["encode", "--in-place", "-n", "truecolor24.tga"], usage, [], [], "-n would keep them all"),
        ("a PNG", ["encode", "--in-place", "truecolor24.tga", "p.png"], usage, [], ["p.png"],
         "--in-place rewrites TGA files as TGA, and p.png is a PNG file"),
        ("standard input", ["encode", "--in-place", "-"], usage, [], [], "standard input is none"),
        ("decode", ["decode", "--in-place", "truecolor24.tga"], usage, [], [],
         "--in-place goes with encode and convert, not decode"),
        ("without --in-place", ["encode", "truecolor24.tga"], usage, [], [],
         "is an input and would be written over; name another output with -o, or rewrite TGA files with --in-place"),
    ]
    for name, args, status, rewritten, untouched, words in cases:
        code, out, err = run_in(folder, *args, stdin=b"")
        check(code == status, f"in place, {name}: exit status", (code, err.strip()[:200]), status)
        for rel in rewritten:
            path = os.path.join(folder, rel)
            check(kind_of(path) == "tga-rle", f"in place, {name}: {rel} rewritten run-length", kind_of(path), "tga-rle")
            check(pixels(path) == decoded[rel], f"in place, {name}: {rel} keeps its pixels", "different", "same")
        for rel in untouched:
            check(open(os.path.join(folder, rel), "rb").read() == originals[rel], f"in place, {name}: {rel} untouched",
                  "changed", "as it was")
        check(words in err, f"in place, {name}: says so", err.strip()[:300], words)
        if status == usage:
            check(len(err.splitlines()) == 1, f"in place, {name}: one line", err, "one line")
        for root, _, names in os.walk(folder):
            check(not [n for n in names if ".partial-" in n], f"in place, {name}: no temporary file left", names, [])
    check(os.stat(os.path.join(folder, "grey8.tga")).st_mode & 0o777 == 0o640, "in place keeps the mode",
          oct(os.stat(os.path.join(folder, "grey8.tga")).st_mode & 0o777), "0o640")
    check(os.stat(os.path.join(folder, "truecolor24.tga")).st_ino != inode, "in place renames a new file over the old",
          "the same inode", "a new one")
    # The depth of a TGA file stays when none is asked for.
    check(header_of(os.path.join(folder, "tree", "deep", "d.tga"))[16] == 16, "in place keeps 16 bits",
          header_of(os.path.join(folder, "tree", "deep", "d.tga"))[16], 16)


def test_batch_manners():
    """A batch ends with a summary line; -q keeps it and the errors, -qq only
    errors; -u keeps outputs newer than their inputs; every clash of names
    is listed before anything is written; progress shows a rate."""
    folder = picture_folder("manners")
    for i in range(7):
        with open(os.path.join(folder, f"bad{i}.tga"), "wb") as f:
            f.write(b"\x00\x07" + bytes(20))
    good = ["truecolor24.tga", "truecolor32-alpha.tga", "colormapped-map24.tga", "grey8.tga"]
    os.makedirs(os.path.join(folder, "clash", "sub"))
    for rel in ("a.tga", "a.tpic", "b.tga", "b.icb", "c.tga", "sub/d.tga"):
        shutil.copy(os.path.join(SAMPLES, "truecolor24.tga"), os.path.join(folder, "clash", rel))

    cases = [
        # name, arguments, exit status, words each stderr line must hold in order (None: no stderr),
        # stdout lines wanted
        ("summary with the failed named", ["decode", *good, "bad0.tga", "-o", "o1/"], 1,
         ["bad0.tga: ", "decode: 4 written, 1 failed (bad0.tga)"], 4),
        ("summary without names when many fail", ["decode", *good, *[f"bad{i}.tga" for i in range(7)], "-o", "o2/"], 1,
         [*["bad"] * 7, "decode: 4 written, 7 failed"], 4),
        ("-q keeps errors and the summary", ["-q", "decode", *good, "bad0.tga", "-o", "o3/"], 1,
         ["bad0.tga: ", "decode: 4 written, 1 failed (bad0.tga)"], 0),
        ("-qq keeps errors only", ["-qq", "decode", *good, "bad0.tga", "-o", "o4/"], 1, ["bad0.tga: "], 0),
        ("--silent is -qq", ["--silent", "encode", "p.png", "q.jpg", "-o", "o5/"], 0, None, 0),
        ("-q -q is -qq", ["-q", "-q", "encode", "p.png", "q.jpg", "-o", "o5/"], 0, None, 0),
        ("one file has no summary", ["decode", "truecolor24.tga", "-o", "one.png"], 0, None, 1),
        ("-u writes what is missing", ["-u", "decode", *good, "-o", "o6/"], 0, ["decode: 4 written"], 4),
        ("-u keeps what is newer", ["-u", "decode", *good, "-o", "o6/"], 0, ["decode: 4 kept"], 4),
        ("a clash in a tree", ["decode", "-r", "clash", "-o", "o7/"], 1,
         ["a.tga and clash/a.tpic would both be written to", "b.icb and clash/b.tga would both be written to",
          "decode: 2 written, 4 failed"], 2),
        ("-o NEW/ for one input", ["decode", "truecolor24.tga", "-o", "new/made/"], 0, None, 1),
    ]
    for name, args, status, err_words, out_lines in cases:
        if name == "-u keeps what is newer":
            # The outputs are made newer than the inputs, one input newer than its output.
            later = os.stat(os.path.join(folder, "o6", "grey8.png")).st_mtime + 100
            for n in good:
                os.utime(os.path.join(folder, "o6", n.replace(".tga", ".png")), (later, later))
        code, out, err = run_in(folder, *args)
        check(code == status, f"{name}: exit status", (code, err.strip()[:200]), status)
        lines = err.splitlines()
        if err_words is None:
            check(err == "", f"{name}: no stderr", err[:300], "")
        else:
            check(len(lines) == len(err_words) and all(w in line for w, line in zip(err_words, lines)),
                  f"{name}: stderr", lines, err_words)
        check(len(out.splitlines()) == out_lines, f"{name}: lines on stdout", out.splitlines(), out_lines)
    check(os.path.isfile(os.path.join(folder, "new", "made", "truecolor24.png")), "-o NEW/ made for one input",
          "none", "new/made/truecolor24.png")
    check(sorted(os.listdir(os.path.join(folder, "o7"))) == ["c.png", "sub"], "a clash writes the rest",
          sorted(os.listdir(os.path.join(folder, "o7"))), ["c.png", "sub"])

    # -u redoes an output older than its input, as cp -u does.
    stale = os.path.join(folder, "o6", "grey8.png")
    os.utime(stale, (1000, 1000))
    code, out, err = run_in(folder, "-u", "decode", *good, "-o", "o6/")
    check(code == 0 and "grey8.tga -> o6/grey8.png" in out and "decode: 1 written, 3 kept" in err,
          "-u redoes the stale output", (out, err), "grey8 written, 3 kept")
    check(out.count("is as new as its input and is kept (-u)") == 3, "-u lists what it keeps", out, "3 kept")

    # The progress line counts files, their rate and the time left.
    many = [os.path.join(folder, n) for n in good] * 1
    status, seen = run_on_terminal(["decode", "-j", "1", *many, *many, "-o", os.path.join(folder, "tty") + "/"])
    check("files/s" in seen and "of 8 files" in seen, "progress line with a rate", seen[-200:], "... files/s")


GROUPS = {
    "samples": test_samples,
    "crafted": test_crafted,
    "tga-rules": test_tga_rules,
    "info": test_info,
    "roundtrip": test_roundtrip,
    "peer-files": test_peer_files,
    "peer-reads": test_peer_reads,
    "errors": test_errors,
    "partial": test_partial,
    "batch": test_batch,
    "commands": test_commands,
    "hostile": test_hostile,
    "formats": test_formats,
    "streaming": test_streaming,
    "direction": test_direction,
    "in-place": test_in_place,
    "did-you-mean": test_did_you_mean,
    "batch-manners": test_batch_manners,
}


def main():
    global TOOL, SAMPLES, WORK
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--list", action="store_true", help="print the group names, one a line, and stop")
    parser.add_argument("groups", nargs="*", metavar="GROUP")
    if "--list" in sys.argv[1:]:
        print("\n".join(GROUPS))
        return 0
    a = parser.parse_args()
    if not a.groups:
        parser.error("name at least one group (--list names them)")
    for group in a.groups:
        if group not in GROUPS:
            parser.error(f"no group {group!r}; choose from {', '.join(GROUPS)}")
    TOOL, SAMPLES, WORK = os.path.abspath(a.tool), os.path.abspath(a.samples), os.path.abspath(a.work)
    if Image is None:
        print("e2e: Pillow is not installed for this python3 (scripts/setup installs python3-pil)")
        return 1
    if shutil.which("convert") is None:
        print("e2e: ImageMagick's convert is not installed (scripts/setup installs imagemagick)")
        return 1
    os.makedirs(WORK, exist_ok=True)
    for group in a.groups:
        GROUPS[group]()
    for f in failures:
        print("FAIL", f)
    print(f"{len(a.groups)} group(s), {checks} checks, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
