"""Conversions against the peers: PNG -> TGA -> PNG at every depth, the files Pillow and ImageMagick
write, and the files the tool writes read back by them."""

import e2e_support as given
from e2e_support import *  # noqa: F401,F403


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
                # The attribute bits say how many bits of alpha each pixel keeps.
                alpha_bits = {32: 8, 16: 1}.get(depth, 0) if "alpha" in name or "rgba" in name else 0
                check((h[16], h[17]) == (depth, alpha_bits), f"{case} depth and descriptor", (h[16], h[17]),
                      (depth, alpha_bits))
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

    # The depth when none is asked for: 32 with alpha, 8 (a map of greys) for grey, else 24.
    for name, want_depth in (("rich-rgba", 32), ("rich-rgb", 24), ("grey", 8), ("grey-alpha", 32)):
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
        name = os.path.relpath(path, given.WORK)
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
        mode = png_channels(back)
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
