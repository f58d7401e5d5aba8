"""End-to-end groups on what a TGA file says about itself: what the tool
writes into its own files (read back by other programs), how it reads what
other writers' files say about alpha, what `info --check` finds, which
metadata survive a conversion, and what the input formats keep.

The helpers (tool, check, fresh_folder, tga_file, ...) are the other
groups' own, in e2e_support."""

import json
import os
import shutil
import struct
import subprocess

import e2e_support as h


def expand5(v):
    return (v << 3) | (v >> 2)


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
    a file that every peer reads the right way up, and so does the tool."""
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
        ("32-bit with alpha, top row first", src, ["--origin", "top-left"], 0x28, 3, want, "exact"),
        ("16-bit run-length with alpha, top row first", src, ["--depth", "16", "--rle", "--origin", "top-left"],
         0x21, 3, one_bit, "five-alpha"),
        ("24-bit, top row first", opaque, ["--origin", "top-left"], 0x20, 0, rgba_of(opaque), "exact"),
        ("24-bit, alpha dropped", src, ["--depth", "24"], 0x00, 0, None, "rgb"),
        ("8-bit, alpha dropped", src, ["--depth", "8"], 0x00, 0, None, "rgb"),
        ("32-bit of an opaque picture", opaque, ["--depth", "32"], 0x00, 0, None, "rgb"),
        ("16-bit with alpha, --no-extension", src, ["--depth", "16", "--no-extension"], 0x00, None, None, None),
        ("32-bit with alpha, --no-extension", src, ["--no-extension"], 0x00, None, None, None),
        ("top row first, --no-extension", src, ["--no-extension", "--origin", "top-left"], 0x20, None, want, "exact"),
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
        back = out + ".png"
        h.tool("-q", "decode", out, "-o", back)
        h.same_pixels(f"{name}: decoded by the tool", rgba_of(back), peers_want, rule)
        if attributes is None:
            continue  # without the extension area the peers see no 32-bit alpha
        for peer, read in peer_reads(out, folder).items():
            if peer == "libvips" and not descriptor & 0x20:
                read = flipped(read)  # its loader keeps a file's rows as stored
            if peer == "Pillow" and "16" in args:
                continue  # Pillow reads no alpha from 16-bit colour, whatever the file says
            h.same_pixels(f"{name}: read by {peer}", read, peers_want, rule)


def test_alpha_statements():
    """The alpha rule where a file's statements (attribute bits, the
    extension area's attributes type) and its pixels part, and --alpha:
    what decode shows, the note it prints, and --strict's verdict."""
    from PIL import Image
    folder = h.fresh_folder("alpha-statements")
    colours = [(200, 10, 30), (5, 250, 90), (60, 70, 80), (255, 255, 0)]
    contents = {"varying": (0, 128, 255, 40), "zero": (0, 0, 0, 0), "opaque": (255,) * 4,
                "one-bit": (0, 255, 255, 0)}

    def rgba32(content):
        return b"".join(bytes((c[2], c[1], c[0], a)) for c, a in zip(colours, contents[content]))

    def file32(content, descriptor, attributes):
        """2 x 2 at 32 bits, then an extension area of that attributes type."""
        return h.with_footer(h.tga_file(2, 2, 2, 32, rgba32(content), descriptor), attributes)

    def as_shown(content, alpha=True):
        return [c + ((a,) if alpha else (255,)) for c, a in zip(colours, contents[content])]

    # 16-bit colour: five bits a channel, bit 15 as the alpha candidate.
    fives = [(c[0] >> 3, c[1] >> 3, c[2] >> 3) for c in colours]
    bits = (True, False, False, True)
    words = b"".join(struct.pack("<H", (r << 10) | (g << 5) | b | (0x8000 if a else 0))
                     for (r, g, b), a in zip(fives, bits))
    shown16 = [tuple(expand5(v) for v in p) + ((255 if a else 0),) for p, a in zip(fives, bits)]
    grey = bytes(v for k in range(4) for v in (40 * k, (0, 90, 255, 3)[k]))
    kept = "its alpha varies: kept (--alpha ignore drops it)"
    denied = "shown opaque (--alpha keep keeps it)"
    unused = "its alpha channel is 0 in every pixel"
    cases = [
        # name, file, arguments, the pixels decode shows (None: opaque colours), note, exit status
        ("bits 8, type 0, varying: kept", file32("varying", 0x28, 0), [],
         as_shown("varying"), kept, 0),
        ("bits 8, type 2, one bit: kept", file32("one-bit", 0x28, 2), [],
         as_shown("one-bit"), kept, 0),
        ("bits 8, type 2, zero: opaque, nothing to say", file32("zero", 0x28, 2),
         [], None, "", 0),
        ("bits 8, type 0, 255 everywhere: opaque", file32("opaque", 0x28, 0), [],
         None, "", 0),
        ("bits 8, type 0, varying, --alpha ignore", file32("varying", 0x28, 0),
         ["--alpha", "ignore"], None, "", 0),
        ("bits 0, type 0, varying: opaque, pointed out", file32("varying", 0x20, 0),
         [], None, denied, 0),
        ("bits 0, type 0, varying, --alpha keep", file32("varying", 0x20, 0),
         ["--alpha", "keep"], as_shown("varying"), "", 0),
        ("bits 0, type 0, zero: opaque, nothing to say", file32("zero", 0x20, 0),
         [], None, "", 0),
        ("bits 0, no extension area, 32-bit varying: the alpha byte", h.tga_file(2, 2, 2, 32, rgba32("varying"), 0x20),
         [], as_shown("varying"), "", 0),
        ("bits 8, type 3, zero: unused", file32("zero", 0x28, 3), [], None,
         unused, 0),
        ("bits 8, type 3, zero, --alpha keep: transparent", file32("zero", 0x28, 3),
         ["--alpha", "keep"], as_shown("zero"), "", 0),
        ("bits 8, type 3, varying, --alpha ignore", file32("varying", 0x28, 3),
         ["--alpha", "ignore"], None, "", 0),
        ("bits 8, type 0, a row short, --keep-partial: the rows kept with their alpha",
         h.with_footer(h.tga_file(2, 2, 2, 32, rgba32("varying")[:8], 0x28), 0), ["--keep-partial"],
         as_shown("varying")[:2] + [(0, 0, 0, 0)] * 2, kept, 2),
        ("16-bit, bits 0, no extension area, bit 15 varies", h.tga_file(2, 2, 2, 16, words, 0x20), [],
         [p[:3] + (255,) for p in shown16], denied, 0),
        ("16-bit, bits 0, bit 15 varies, --alpha keep", h.tga_file(2, 2, 2, 16, words, 0x20), ["--alpha", "keep"],
         shown16, "", 0),
        ("16-bit, bits 1, type 2, bit 15 varies", h.with_footer(h.tga_file(2, 2, 2, 16, words, 0x21), 2), [], shown16,
         kept, 0),
        ("16-bit grey, bits 0, type 0, alpha varies", h.with_footer(h.tga_file(3, 2, 2, 16, grey, 0x20), 0), [],
         [(40 * k,) * 3 + (255,) for k in range(4)], denied, 0),
        ("declared 494 bytes, type 4, --strict: read without a warning, premultiplied",
         h.with_footer(h.tga_file(2, 2, 2, 32, rgba32("varying"), 0x28), 4, ext_size=494), ["--strict"],
         [tuple(min(255, (v * 255 + a // 2) // a) if a else 0 for v in c) + (a,)
          for c, a in zip(colours, contents["varying"])], "", 0),
        ("declared 496 bytes, --strict: damaged",
         h.with_footer(h.tga_file(2, 2, 2, 32, rgba32("opaque"), 0x28), 4, ext_size=496), ["--strict"], False,
         "declares 496 bytes, not 495", 1),
    ]
    for k, (name, data, args, want, note, status) in enumerate(cases):
        path = os.path.join(folder, f"{k:02}.tga")
        with open(path, "wb") as f:
            f.write(data)
        out = path + ".png"
        r = h.tool("decode", path, "-o", out, *args)
        h.check(r.returncode == status, f"{name}: exit status", (r.returncode, r.stderr), status)
        if note:
            h.check(note in r.stderr, f"{name}: message", r.stderr.strip(), note)
        else:
            h.check("note:" not in r.stderr and "warning:" not in r.stderr, f"{name}: nothing said",
                    r.stderr.strip(), "")
        if want is False:
            h.check(not os.path.exists(out), f"{name}: no output", "written", "none")
            continue
        if want is None:
            want = [c + (255,) for c in colours] if data[16] == 32 else None
        have = rgba_of(out)
        if want is not None:
            h.same_pixels(name, have, ((2, 2), want), "exact")
        mode = Image.open(out).mode
        opaque = all(p[3] == 255 for p in have[1])
        if opaque or mode not in ("RGBA", "LA"):
            h.check(opaque and mode in ("RGB", "L"), f"{name}: PNG channels", mode, "opaque" if opaque else "RGBA")

    # info tells the same story from the header alone, and --alpha moves it.
    path = os.path.join(folder, "conflict.tga")
    with open(path, "wb") as f:
        f.write(file32("varying", 0x28, 0))
    for args, want in (([], "straight"), (["--alpha", "ignore"], "none"), (["--alpha", "keep"], "straight")):
        have = json.loads(h.tool("info", "--json", path, *args).stdout)["alpha"]
        h.check(have == want, f"info {' '.join(args)}: alpha of a file whose statements part", have, want)
    r = h.tool("decode", path, "--alpha", "sometimes")
    h.check(r.returncode == 64 and "--alpha takes auto, keep or ignore" in r.stderr, "--alpha with a bad value",
            (r.returncode, r.stderr.strip()), 64)


def test_check():
    """info --check decodes each file and names its damage, what its alpha
    holds and which of its statements disagree; the ID field as text;
    --brief's one line."""
    folder = h.fresh_folder("check")
    bgr = bytes(v for k in range(6) for v in (k * 40, 255 - k * 9, 7))
    sound24 = h.tga_file(2, 3, 2, 24, bgr, 0x20)
    # Two run-length packets: three pixels, then a run of four where two are left.
    past_end = h.tga_file(10, 3, 2, 24, bytes((0x02,)) + bgr[:9] + bytes((0x83, 1, 2, 3)), 0x20)
    mapped = h.tga_file(1, 2, 1, 8, bytes((0, 5)), 0x20, cmap=(0, 24, bytes(6)))
    alpha32 = [(0, 0, 0, 0), (255,) * 4, (0, 0, 0, 128), (0, 0, 0, 255)]
    def pixels32(alphas):
        return b"".join(bytes((9, 8, 7, a)) for a in alphas)
    cases = [
        # name, file, damage kinds, alpha holds, alpha shown, conflict words
        ("a sound file", sound24, [], "none", "none", []),
        ("a row short", sound24[:-9], ["truncated"], "none", "none", []),
        ("run-length cut inside its packets", h.tga_file(10, 3, 2, 24, bytes((0x05,)) + bgr[:10], 0x20),
         ["truncated"], "none", "none", []),
        ("a packet past the end", past_end, ["packets-past-the-end"], "none", "none", []),
        ("an index beyond the map", mapped, ["indices-beyond-the-map"], "none", "none", []),
        ("bytes after the pixel data", sound24 + bytes(7), ["trailing-bytes"], "none", "none", []),
        ("a footer pointing outside the file", h.with_footer(sound24, ext_at=10 ** 6), ["damaged-footer"], "none",
         "none", []),
        ("an extension area declaring 400 bytes", h.with_footer(sound24, 0, ext_size=400),
         ["damaged-extension-area"], "none", "none", []),
        ("32-bit alpha that varies", h.tga_file(2, 2, 2, 32, pixels32((0, 255, 128, 255)), 0x28), [], "varying",
         "straight", []),
        ("32-bit alpha of one bit", h.tga_file(2, 2, 2, 32, pixels32((0, 255, 255, 0)), 0x28), [], "one-bit",
         "straight", []),
        ("32-bit alpha 0 everywhere", h.tga_file(2, 2, 2, 32, pixels32((0,) * 4), 0x28), [], "zero", "none", []),
        ("32-bit alpha 255 everywhere", h.tga_file(2, 2, 2, 32, pixels32((255,) * 4), 0x28), [], "opaque",
         "straight", []),
        ("attribute bits 8, attributes type 0, alpha that varies",
         h.with_footer(h.tga_file(2, 2, 2, 32, pixels32((0, 255, 128, 255)), 0x28), 0), [], "varying", "straight",
         ["attribute bits 8 say alpha, the extension area's attributes type 0 says none"]),
        ("attributes type 3, attribute bits 0", h.with_footer(h.tga_file(2, 2, 2, 32, pixels32((0, 9, 9, 9)), 0x20), 3),
         [], "varying", "straight", ["the extension area's attributes type 3 says alpha, the attribute bits 0 say none"]),
        ("attribute bits 8 on 24-bit colour", h.tga_file(2, 3, 2, 24, bgr, 0x28), [], "none", "none",
         ["attribute bits 8, but 24-bit colour has no room for alpha"]),
        ("attribute bits 4 on 32-bit colour", h.tga_file(2, 2, 2, 32, pixels32((0, 9, 9, 9)), 0x24), [], "varying",
         "straight", ["attribute bits 4, but 32-bit colour holds 8 bits of it"]),
        ("attributes type 3 on 24-bit colour", h.with_footer(sound24, 3), [], "none", "none",
         ["the extension area's attributes type 3 says alpha, but 24-bit colour has no room for it"]),
    ]
    paths = []
    for k, (name, data, damage, holds, shown, conflicts) in enumerate(cases):
        path = os.path.join(folder, f"{k:02}.tga")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
        r = h.tool("info", "--check", "--json", path)
        status = 1 if damage else 0
        h.check(r.returncode == status, f"{name}: exit status", (r.returncode, r.stderr), status)
        got = json.loads(r.stdout)["check"]
        have = ([d["kind"] for d in got["damage"]], got["alpha"], got["alphaShown"], got["conflicts"], got["sound"])
        want = (damage, holds, shown, conflicts, not damage)
        h.check(have == want, f"{name}: the check", have, want)
        text = h.tool("info", "--check", path).stdout
        for kind in damage:
            h.check(f"damage: {kind}: " in text, f"{name}: the text names the damage", text, kind)
        h.check(f"alpha holds: {holds}\n" in text, f"{name}: the text says what the alpha holds", text, holds)

    # Many files at once: one line each, in the order given, on every core.
    r = h.tool("info", "--check", "--brief", *paths)
    lines = r.stdout.splitlines()
    h.check(r.returncode == 1 and len(lines) == len(paths), "--check --brief of the table: status and lines",
            (r.returncode, len(lines)), (1, len(paths)))
    want = f"{paths[0]}: 3 x 2, true-colour, 24-bit, top-left, alpha none, plain, no TGA 2.0 footer, sound"
    h.check(lines[0] == want, "--brief --check: a sound file's line", lines[0], want)
    h.check(lines[1].endswith(", damaged: truncated"), "--brief --check: a damaged file's line", lines[1],
            "..., damaged: truncated")
    r = h.tool("info", "--brief", "--json", paths[0])
    h.check(r.returncode == 64, "--brief with --json: a usage error", (r.returncode, r.stderr.strip()), 64)

    # The identification field, as text: padding dropped, the rest escaped.
    path = os.path.join(folder, "id.tga")
    ident = b"Made by hand \\ \x01\xff caf\xc3\xa9\0\0\0"
    with open(path, "wb") as f:
        f.write(h.tga_file(2, 3, 2, 24, bgr, 0x20, ident=ident))
    text = h.tool("info", path).stdout
    want = "  id: Made by hand \\x5c \\x01\\xff caf\u00e9\n"
    h.check(want in text, "info: the ID field as text", text, want)
    have = json.loads(h.tool("info", "--json", path).stdout)["idText"]
    want = "Made by hand \\ \x01\udcff caf\u00e9"
    h.check(have == want, "info --json: idText", have, want)


def png_with_chunks(im, chunks):
    """A PNG file of im with the given (type, data) chunks after IHDR."""
    import io
    import zlib
    out = io.BytesIO()
    im.save(out, "PNG")
    data = out.getvalue()
    ihdr_end = 8 + 8 + 13 + 4
    extra = b"".join(struct.pack(">I", len(body)) + kind + body +
                     struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF) for kind, body in chunks)
    return data[:ihdr_end] + extra + data[ihdr_end:]


def extension_area(author=b"", comments=(), stamp=(0,) * 6, job=b"", job_time=(0, 0, 0), software=b"",
                   version=0, letter=b" ", key=0, aspect=(0, 0), gamma=(0, 0), attributes=0):
    area = bytearray(495)
    area[0:2] = struct.pack("<H", 495)
    area[2:2 + len(author)] = author
    for i, line in enumerate(comments):
        area[43 + 81 * i:43 + 81 * i + len(line)] = line
    area[367:379] = struct.pack("<6H", *stamp)
    area[379:379 + len(job)] = job
    area[420:426] = struct.pack("<3H", *job_time)
    area[426:426 + len(software)] = software
    area[467:470] = struct.pack("<H", version) + letter
    area[470:482] = struct.pack("<I2H2H", key, *aspect, *gamma)
    area[494] = attributes
    return bytes(area)


def carried(info):
    """The extension area's fields that a conversion carries, from info --json."""
    x = info["extension"] or {}
    return {k: x.get(k) for k in ("authorName", "comments", "dateTime", "jobName", "jobTime", "softwareId",
                                  "softwareVersion", "keyColor", "pixelAspectRatio", "gamma")}


def test_metadata():
    """What a file says beside its pixels survives: TGA -> TGA keeps the ID
    field and the extension area's fields; PNG's text, gamma and pixel
    shape go into the extension area and come back out; encode writes
    --id, --author, --comment; peers read the ID."""
    from PIL import Image
    folder = h.fresh_folder("metadata")
    info_of = lambda path: json.loads(h.tool("info", "--json", path).stdout)  # noqa: E731

    # TGA -> TGA: every field, and the ID field, as they were.
    bgr = bytes(v for k in range(6) for v in (k * 40, 255 - k * 9, 7))
    ext = extension_area(author=b"Ann Author", comments=(b"one", b"", b"three"), stamp=(7, 4, 1999, 13, 5, 9),
                         job=b"Job 12", job_time=(1, 2, 3), software=b"PaintThing", version=250, letter=b"b",
                         key=0x11223344, aspect=(4, 3), gamma=(11, 5))
    body = h.tga_file(2, 3, 2, 24, bgr, 0x20, ident=b"scene 7\0\0")
    source = os.path.join(folder, "source.tga")
    with open(source, "wb") as f:
        f.write(body + ext + struct.pack("<II", len(body), 0) + b"TRUEVISION-XFILE.\0")
    want = carried(info_of(source))
    h.check(want["softwareVersion"] == "2.50b" and want["gamma"] == [11, 5], "the crafted source's fields",
            want, "as crafted")
    out = os.path.join(folder, "again.tga")
    r = h.tool("-q", "encode", source, "-o", out)
    h.check(r.returncode == 0, "TGA -> TGA: exit status", (r.returncode, r.stderr), 0)
    again = info_of(out)
    h.check(carried(again) == want, "TGA -> TGA: the extension area's fields", carried(again), want)
    h.check(again["idText"] == "scene 7" and again["idLength"] == 9, "TGA -> TGA: the ID field",
            (again["idText"], again["idLength"]), ("scene 7", 9))
    h.same_pixels("TGA -> TGA with an ID field: the pixels", rgba_of(out), rgba_of(source), "exact")
    for peer, command in (("ImageMagick", ["identify", "-format", "%c", out]),
                          ("GraphicsMagick", ["gm", "identify", "-format", "%c", out])):
        r = subprocess.run(command, capture_output=True, text=True, timeout=60)
        h.check(r.stdout.strip().rstrip("\0") == "scene 7", f"{peer} reads the ID field", r.stdout, "scene 7")
    have = Image.open(out).info.get("id_section")
    h.check(have == b"scene 7\0\0", "Pillow reads the ID field", have, b"scene 7\0\0")

    # PNG -> TGA -> PNG -> TGA: text, gamma and the pixels' shape.
    im = Image.new("RGB", (4, 3), (90, 60, 30))
    png = png_with_chunks(im, [
        (b"tEXt", b"Author\0Pat Painter"),
        (b"iTXt", b"Comment\0\0\0\0\0" + "first\nsecond: caf\u00e9".encode()),
        (b"tEXt", b"Description\0a description"),
        (b"gAMA", struct.pack(">I", 45455)),
        (b"pHYs", struct.pack(">IIB", 3000, 6000, 1)),
    ])
    src_png = os.path.join(folder, "text.png")
    with open(src_png, "wb") as f:
        f.write(png)
    first = os.path.join(folder, "text.tga")
    r = h.tool("-q", "encode", src_png, "-o", first)
    h.check(r.returncode == 0, "PNG -> TGA: exit status", (r.returncode, r.stderr), 0)
    x = info_of(first)["extension"]
    want = ("Pat Painter", ["first", "second: caf\u00e9", "a description", ""], [11, 5], [2, 1])
    have = (x["authorName"], x["comments"], x["gamma"], x["pixelAspectRatio"])
    h.check(have == want, "PNG -> TGA: author, comment and description, gamma, pixel aspect ratio", have, want)
    back = os.path.join(folder, "back.png")
    r = h.tool("-q", "decode", first, "-o", back)
    h.check(r.returncode == 0, "TGA -> PNG: exit status", (r.returncode, r.stderr), 0)
    got = Image.open(back).info
    have = (got.get("Author"), got.get("Comment"), got.get("gamma"), got.get("aspect"))
    want = ("Pat Painter", "first\nsecond: caf\u00e9\na description", 0.45455, (1, 2))
    h.check(have == want, "TGA -> PNG: tEXt, iTXt, gAMA, pHYs as Pillow reads them", have, want)
    second = os.path.join(folder, "text-again.tga")
    h.tool("-q", "encode", back, "-o", second)
    h.check(carried(info_of(second)) | {"dateTime": None} == carried(info_of(first)) | {"dateTime": None},
            "TGA -> PNG -> TGA: the fields come back", carried(info_of(second)), carried(info_of(first)))

    # What encode is told to write, and what it turns away.
    told = os.path.join(folder, "told.tga")
    r = h.tool("-q", "encode", src_png, "-o", told, "--id", "shot 3", "--author", "Me", "--comment",
               "line one\nline two")
    info = info_of(told)
    have = (r.returncode, info["idText"], info["extension"]["authorName"], info["extension"]["comments"][:3])
    want = (0, "shot 3", "Me", ["line one", "line two", ""])
    h.check(have == want, "--id, --author, --comment", have, want)
    for option, value in (("--id", "x" * 256), ("--author", "y" * 41), ("--comment", "z" * 321)):
        r = h.tool("encode", src_png, "-o", told, option, value)
        h.check(r.returncode == 64 and f"{option} takes text of at most" in r.stderr, f"{option} too long",
                (r.returncode, r.stderr.strip()), 64)

    # 16 bits a channel in: one notice of the cut.
    deep = os.path.join(folder, "deep.png")
    Image.new("I;16", (3, 2), 40000).save(deep)
    r = h.tool("-q", "encode", deep, "-o", os.path.join(folder, "deep.tga"))
    notices = [line for line in r.stderr.splitlines() if "notice:" in line]
    h.check(notices == [f"{deep}: notice: 16 bits a channel cut to 8"], "16-bit PNG: the notice", notices,
            "one line")


def test_input_kept():
    """No quiet loss on input: a grey picture is written as 8 bits through a
    map of the 256 greys and decodes back to a grey PNG; a colour map whose
    entries are all grey decodes to grey too, with its alpha where the map
    has it."""
    from PIL import Image
    folder = h.fresh_folder("input-kept")
    grey = Image.new("L", (16, 16))
    grey.putdata([(x * 16 + y) % 256 for y in range(16) for x in range(16)])
    src = os.path.join(folder, "grey.png")
    grey.save(src)
    tga = os.path.join(folder, "grey.tga")
    r = h.tool("-q", "encode", src, "-o", tga)
    h.check(r.returncode == 0 and "notice" not in r.stderr, "grey PNG -> TGA: exit status, nothing lost",
            (r.returncode, r.stderr), 0)
    header = h.header_of(tga)
    with open(tga, "rb") as f:
        colour_map = f.read()[18:18 + 768]
    h.check((header[1], header[2], header[16], header[5:7]) == (1, 1, 8, b"\x00\x01"),
            "grey PNG -> TGA: 8 bits through a colour map of 256 entries",
            (header[1], header[2], header[16], header[5:7]), (1, 1, 8, b"\x00\x01"))
    h.check(colour_map == bytes(v for i in range(256) for v in (i, i, i)), "the colour map is the greys",
            colour_map[:9], "00 00 00 01 01 01 ...")
    back = os.path.join(folder, "grey-back.png")
    h.tool("-q", "decode", tga, "-o", back)
    h.check(Image.open(back).mode == "L", "grey TGA -> PNG: grey", Image.open(back).mode, "L")
    h.same_pixels("grey PNG -> TGA -> PNG", rgba_of(back), rgba_of(src), "exact")
    size = os.path.getsize(tga)
    h.check(size < 18 + 768 + 16 * 16 + 600, "the grey TGA file: a byte a pixel", size, "about 1.5 KB")

    cases = [
        # name, colour map (first, entry size, entries), indices, the PNG mode decode writes
        ("a map of greys", (0, 24, bytes(v for i in (0, 90, 200) for v in (i, i, i))), bytes((0, 1, 2, 1)), "L"),
        ("a map of greys from entry 1, an index outside it", (1, 24, bytes((40, 40, 40, 80, 80, 80))),
         bytes((1, 2, 0, 1)), "L"),
        ("a map with one colour", (0, 24, bytes((5, 5, 5, 9, 9, 9, 7, 8, 7))), bytes((0, 1, 2, 1)), "RGB"),
        ("32-bit entries of grey and alpha", (0, 32, bytes((50, 50, 50, 0, 99, 99, 99, 255))),
         bytes((0, 1, 1, 0)), "LA"),
    ]
    for k, (name, cmap, indices, mode) in enumerate(cases):
        path = os.path.join(folder, f"map{k}.tga")
        with open(path, "wb") as f:
            f.write(h.tga_file(1, 2, 2, 8, indices, 0x28 if cmap[1] == 32 else 0x20, cmap=cmap))
        out = path + ".png"
        h.tool("-q", "decode", path, "-o", out)
        h.check(Image.open(out).mode == mode, f"{name}: the PNG's channels", Image.open(out).mode, mode)
        ref = h.tga_reference.Tga(open(path, "rb").read())
        h.same_pixels(f"{name}: the pixels", rgba_of(out), h.reference_pixels(ref), "exact")


def test_palette_png():
    """A colour-mapped TGA file decodes to a palette PNG, with tRNS where the
    map has alpha, with the same pixels as the colour it stands for."""
    from PIL import Image
    folder = h.fresh_folder("palette-png")
    w, hgt = 64, 48
    indices = bytes((x // 4 + y // 6 * 3) % 16 for y in range(hgt) for x in range(w))
    entries24 = bytes(v for k in range(16) for v in (k * 16, 255 - k * 11, (k * 77) % 256))
    entries32 = bytes(v for k in range(16) for v in (k * 16, 255 - k * 11, (k * 77) % 256, k * 17))
    cases = [
        # name, file, PNG mode, transparency chunk
        ("24-bit entries", h.tga_file(1, w, hgt, 8, indices, 0x20, cmap=(0, 24, entries24)), "P", False),
        ("32-bit entries with alpha, run-length, bottom first",
         h.tga_file(9, w, hgt, 8, h.packets(indices, 1), 0x08, cmap=(0, 32, entries32)), "P", True),
        ("an index beyond the map", h.tga_file(1, w, hgt, 8, indices[:-1] + b"\x30", 0x20,
                                                cmap=(0, 24, entries24)), "P", False),
    ]
    for k, (name, data, mode, transparency) in enumerate(cases):
        path = os.path.join(folder, f"{k}.tga")
        with open(path, "wb") as f:
            f.write(data)
        out, colour = path + ".png", path + ".bmp"
        r = h.tool("-q", "decode", path, "-o", out)
        h.tool("-q", "decode", path, "-o", colour)
        im = Image.open(out)
        h.check((r.returncode, im.mode, "transparency" in im.info) == (0, mode, transparency),
                f"{name}: exit status, PNG mode, tRNS", (r.returncode, im.mode, "transparency" in im.info),
                (0, mode, transparency))
        h.same_pixels(f"{name}: the pixels", rgba_of(out), rgba_of(colour), "exact")
