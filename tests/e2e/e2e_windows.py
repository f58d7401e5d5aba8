"""The Windows tool under Wine: its formats through the Windows Imaging
Component, and the conventions of a Windows program."""

import e2e_support as given
from e2e_support import *  # noqa: F401,F403
from e2e_hostile import format_tables, hostile_inputs, option_tables


def test_windows_formats():
    """The format tables on the Windows tool, whose PNG, JPEG, GIF and TIFF
    go through the Windows Imaging Component: each format written as Pillow
    reads it and read back to the same pixels, grey kept, the PNG level and
    JPEG quality used; a GIF read with its palette and transparent colour,
    and written; inputs whose headers lie refused with the format's name,
    leaving nothing."""
    folder = fresh_folder("windows-formats")
    # Wine's JPEG encoder takes no quality option and writes at 75, where
    # Windows' takes the 90 that the tool asks for by default.
    format_tables(folder, ("png", "bmp", "pam", "ppm", "tif", "tiff"), ("png", "bmp", "pam", "tif"),
                  ("png", "pgm", "jpg", "pnm", "tif"), jpeg_peer_quality=75)
    option_tables(folder, quality_honoured=False)

    palette = [0, 0, 0] + [c for k in range(1, 16) for c in (k * 16, 255 - k * 16, (k * 53) % 256)]
    gif = Image.new("P", (23, 11))
    gif.putpalette(palette)
    gif.putdata([(x + 2 * y) % 16 for y in range(11) for x in range(23)])
    gif_path, gif_tga = os.path.join(folder, "paletted.gif"), os.path.join(folder, "paletted.tga")
    gif.save(gif_path, transparency=0)
    r = tool("-q", "encode", gif_path, "-o", gif_tga)
    if check(r.returncode == 0, "GIF to TGA: exit status", (r.returncode, r.stderr.strip()), 0):
        same_pixels("GIF to TGA", pixels(gif_tga), pixels(gif_path), "exact")

    # GIF out: a picture of at most 256 colours keeps them exactly; a richer
    # one gets a palette of 256 and its size.
    for label, tga, rule in (("paletted", gif_tga, "rgb"), ("rich", os.path.join(folder, "rich-rgb.tga"), None)):
        target = os.path.join(folder, f"{label}-out.gif")
        r = tool("-q", "decode", tga, "-o", target)
        if check(r.returncode == 0, f"{label} to .gif: exit status", (r.returncode, r.stderr.strip()), 0):
            if rule:
                same_pixels(f"{label} to .gif", pixels(target), pixels(tga), rule)
            else:
                im = Image.open(target)
                check((im.mode, im.size) == ("P", Image.open(tga).size), f"{label} to .gif: a palette of its size",
                      (im.mode, im.size), ("P", Image.open(tga).size))

    out = os.path.join(folder, "out.tga")
    for name, path, _ in hostile_inputs(folder):
        title = os.path.splitext(path)[1][1:].upper()
        r = tool("encode", path, "-o", out)
        check(r.returncode == 1, f"{name}: exit status", r.returncode, 1)
        check(r.stderr.startswith(f"{path}: ") and ("PNM" in r.stderr or "JPEG" in r.stderr or title in r.stderr),
              f"{name}: message names the file and its format", r.stderr.strip(), f"{path}: ... {title} ...")
        check(not os.path.exists(out), f"{name}: no output", "output exists", "none")
        check(leftovers(folder) == [], f"{name}: no temporary file left", leftovers(folder), [])


