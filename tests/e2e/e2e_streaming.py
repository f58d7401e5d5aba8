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
    # To PNG: colour and alpha, more than 256 colours from the first row,
    # read back by Pillow and by libspng (through encode, then to PAM).
    for name in ("plain-top-left", "rle-bottom-right"):
        png = os.path.join(folder, name + ".png")
        r = tool("decode", "-q", "-o", png, os.path.join(folder, name + ".tga"))
        if check(r.returncode == 0, f"stream {name}.png: decoded", (r.returncode, r.stderr), 0):
            check(Image.open(png).convert("RGBA").tobytes() == pixels, f"stream {name}.png read by Pillow",
                  "differ", "the PAM's pixels")
            again, again_pam = os.path.join(folder, name + "-png.tga"), os.path.join(folder, name + "-png.pam")
            r = tool("encode", "-q", "--depth", "32", "-o", again, png)
            r2 = tool("decode", "-q", "-o", again_pam, again) if r.returncode == 0 else r
            check(r2.returncode == 0 and open(again_pam, "rb").read() == data, f"stream {name}.png read by libspng",
                  (r.returncode, r2.returncode, r.stderr), (0, 0))
            for leftover in (png, again, again_pam):
                os.remove(leftover) if os.path.exists(leftover) else None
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
    # The 200 colours as a palette PNG; and a picture whose top half has
    # them and whose bottom half has the first picture's colours, which
    # turns from palette indices to rows part way down.
    mixed = os.path.join(folder, "mixed.ppm")
    with open(few, "rb") as f, open(mixed, "wb") as out:
        few_bytes = f.read()
        head = few_bytes.index(b"255\n") + 4
        body = ppm[ppm.index(b"255\n") + 4:]
        out.write(few_bytes[:head] + few_bytes[head:head + 3 * w * (h // 2)] + body[3 * w * (h // 2):])
    for name, ppm_path, colour_type in (("few", few, 3), ("mixed", mixed, 2)):
        png, tga = os.path.join(folder, name + ".png"), os.path.join(folder, name + "-24.tga")
        r = tool("encode", "-q", "--rle", "--depth", "24", "-o", tga, ppm_path)
        r = tool("decode", "-q", "-o", png, tga) if r.returncode == 0 else r
        if check(r.returncode == 0, f"stream {name}.png: decoded", (r.returncode, r.stderr), 0):
            with open(ppm_path, "rb") as f:
                want = f.read()
            check(Image.open(png).convert("RGB").tobytes() == want[want.index(b"255\n") + 4:],
                  f"stream {name}.png read by Pillow", "differ", "the PPM's pixels")
            check(header_bytes(png, 26)[25] == colour_type, f"stream {name}.png: colour type",
                  header_bytes(png, 26)[25], colour_type)
    check(leftovers(folder) == [], "stream: no spill file left", leftovers(folder), [])
    shutil.rmtree(folder, ignore_errors=True)
