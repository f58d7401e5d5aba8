"""TGA files written byte by byte, for the tests and the benchmark: the one
writer of the header, the run-length packets and the extension area with
its footer, so that every file made here is made the same way."""

import struct


def tga_header(image_type, w, h, depth, descriptor=0, id_length=0, cmap_type=0, cmap_first=0,
               cmap_length=0, cmap_entry_size=0):
    """The 18 bytes of a TGA header (no image origin offsets)."""
    return struct.pack("<BBBHHBHHHHBB", id_length, cmap_type, image_type, cmap_first, cmap_length,
                       cmap_entry_size, 0, 0, w, h, depth, descriptor)


def tga_file(image_type, w, h, depth, pixels, descriptor=0, cmap=None, ident=b""):
    """A TGA file from its parts. pixels: the pixel bytes in file order, or
    for a run-length type the packets. cmap: (first, entry size, entry bytes)."""
    first, entry_size, entries = cmap or (0, 0, b"")
    length = len(entries) // ((entry_size + 7) // 8) if cmap else 0
    header = tga_header(image_type, w, h, depth, descriptor, len(ident), 1 if cmap else 0, first,
                        length, entry_size)
    return header + ident + entries + pixels


def packets(pixels, pb):
    """Run-length packets over the whole stream, across row ends."""
    out, i, n = b"", 0, len(pixels) // pb
    px = [pixels[k * pb:(k + 1) * pb] for k in range(n)]
    while i < n:
        run = 1
        while i + run < n and run < 128 and px[i + run] == px[i]:
            run += 1
        if run > 1:
            out += bytes([0x80 | (run - 1)]) + px[i]
        else:
            k = 1
            while i + k < n and k < 128 and px[i + k] != px[i + k - 1]:
                k += 1
            out += bytes([k - 1]) + b"".join(px[i:i + k])
            run = k
        i += run
    return out


# ---- The orientation and alpha rules, one crafted file each ---------------

def with_footer(data, attributes=None, ext_size=495, ext_at=None):
    """data, then an extension area (when attributes is given) and a TGA 2.0
    footer that points to it (or to ext_at)."""
    ext = b""
    if attributes is not None:
        area = bytearray(495)
        area[0:2] = struct.pack("<H", ext_size)
        area[2:8] = b"Tester"
        area[426:431] = b"craft"
        area[494] = attributes
        ext = bytes(area)
    at = ext_at if ext_at is not None else (len(data) if ext else 0)
    return data + ext + struct.pack("<II", at, 0) + b"TRUEVISION-XFILE.\0"


def stored_rows(rows, descriptor):
    """Image rows (top first, left to right) in the order the descriptor says
    the file stores them."""
    rows = rows if descriptor & 0x20 else rows[::-1]
    return [r[::-1] for r in rows] if descriptor & 0x10 else rows


def bgr(rows, alpha=False):
    return b"".join(bytes((p[2], p[1], p[0]) + ((p[3],) if alpha else ())) for r in rows for p in r)


def word555(p, alpha_bit):
    return struct.pack("<H", (p[0] << 10) | (p[1] << 5) | p[2] | (0x8000 if alpha_bit else 0))
