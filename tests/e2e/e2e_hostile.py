"""The tool under attack: inputs that are not files, that lie in their headers, outputs over inputs."""

import random
import sys
import types
import zlib

import e2e_support as given
from e2e_support import *  # noqa: F401,F403
from e2e_hostile_trees import test_hostile_trees


# ---- The tool under attack ---------------------------------------------------------

def rle_square(path, side):
    """A valid run-length 24-bit file of side x side pixels of one colour."""
    pixels = side * side
    head = tga_header(10, side, side, 24)
    rest = pixels % 128
    with open(path, "wb") as f:
        f.write(head + bytes([0xFF, 10, 20, 30]) * (pixels // 128) +
                (bytes([0x80 | (rest - 1), 10, 20, 30]) if rest else b""))
    return path


# Linux counts in a child's peak the memory of the process it was forked
# from, up to its exec: a child of these tests would start at their own
# size, which can hide a tool's peak. A fresh interpreter forks the tool
# instead and says what it saw.
PEAK_LAUNCHER = """
import os, sys
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def peak_run(args):
    """Runs the tool; returns its exit status, stderr and resource usage
    (ru_maxrss: its peak resident memory in kB)."""
    with open(work("peak-err.txt"), "w+") as err:
        said = subprocess.run([sys.executable, "-c", PEAK_LAUNCHER, given.TOOL, *args], stdout=subprocess.PIPE,
                              stderr=err, text=True, check=True).stdout.split()
        err.seek(0)
        return int(said[0]), err.read(), types.SimpleNamespace(ru_maxrss=int(said[1]))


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
        r = subprocess.run([given.TOOL, *args], capture_output=True, text=True, timeout=20)
        check(r.returncode == status, f"{name}: exit status", (r.returncode, r.stderr.strip()), status)
        check(words in r.stderr, f"{name}: message", r.stderr.strip(), words)
        check(open(photo, "rb").read() == photo_bytes, f"{name}: input kept", "changed", "kept")
        check(not os.path.exists(out) and not os.path.exists(os.path.join(folder, "z.tga")),
              f"{name}: no output", "output exists", "none")
        check(leftovers(folder) == [], f"{name}: no temporary file left", leftovers(folder), [])
    sock.close()
    hostile_sizes(folder)
    test_hostile_trees(photo, png)

    # A link planted at the output's name is replaced, never written through.
    r = tool("-q", "encode", png, "-o", planted)
    check(r.returncode == 0 and not os.path.islink(planted) and open(victim, "rb").read() == b"not to be touched",
          "link at the output name replaced, its target kept", (r.returncode, os.path.islink(planted)), (0, False))
    # Temporary files: made new, never through a link, under names that
    # differ from run to run and name the process that owns them.
    names = []
    for run in range(2):
        for args in (["encode", png, "-o", os.path.join(folder, "t.tga")], ["decode", photo, "-o", out]):
            trace = os.path.join(folder, "trace.txt")
            subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, given.TOOL, "-q", *args],
                           capture_output=True, timeout=60)
            opens = [line for line in open(trace) if ".partial-" in line]
            os.remove(trace)
            check(len(opens) == 1 and all(f in opens[0] for f in ("O_CREAT", "O_EXCL", "O_NOFOLLOW")),
                  f"{args[0]}: temporary opened new, not through a link", opens, "O_CREAT|O_EXCL|O_NOFOLLOW")
            # strace -f starts each line with the process's id.
            owners = [line.split()[0] for line in opens]
            check(all(f".partial-{pid}-" in line for pid, line in zip(owners, opens)),
                  f"{args[0]}: the temporary's name holds its process's id", opens, ".NAME.partial-PID-START-MACHINE-RANDOM")
            names += [line.split('"')[1] for line in opens]
    check(len(set(names)) == len(names) and len(names) == 4, "temporary names differ every run", names, "4 names")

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
        subprocess.run([given.TOOL, "-q", *args], preexec_fn=lambda: os.umask(0o027), timeout=60)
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
        r = subprocess.run([given.TOOL, *args], capture_output=True, text=True, timeout=60, preexec_fn=limit)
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
    sanitized = b"__asan_init" in open(given.TOOL, "rb").read()
    side = 3000 if sanitized else 11585
    huge = [rle_square(os.path.join(folder, f"huge{i}.tga"), side) for i in range(2 if sanitized else 8)]
    spool = fresh_folder("hostile-tmp")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        outs = fresh_folder("hostile-signal")
        with open(huge[0], "rb") as stdin:
            proc = subprocess.Popen([given.TOOL, "decode", huge[1], "-", "-o", outs + "/"], stdin=stdin,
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
    proc = subprocess.Popen([given.TOOL, "decode", "--format", "jpeg", huge[0], photo, "-o", fresh_folder("hostile-order") + "/"],
                            stdout=subprocess.PIPE, text=True)
    first = proc.stdout.readline()
    proc.communicate(timeout=120)
    check(first.startswith(photo), "a line per file as it finishes", first.strip(), photo + " -> ...")
    for path in huge:
        os.remove(path)


def one_at_a_time(name, command, inputs, extension, budget="100M"):
    """Checks that the inputs, given to one run with four jobs under the
    budget, peak as the first of them does alone."""
    alone = os.path.join(fresh_folder("hostile-alone"), "one." + extension)
    _, _, one = peak_run(["-q", command, inputs[0], "-o", alone])
    status, err, all_of_them = peak_run(["-q", "--memory", budget, "-j", "4", command, *inputs,
                                         "-o", fresh_folder("hostile-alone") + "/"])
    check(status == 0, f"{name}: exit status", (status, err.strip()), 0)
    check(all_of_them.ru_maxrss < one.ru_maxrss * 1.3, f"{name}: one at a time",
          f"{all_of_them.ru_maxrss} kB", f"about {one.ru_maxrss} kB")


def put_file(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def png_bytes(w, h, colour_type, interlaced, rows=()):
    """A PNG of 8-bit samples whose header declares w x h; rows are the
    filtered rows its data hold (none: a header with nothing behind it)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 1 if interlaced else 0)
    pack = zlib.compressobj()
    data = b"".join(pack.compress(r) for r in rows) + pack.flush()
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def gif_bytes(screen, frame_at, frame, interlaced=False, pixels=0):
    """A GIF of two colours: its screen, its first frame's place and size,
    and an LZW stream of that many pixels of colour 1 (none: one code where
    the frame needs many, 33 bytes in all). Codes stay 3 bits wide: a clear
    code before every two pixels keeps the table from growing."""
    codes = []
    for i in range(pixels):
        if i % 2 == 0:
            codes.append(4)
        codes.append(1)
    codes.append(5)
    value = sum(code << (3 * i) for i, code in enumerate(codes))
    data = value.to_bytes((3 * len(codes) + 7) // 8, "little") if pixels else b"\x44"
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", *screen, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff" +
            b"," + struct.pack("<HHHHB", *frame_at, *frame, 0x40 if interlaced else 0) + b"\x02" + blocks +
            b"\x00")


