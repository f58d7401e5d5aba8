"""Command lines as people type them, and batches of files."""

import e2e_support as given
from e2e_support import *  # noqa: F401,F403


def run_on_terminal(args):
    """Runs the tool with a terminal as stderr; returns what it wrote there."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([given.TOOL, *args], stdout=subprocess.DEVNULL, stderr=follower)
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
    shutil.copy(os.path.join(given.SAMPLES, "truecolor24.tga"), "a.tga")
    shutil.copy(os.path.join(given.SAMPLES, "truecolor24-rle.tga"), "b.tga")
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
        # Sizes as the tool writes them, as 2.5G, its own most.
        ("size with a fraction", ["decode", "--memory", "2.5G", "a.tga", "-o", "m.png"], None, 0,
         {"m.png": is_png}, [], None),
        ("fraction of a byte", ["decode", "--memory", "2.5", "a.tga", "-o", "m.png"], None, usage, {}, ["m.png"],
         ("err", "--memory takes a size such as 512M or 2G, not '2.5'")),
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
        r = subprocess.run([given.TOOL, *args], input=stdin, capture_output=True, timeout=60)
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

    r = subprocess.run([given.TOOL, "decode", "a.tga", "-o", "-", "--format", "pam"], capture_output=True, timeout=60)
    check(r.stdout.startswith(b"P7\n"), "decode -o - --format pam writes PAM on standard output", r.stdout[:8], b"P7")
    r = subprocess.run([given.TOOL, "encode", "p.png", "-o", "-"], capture_output=True, timeout=60)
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
    os.chdir(given.WORK)
