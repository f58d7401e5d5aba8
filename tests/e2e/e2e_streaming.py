"""Pictures larger than a band and than the tool holds: every path the rows take gives the same bytes."""

import e2e_support as given
from e2e_support import *  # noqa: F401,F403


def test_streaming():
    """Pictures larger than a band (4 MiB of RGBA) and, outside the
    sanitizers, than the tool holds in memory (64 MiB): the same picture
    stored plain and run-length, top row first, bottom row first and right
    to left, decodes to the same bytes by every path the rows take (one
    load, bands from the top, a spill file read back), and an encode of it
    that spills its rows reads back the same."""
    folder = fresh_folder("streaming")
    sanitized = b"__asan_init" in open(given.TOOL, "rb").read()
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
            f.write(tga_header(10 if rle else 2, w, h, 32, 8 | descriptor))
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
            piped = subprocess.run([given.TOOL, "decode", "-q", "--format", ext, "-o", "-", path],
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
