#!/usr/bin/env python3
"""Times Pillow's TGA decoder and encoder for tgabench, in the same run.

tgabench starts this once and sends one request a line on stdin, between its
own measurements, so that Pillow's figures come from the same moments of a
busy machine as the filter's:

  load FILE              Image.open(FILE).load(), once
  save SOURCE OUT KIND   im.save(OUT) of the image in SOURCE, once; KIND is
                         rle or plain, with -la for pixels of two bytes
  forget                 drop the images kept for saves

Each request is answered with one line: "ok SECONDS", plus " mapped" when
Pillow mapped the file into memory instead of decoding it (plain 8-bit
files), so that its load read no pixel. The first line is "pillow VERSION".
Exit status 3: Pillow is missing.
"""

import struct
import sys
import time

try:
    from PIL import Image, __version__ as pillow_version
except ImportError:
    sys.exit(3)

# The benchmark's images are far above Pillow's decompression-bomb guard.
Image.MAX_IMAGE_PIXELS = None


def load(path):
    start = time.perf_counter()
    with Image.open(path) as im:
        im.load()
        seconds = time.perf_counter() - start
        mapped = getattr(im, "map", None) is not None
    return seconds, mapped


def pixels_as_la(path):
    """A 16-bit file's pixel bytes as an LA image: Pillow saves no 5-5-5 TGA,
    and LA is the two-byte pixel that it does save."""
    with open(path, "rb") as f:
        data = f.read()
    id_length, map_type = data[0], data[1]
    map_length, map_entry = struct.unpack_from("<HB", data, 5)
    width, height = struct.unpack_from("<HH", data, 12)
    start = 18 + id_length
    if map_type:
        start += map_length * ((map_entry + 7) // 8)
    return Image.frombytes("LA", (width, height), data[start:start + width * height * 2])


def main():
    images = {}
    print("pillow", pillow_version, flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "load" and len(words) == 2:
            seconds, mapped = load(words[1])
            print("ok %.9f%s" % (seconds, " mapped" if mapped else ""), flush=True)
        elif words[0] == "save" and len(words) == 4:
            source, out, kind = words[1:]
            key = (source, kind.endswith("-la"))
            if key not in images:
                if key[1]:
                    images[key] = pixels_as_la(source)
                else:
                    im = Image.open(source)
                    im.load()
                    images[key] = im
            options = {"compression": "tga_rle"} if kind.startswith("rle") else {}
            start = time.perf_counter()
            images[key].save(out, format="TGA", **options)
            print("ok %.9f" % (time.perf_counter() - start), flush=True)
        elif words[0] == "forget":
            images.clear()
            print("ok 0", flush=True)
        else:
            print("error unknown request:", line.strip(), flush=True)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
