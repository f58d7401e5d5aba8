"""Bad input and unwritable output, and what --keep-partial keeps of a damaged file."""

import e2e_support as given
from e2e_support import *  # noqa: F401,F403


def truncated_copy(sample_name, keep, folder):
    src = os.path.join(given.SAMPLES, sample_name)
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
    short = make("short.tga", open(os.path.join(given.SAMPLES, "truecolor24.tga"), "rb").read()[:10])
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
    good = os.path.join(given.SAMPLES, "truecolor24.tga")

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
        ("no pixels for a PNG", ["decode", no_pixels, "-o", out + ".png"], no_pixels,
         "the image has no pixels (0 x 5)", 1),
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
    return subprocess.run([given.TOOL, *args], capture_output=True, text=True, timeout=60, preexec_fn=limit_files)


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
        mode = png_channels(out)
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
    good = os.path.join(given.SAMPLES, "grey8.tga")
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
