"""The command line as people expect it: convert and its direction,
rewriting in place, a batch's manners, and names told when mistyped."""

import re

import e2e_support as given
from e2e_support import *  # noqa: F401,F403
from e2e_commands import run_on_terminal
from e2e_failures import truncated_copy


def run_in(folder, *args, stdin=None):
    """Runs the tool in folder; returns exit status, stdout, stderr."""
    r = subprocess.run([given.TOOL, *args], cwd=folder, input=stdin, capture_output=True, timeout=120)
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
        shutil.copy(os.path.join(given.SAMPLES, sample), folder)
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
    # Standard input goes the way its bytes and the output's name say.
    png_bytes = open(os.path.join(folder, "p.png"), "rb").read()
    tga_bytes = open(os.path.join(folder, "truecolor24.tga"), "rb").read()
    for name, args, stdin, status, output, kind, words in (
            ("convert of a PNG on standard input", ["convert", "-", "-o", "in.tga"], png_bytes, 0, "in.tga", "tga", ""),
            ("short form of a TGA on standard input", ["-", "in.png"], tga_bytes, 0, "in.png", "png", ""),
            ("decode of a PNG on standard input", ["decode", "-", "-o", "in.bmp"], png_bytes, 1, None, None,
             "standard input: a PNG file, not TGA: encode (or convert)")):
        code, out, err = run_in(folder, *args, stdin=stdin)
        check(code == status and words in err, f"{name}: exit status and words", (code, err.strip()), (status, words))
        if output:
            path = os.path.join(folder, output)
            check(os.path.isfile(path) and kind_of(path) == kind, f"{name}: makes {output}",
                  kind_of(path) if os.path.isfile(path) else "none", kind)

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
    check(same_picture(os.path.join(folder, "r.tga"), os.path.join(given.SAMPLES, "truecolor24.tga")),
          "a TGA re-encoded keeps its pixels", "different", "same")


def test_did_you_mean():
    """A mistyped command or option is told the names it is closest to."""
    folder = fresh_folder("did-you-mean")
    shutil.copy(os.path.join(given.SAMPLES, "truecolor24.tga"), folder)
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
    shutil.copy(os.path.join(given.SAMPLES, "truecolor16.tga"), os.path.join(folder, "tree", "deep", "d.tga"))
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
        decoded[rel] = pixels(os.path.join(given.SAMPLES, os.path.basename(rel) if rel != "tree/deep/d.tga" else "truecolor16.tga"))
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
        shutil.copy(os.path.join(given.SAMPLES, "truecolor24.tga"), os.path.join(folder, "clash", rel))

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