def test_windows():
    """Windows conventions of the Windows tool: standard output in binary
    for every command; * and ? expanded by the tool, sorted, a quoted name
    taken as it is; names outside the ANSI code page in and out and under
    -r; the tool in a folder of such a name; another case of an input's
    name refused before anything is written; NUL as an output; paths past
    260 characters; the filter's real DLL name when it is missing."""
    folder = fresh_folder("windows")
    a = os.path.join(folder, "a.tga")
    shutil.copy(os.path.join(given.SAMPLES, "truecolor32-alpha.tga"), a)
    want = pixels(a)

    # The help says what this build reads and writes.
    r = tool("--help")
    check(r.returncode == 0 and "Windows Imaging" in r.stdout and "TIFF" in tool("help", "decode").stdout,
          "the help names the system's codecs and TIFF", r.stdout[-200:], "... Windows Imaging Component ...")

    # Binary standard output: the bytes a file of the same output gets.
    # (A TGA file's extension area holds the time it was written: left out.)
    for fmt in ("bmp", "png", "pam", "tga"):
        command = "encode" if fmt == "tga" else "decode"
        extra = ["--no-extension"] if fmt == "tga" else ["--format", fmt]
        as_file = os.path.join(folder, f"as-file.{fmt}")
        tool("-q", command, a, "-o", as_file, *extra)
        r = tool_bytes("-q", command, a, "-o", "-", *extra)
        expected = open(as_file, "rb").read() if os.path.exists(as_file) else None
        check(r.returncode == 0 and r.stdout == expected, f"{command} -o - as {fmt}: the file's bytes",
              (r.returncode, len(r.stdout)), (0, None if expected is None else len(expected)))
    r = tool_bytes("info", a)
    check(r.returncode == 0 and b"\r\n" not in r.stdout, "info: lines end in LF alone", r.stdout[:60], "no CR")

    # Wildcards in the last part of a name, expanded in name order.
    w = os.path.join(folder, "w")
    os.makedirs(w)
    for sample in sample_paths():
        shutil.copy(sample, w)
    shutil.copy(a, os.path.join(w, "two words.tga"))
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(w, "*.tga")))
    for pattern, wanted in (("w/*.tga", names), ("w/grey?.tga", ["grey8.tga"]),
                            ("w/truecolor2?-*.tga", [n for n in names if n.startswith("truecolor2") and "-" in n])):
        r = tool("info", pattern, cwd=folder)
        listed = [line for line in r.stdout.splitlines() if line and not line.startswith(" ")]
        check(r.returncode == 0 and listed == ["w/" + n for n in wanted], f"info {pattern}",
              (r.returncode, listed[:3], r.stderr.strip()[:80]), ["w/" + n for n in wanted][:3])
    for literal, status, words in (("w/two words.tga", 0, None), ("w/nothing*.tga", 1, "w/nothing*.tga: no such file"),
                                   ("w/two *.tga", 1, "w/two *.tga: no such file")):
        r = tool("info", literal, cwd=folder)
        check(r.returncode == status and (words is None or words in r.stderr), f"info {literal!r} taken as it is",
              (r.returncode, r.stderr.strip()), (status, words))

    # Names outside any ANSI code page, in, out, and in the folders of -r.
    for name in ("日本.tga", "Ωmega.tga", "café.tga"):
        path = os.path.join(folder, name)
        shutil.copy(a, path)
        r = tool("info", path)
        check(r.returncode == 0 and r.stdout.startswith(path), f"info {name}", (r.returncode, r.stderr.strip()), 0)
        out = os.path.join(folder, "Ωut-" + os.path.splitext(name)[0] + ".png")
        r = tool("-q", "decode", path, "-o", out)
        if check(r.returncode == 0 and os.path.exists(out), f"decode {name} to {os.path.basename(out)}",
                 (r.returncode, r.stderr.strip()), 0):
            same_pixels(f"decode {name}", pixels(out), want, "exact")
            back = os.path.join(folder, "出力-" + os.path.splitext(name)[0] + ".tga")
            r = tool("-q", "encode", out, "-o", back)
            check(r.returncode == 0 and os.path.exists(back), f"encode to {os.path.basename(back)}",
                  (r.returncode, r.stderr.strip()), 0)
    tree = os.path.join(folder, "ünï")
    for rel in ("café.tga", "日本/Ω.tga", "plain/x.tga"):
        os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
        shutil.copy(a, os.path.join(tree, rel))
    r = tool("-q", "decode", "-r", tree, "-o", os.path.join(folder, "tree-out") + "/")
    made = sorted(os.path.relpath(os.path.join(d, f), os.path.join(folder, "tree-out"))
                  for d, _, fs in os.walk(os.path.join(folder, "tree-out")) for f in fs)
    check(r.returncode == 0 and made == ["café.png", "plain/x.png", "日本/Ω.png"], "decode -r of Unicode names",
          (r.returncode, made, r.stderr.strip()[:120]), ["café.png", "plain/x.png", "日本/Ω.png"])

    # The tool in a folder named outside the code page finds its DLL; one
    # without it names the DLL it looked for.
    home = os.path.join(folder, "Ωtools")
    os.makedirs(home)
    for f in ("tgafilter.exe", "tgafilter.dll", "tgakernel.dll"):
        shutil.copy(os.path.join(os.path.dirname(given.TOOL), f), home)
    r = run_program(os.path.join(home, "tgafilter.exe"), "info", a)
    check(r.returncode == 0, "the tool run from Ωtools", (r.returncode, r.stderr.strip()), 0)
    bare = os.path.join(folder, "no-dll")
    os.makedirs(bare)
    for f in ("tgafilter.exe", "tgakernel.dll"):  # the tool's own import, the kernel, is there
        shutil.copy(os.path.join(os.path.dirname(given.TOOL), f), bare)
    r = run_program(os.path.join(bare, "tgafilter.exe"), "info", a)
    check(r.returncode == 1 and "tgafilter.dll" in r.stderr and "libtgafilter" not in r.stderr,
          "a missing DLL is named as it is", (r.returncode, r.stderr.strip()), (1, "... tgafilter.dll ..."))

    # Another spelling of an input is that input: refused, nothing written.
    same = os.path.join(folder, "same.tga")
    shutil.copy(a, same)
    before = open(same, "rb").read()
    for output in ("SAME.TGA", "./Same.tga", "w/../same.tga"):
        r = tool("encode", "same.tga", "-o", output, cwd=folder)
        check(r.returncode == 64 and "is an input and would be written over" in r.stderr,
              f"encode same.tga -o {output}", (r.returncode, r.stderr.strip()), (64, "... is an input ..."))
        check(open(same, "rb").read() == before and leftovers(folder) == [], f"-o {output}: nothing written",
              leftovers(folder), [])

    # NUL takes an output and keeps nothing.
    for command, extra in (("decode", ["--format", "bmp"]), ("encode", [])):
        r = tool("-q", command, a, "-o", "NUL", *extra, cwd=folder)
        check(r.returncode == 0 and not os.path.exists(os.path.join(folder, "NUL")), f"{command} -o NUL",
              (r.returncode, r.stderr.strip()), 0)

    # Paths past 260 characters, in and out.
    deep = os.path.join(folder, "d" * 120, "e" * 120)
    os.makedirs(deep)
    long_in = os.path.join(deep, "f" * 40 + ".tga")
    shutil.copy(a, long_in)
    long_out = os.path.join(deep, "g" * 40 + ".png")
    check(len(long_out) > 260, "the long path is long", len(long_out), "> 260")
    r = tool("-q", "decode", long_in, "-o", long_out)
    if check(r.returncode == 0 and os.path.exists(long_out), "decode of a path past 260 characters",
             (r.returncode, r.stderr.strip()), 0):
        same_pixels("decode of a long path", pixels(long_out), want, "exact")
    r = tool("-q", "encode", long_out, "-o", long_in + ".tga")
    check(r.returncode == 0 and os.path.exists(long_in + ".tga"), "encode to a path past 260 characters",
          (r.returncode, r.stderr.strip()), 0)