def hostile_sizes(folder):
    """Sizes that headers declare past what the tool, a size_t or a TGA
    file holds, and headers that hold little behind them: each refused or
    failed with its own reason, never a crash, nothing spilled or spooled
    before the header is judged. Under the sanitizers too."""
    def put(name, data):
        return put_file(os.path.join(folder, name), data)

    out = os.path.join(folder, "sized.tga")
    # 32768 x 32769 x 4 bytes wraps a 32-bit size_t to 128 KiB; the frames
    # lie in the first rows, which are all the file size limit lets through.
    wrapping_gif = put("wrap.gif", gif_bytes((32768, 32769), (0, 0), (8, 8), pixels=64))
    inside_gif = put("inside.gif", gif_bytes((32768, 32768), (32700, 3), (60, 4), interlaced=True, pixels=240))
    zero_width = put("zero-width.tga", struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 0, 10, 24, 0) +
                     bytes(100))
    # Wider than a TGA file holds, which its header says: refused before a
    # row is decoded into a spill file.
    too_wide = put("wide.png", png_bytes(70000, 4000, 0, False, (bytes(70001) for _ in range(4000))))
    zeros = bytes(64 << 20)
    limit = 1 << 20
    rows = [
        # name, arguments, standard input, exit status, words of the message
        ("GIF screen whose size wraps a size_t", ["encode", wrapping_gif, "-o", out], None, 1,
         out + ": writing the temporary file of rows failed: File too large"),
        ("GIF frame inside a 32768-square screen", ["encode", inside_gif, "-o", out], None, 1,
         out + ": writing the temporary file of rows failed: File too large"),
        ("encode of a TGA of width 0", ["encode", zero_width, "-o", out], None, 1,
         zero_width + ": the image has no pixels (0 x 10)"),
        ("PNG wider than a TGA file", ["encode", too_wide, "-o", out], None, 1,
         too_wide + ": an image of 70000 x 4000 pixels is more than a TGA file holds (65535 x 65535 at most)"),
        ("the same on standard input", ["encode", "-", "-o", out], open(too_wide, "rb").read(), 1,
         "standard input: an image of 70000 x 4000 pixels is more than a TGA file holds"),
        ("a BMP header of 70000 x 10 before 64 MiB on standard input", ["encode", "-", "-o", out],
         b"BM" + struct.pack("<IHHI", 54, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, 70000, 10, 1, 24, 0, 0, 0, 0, 0, 0)
         + zeros, 1, "standard input: an image of 70000 x 10 pixels is more than a TGA file holds"),
        ("64 MiB of zeros on standard input to decode", ["decode", "-", "-o", out + ".png"], zeros, 1,
         "standard input: image type 0: the file holds no image (RESULT_BAD_FORMAT, -9)"),
        ("64 MiB of zeros on standard input to encode", ["encode", "-", "-o", out], zeros, 1,
         "standard input: " + "not an image this tool reads"),
    ]
    spool = fresh_folder("hostile-spool")

    def limited():
        # Past this, a spill file, a spooled input or an output fails
        # "File too large": what is refused first never gets so far.
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    for name, args, stdin, status, words in rows:
        r = subprocess.run([given.TOOL, "-q", *args], input=stdin, capture_output=True, timeout=120,
                           preexec_fn=limited, env={**os.environ, "TMPDIR": spool})
        err = r.stderr.decode(errors="replace")
        check(r.returncode == status, f"{name}: exit status", (r.returncode, err.strip()), status)
        check(words in err, f"{name}: message", err.strip(), words)
        check(not os.path.exists(out) and leftovers(folder) == [] and os.listdir(spool) == [],
              f"{name}: no output, nothing left", (leftovers(folder), os.listdir(spool)), [])

    # Small bombs under a budget they exceed whole: interlaced PNGs (held
    # whole) with headers their 65 bytes cannot back, GIF frames of 20000^2
    # interlaced (whose indices are held) and not: each fails with its own
    # reason, never "not enough memory", before anything is held for it.
    bombs = {}
    for i in range(4):
        bombs[put(f"bomb{i}-png.png", png_bytes(20000, 20000, 2, True))] = \
            "not a PNG file this tool reads: its 65 bytes cannot hold the 20000 x 20000 pixels its header declares"
        bombs[put(f"bomb{i}-gif.gif", gif_bytes((20000, 20000), (0, 0), (20000, 20000), interlaced=i % 2 == 1))] = \
            "not a GIF file this tool reads: its 33 bytes cannot hold the 20000 x 20000 pixels of its first frame"
    outs = fresh_folder("hostile-bombs")
    r = subprocess.run([given.TOOL, "-q", "--memory", "1G", "encode", *bombs, "-o", outs + "/"], capture_output=True,
                       text=True, timeout=120)
    check(r.returncode == 1, "bombs under --memory 1G: exit status", (r.returncode, r.stderr[-300:]), 1)
    lines = r.stderr.splitlines()
    for path, words in bombs.items():
        said = [line for line in lines if line.startswith(path + ": ")]
        check(len(said) == 1 and words in said[0] and "memory" not in said[0],
              f"bomb {os.path.basename(path)}: its own reason", said, words)
    check(os.listdir(outs) == [], "bombs: no output, nothing left", os.listdir(outs), [])

    # Interlaced PNGs that are sound are decoded whole: the budget counts
    # each whole, so that under one that holds a single one they run one at
    # a time, peaking as one does. Counted as streamed rows, two ran at once.
    # The sanitizers' memory says nothing of the plain build's.
    if b"__asan_init" in open(given.TOOL, "rb").read():
        return
    side = 3000
    passes = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))
    rows = [bytes(1 + 3 * -(-(side - x0) // dx)) for x0, y0, dx, dy in passes for _ in range(-(-(side - y0) // dy))]
    whole = [put(f"whole{i}.png", png_bytes(side, side, 2, True, rows)) for i in range(4)]
    one_at_a_time("interlaced PNGs under --memory 100M", "encode", whole, "tga")

    # A PNG is held whole for its one compression, beside the bytes that
    # compression makes: the budget counts both, so that under one that
    # holds a single file on its way to PNG they run one at a time. Counted
    # as the rows alone, four ran at once; counted only where four bytes a
    # pixel would be held, 24-bit files of 4097^2 to 4730^2 went uncounted.
    # A 32-bit file whose alpha is judged is read whole before it is
    # re-encoded, beside the row store: counted before it is read, where
    # it was counted after, and without the picture.
    noise = random.Random(5)

    def copies(name, data):
        first = put(name + "0.tga", data)
        for i in range(1, 4):
            os.link(first, os.path.join(folder, f"{name}{i}.tga"))
        return [os.path.join(folder, f"{name}{i}.tga") for i in range(4)]
    held = copies("noise", tga_file(2, 2048, 2048, 32, noise.randbytes(2048 * 2048 * 4), descriptor=8))
    one_at_a_time("2048^2 TGA to PNG under --memory 100M", "decode", held, "png")
    one_at_a_time("2048^2 32-bit TGA re-encoded under --memory 60M", "encode", held, "tga", "60M")
    wide = copies("rgb", tga_file(2, 4700, 4700, 24, noise.randbytes(4700 * 4700 * 3)))
    one_at_a_time("4700^2 24-bit TGA to PNG under --memory 300M", "decode", wide, "png", "300M")
    for path in held + wide:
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


def format_tables(folder, decoded, read_back, grey_kept, jpeg_peer_quality=90):
    """decode writes each output format of decoded by extension, as Pillow
    (or our PAM reader) reads it; encode reads those of read_back back to the
    same pixels; JPEG at the default quality loses as little as Pillow's at
    jpeg_peer_quality; the formats of grey_kept keep grey as grey."""
    srcs = sources()
    for label in ("rich-rgba", "rich-rgb", "grey", "grey-alpha"):
        tga = os.path.join(folder, label + ".tga")
        r = tool("-q", "encode", srcs[label], "-o", tga)
        check(r.returncode == 0, f"{label}: encode", r.stderr.strip(), "")
        want = pixels(tga)
        for ext in decoded:
            rule = "rgb" if ext == "ppm" else "exact"
            target = os.path.join(folder, f"{label}.{ext}")
            r = tool("-q", "decode", tga, "-o", target)
            if check(r.returncode == 0, f"{label} to .{ext}: exit status", (r.returncode, r.stderr.strip()), 0):
                have = read_pam(target)[0] if ext == "pam" else pixels(target)
                same_pixels(f"{label} to .{ext}", have, want, rule)
    # What decode writes, encode reads back: the same pixels and channels.
    rgba_tga = os.path.join(folder, "rich-rgba.tga")
    for ext in read_back:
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
    smooth.save(theirs, quality=jpeg_peer_quality)
    r = tool("-q", "decode", smooth_tga, "-o", ours)
    if check(r.returncode == 0, "decode to .jpg: exit status", (r.returncode, r.stderr.strip()), 0):
        want = pixels(smooth)
        have, peer = psnr(pixels(ours), want), psnr(pixels(theirs), want)
        check(have > peer - 1, f"decode to .jpg: PSNR against Pillow's at quality {jpeg_peer_quality}",
              round(have, 1), f"> {round(peer, 1) - 1}")
    # Grey stays grey where the format can say so.
    grey_tga = os.path.join(given.SAMPLES, "grey8.tga")
    for ext in grey_kept:
        target = os.path.join(folder, f"grey-as.{ext}")
        r = tool("-q", "decode", grey_tga, "-o", target)
        mode = Image.open(target).mode if r.returncode == 0 else None
        check(mode == "L", f"grey to .{ext}: mode", (r.returncode, mode), "L")


def png_colour_tables(folder):
    """Each colour type and depth the tool's own PNG writer writes, read
    back with the pixels it was given by Pillow, libspng (through encode)
    and ImageMagick."""
    folder = os.path.join(folder, "png-colours")
    os.makedirs(folder, exist_ok=True)
    srcs = sources()
    few_rgb = os.path.join(folder, "few-rgb.png")
    Image.open(srcs["few-rgba"]).convert("RGB").save(few_rgb)
    # Pictures of 2, 3, 16 and 17 colours, widths that leave part of each
    # row's last byte unused at 1, 2 and 4 bits a pixel.
    counted = {}
    for colours, (w, h) in ((2, (37, 29)), (3, (45, 23)), (16, (41, 27)), (17, (39, 31))):
        im = Image.new("RGBA", (w, h))
        im.putdata([(k * 15, 255 - k * 9, (k * 71) % 256, 255 if k % 3 else 120)
                    for k in ((x * 3 + y * 5 + x * y) % colours for y in range(h) for x in range(w))])
        counted[colours] = os.path.join(folder, f"colours-{colours}.png")
        im.save(counted[colours])
    # Each source and the PNG colour type and bits it is written in: 256
    # colours or fewer make a palette (at as few bits an index as they
    # need), with a transparency chunk where alpha varies.
    # Grey files come from elsewhere: encode writes colour. Grey and alpha
    # here is 16-bit grey, every grey beside every alpha.
    # Noise, whose filtered rows compress so little that level 9 hands them
    # to zlib's filtered strategy rather than libdeflate.
    noise = os.path.join(folder, "noise-rgb.png")
    rng = random.Random(7)
    Image.frombytes("RGB", (48, 40), bytes(rng.randrange(256) for _ in range(48 * 40 * 3))).save(noise)
    grey_alpha_tga = os.path.join(folder, "grey-alpha-16.tga")
    with open(grey_alpha_tga, "wb") as f:
        f.write(tga_file(3, 40, 30, 16, bytes(v for i in range(1200) for v in ((i * 7) % 256, (i * 13) % 256)), 0x28))
    for label, src, colour_type, bits in (
            ("rich-rgba", srcs["rich-rgba"], 6, 8), ("rich-rgb", srcs["rich-rgb"], 2, 8),
            ("grey", os.path.join(given.SAMPLES, "grey8.tga"), 0, 8), ("grey-alpha", grey_alpha_tga, 4, 8),
            ("few-rgba", srcs["few-rgba"], 3, 8), ("few-rgb", few_rgb, 3, 8),
            ("2 colours", counted[2], 3, 1), ("3 colours", counted[3], 3, 2), ("16 colours", counted[16], 3, 4),
            ("17 colours", counted[17], 3, 8), ("noise", noise, 2, 8)):
        tga = os.path.join(folder, label + ".tga")
        if src.endswith(".tga"):
            shutil.copyfile(src, tga)
        else:
            r = tool("-q", "encode", src, "-o", tga)
            check(r.returncode == 0, f"{label}: encode", r.stderr.strip(), "")
        want = pixels(tga)
        # The default level, and 9, whose compression differs by what the rows hold.
        for level in ("6", "9"):
            case = f"{label} to .png at level {level}"
            png = os.path.join(folder, f"{label}-{level}.png")
            r = tool("-q", "decode", tga, "-o", png, "--png-level", level)
            if not check(r.returncode == 0, f"{case}: exit status", (r.returncode, r.stderr.strip()), 0):
                continue
            same_pixels(f"{case} read by Pillow", pixels(png), want, "exact")
            check(header_bytes(png, 26)[24:26] == bytes((bits, colour_type)), f"{case}: bits and colour type",
                  tuple(header_bytes(png, 26)[24:26]), (bits, colour_type))
            # The PNG as libspng reads it (through encode) and as ImageMagick does.
            spng_back = os.path.join(folder, f"{label}-{level}-spng.tga")
            magick_back = os.path.join(folder, f"{label}-{level}-im.pam")
            r = tool("-q", "encode", "--depth", "32", png, "-o", spng_back)
            if check(r.returncode == 0, f"{case} read by libspng: exit status", r.stderr.strip(), ""):
                same_pixels(f"{case} read by libspng", pixels(spng_back), want, "exact")
            convert(png, "-depth", "8", "-alpha", "on", magick_back)
            same_pixels(f"{case} read by ImageMagick", read_pam(magick_back)[0], want, "exact")


def option_tables(folder, quality_honoured=True):
    """--png-level and --quality change what is written (the quality where
    the encoder honours it), and are checked."""
    rich_tga = os.path.join(folder, "rich-rgb.tga")
    sizes = {}
    for args, name in ((["--png-level", "0"], "l0.png"), (["--png-level", "9"], "l9.png"),
                       (["--quality", "20"], "q20.jpg"), (["--quality", "100"], "q100.jpg")):
        target = os.path.join(folder, name)
        r = tool("-q", "decode", rich_tga, "-o", target, *args)
        check(r.returncode == 0, f"decode {' '.join(args)}: exit status", r.returncode, 0)
        sizes[name] = os.path.getsize(target) if os.path.exists(target) else 0
    check(sizes["l9.png"] < sizes["l0.png"], "--png-level 9 is smaller than 0", sizes, "l9 < l0")
    if quality_honoured:
        check(sizes["q20.jpg"] < sizes["q100.jpg"], "--quality 20 is smaller than 100", sizes, "q20 < q100")
    for args, words in ((["--png-level", "10"], "--png-level takes 0 to 9"),
                        (["--quality", "0"], "--quality takes 1 to 100")):
        r = tool("decode", rich_tga, "-o", os.path.join(folder, "x.png"), *args)
        check(r.returncode == 64 and words in r.stderr, f"decode {' '.join(args)}: usage error",
              (r.returncode, r.stderr.splitlines()[:1]), (64, words))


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

    # A progressive JPEG is held whole as its coefficients: one whose header
    # declares more than libjpeg is given is refused at once, for memory
    # rather than as a broken file.
    def segment(marker, body):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
    progressive = os.path.join(folder, "big-progressive.jpg")
    with open(progressive, "wb") as f:
        f.write(b"\xff\xd8" + segment(0xDB, bytes(1) + bytes([1] * 64)) +
                segment(0xC2, struct.pack(">BHHB", 8, 10000, 10000, 3) + b"\x01\x11\x00\x02\x11\x00\x03\x11\x00") +
                segment(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00") + bytes(16) + b"\xff\xd9")
    r = tool("encode", progressive, "-o", out)
    words = (f"{progressive}: not enough memory: a progressive JPEG is held whole as its coefficients, and those of "
             "10000 x 10000 pixels take 574 MiB, past the 512 MiB that libjpeg is given")
    check((r.returncode, r.stderr.strip()) == (1, words), "progressive JPEG past libjpeg's memory",
          (r.returncode, r.stderr.strip()), (1, words))
    check(not os.path.exists(out), "progressive JPEG past libjpeg's memory: no output", "output exists", "none")

    format_tables(folder, ("png", "bmp", "pam", "ppm"), ("png", "bmp", "pam"), ("png", "pgm", "jpg", "pnm"))
    png_colour_tables(folder)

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

    option_tables(folder)
