"""The tool reads files as they are: the samples, files crafted for what the samples do not show, the
orientation and alpha rules, and what info reports."""

import e2e_support as given
from e2e_support import *  # noqa: F401,F403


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
        check(png_channels(png) == mode, f"{name} PNG channels", png_channels(png), mode)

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
    denied32 = tga_file(2, 2, 2, 32, bgr(stored, alpha=True), 0x20)
    for attributes in (0, 1, 2):
        cases.append((f"attributes type {attributes}, attribute bits 0: opaque", with_footer(denied32, attributes),
                      [], opaque, "RGB", "", 0))
    cases.append(("attributes type 3: straight alpha", with_footer(plain32, 3), [], stored, "RGBA", "", 0))
    unpremultiplied = [[(255, 128, 64, 128), (255, 0, 0, 255)], [(0, 0, 0, 0), (128, 128, 128, 100)]]
    cases.append(("attributes type 4: premultiplied, shown straight", with_footer(plain32, 4), [],
                  unpremultiplied, "RGBA", "", 0))
    cases.append(("no extension area: 32-bit alpha byte", plain32, [], stored, "RGBA", "", 0))
    cases.append(("footer pointing outside the file", with_footer(plain32, ext_at=10 ** 6), [], stored, "RGBA",
                  "warning: damaged TGA 2.0 footer: its extension area offset 1000000 lies outside the file", 0))
    cases.append(("extension area declaring 494 bytes: read, premultiplied", with_footer(plain32, 4, ext_size=494),
                  [], unpremultiplied, "RGBA", "", 0))
    cases.append(("extension area declaring 493 bytes", with_footer(plain32, 0, ext_size=493), [], stored, "RGBA",
                  "warning: damaged TGA 2.0 footer: its extension area declares 493 bytes, not 495", 0))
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
    cases.append(("16-bit, attribute bits 1, attributes type 0: kept", with_footer(tga_file(2, 2, 2, 16, words, 0x21), 0),
                  [], with_bit, "RGBA", "its alpha varies: kept", 0))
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
        check(png_channels(out) == mode, f"{name}: PNG channels", png_channels(out), mode)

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
        proc = subprocess.Popen([given.TOOL, "decode", path, "-o", path + ".png", *args], stderr=subprocess.PIPE,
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


def test_large_looks():
    """A picture whose pixels must be looked at before a row is handed on
    (indices beyond the colour map, an alpha channel that may be unused):
    up to 2048 x 2048 it is read once and held, past that looked at in a
    read of its own and then read again. Both ways give the same pixels,
    warnings, notes and --strict failures."""
    folder = fresh_folder("large-looks")
    colour, black = bytes((3, 2, 1, 255)), bytes((0, 0, 0, 255))
    for w, h in ((64, 64), (2049, 2048)):
        n = w * h
        mapped = tga_file(1, w, h, 8, bytes((0, 3)) + bytes((1,)) * (n - 2), 0x20,
                          cmap=(1, 24, bytes((1, 2, 3, 4, 5, 6))))
        unused_alpha = tga_file(2, w, h, 32, bytes((9, 8, 7, 0)) * n, 0x28)
        for name, data, args, want, mode, words, status in (
                ("indices beyond the colour map", mapped, [], black * 2 + colour * (n - 2), "RGB",
                 "warning: 2 pixels index no entry of the colour map (entries 1 to 2); they are shown black", 0),
                ("indices beyond the colour map with --strict", mapped, ["--strict"], None, None,
                 "--strict makes a warning a failure", 1),
                ("alpha 0 in every pixel", unused_alpha, [], bytes((7, 8, 9, 255)) * n, "RGB",
                 "note: its alpha channel is 0 in every pixel", 0)):
            case = f"{name}, {w} x {h}"
            path = os.path.join(folder, "in.tga")
            out = os.path.join(folder, "out.png")
            for old in (path, out):
                if os.path.exists(old):
                    os.remove(old)
            with open(path, "wb") as f:
                f.write(data)
            r = tool("decode", path, "-o", out, *args)
            check(r.returncode == status, f"{case}: exit status", (r.returncode, r.stderr), status)
            check(words in r.stderr, f"{case}: message", r.stderr.strip(), words)
            if want is None:
                check(not os.path.exists(out), f"{case}: no output", "written", "none")
                continue
            if not check(os.path.exists(out), f"{case}: output", "missing", out):
                continue
            with Image.open(out) as im:
                check(im.size == (w, h), f"{case}: size", im.size, (w, h))
                check(im.convert("RGBA").tobytes() == want, f"{case}: pixels", "differ", "as stored")
            check(png_channels(out) == mode, f"{case}: PNG channels", png_channels(out), mode)


def test_info():
    """What info reports matches the header, in both forms, in input order."""
    paths = sample_paths()
    keys = ["format", "width", "height", "bits per pixel", "image size", "decoded bytes", "compression",
            "origin", "colour order", "image type", "colour-map type", "colour-map first", "colour-map length",
            "colour-map entry size", "id length", "id", "attribute bits", "file bytes", "alpha", "filter query",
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
            "idText": open(path, "rb").read()[18:18 + id_length].rstrip(b"\0").decode("utf-8", "surrogateescape"),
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
        fields = {k: v.strip() for k, _, v in (line.strip().partition(":") for line in lines[1:])}
        check(list(fields) == keys, f"{name} info: keys", list(fields), keys)
        as_text = [want["format"], str(w), str(h), str(depth), str(size), str(size), want["compression"],
                   want["origin"], want["colorOrder"]] + [str(want[k]) for k in (
                       "imageType", "colorMapType", "colorMapFirst", "colorMapLength", "colorMapEntrySize",
                       "idLength", "idText", "attributeBits", "fileBytes")]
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
