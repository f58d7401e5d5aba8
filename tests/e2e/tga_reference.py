"""A small, independent TGA reader that the end-to-end tests use as their
oracle for files whose pixels no peer reads reliably (Pillow 9 reads neither
15- nor 32-bit colour maps nor packets that run across rows).

It reads the header, skips the identification field, applies the colour
map from its first index on, decodes plain and run-length pixel data and
turns the rows so that row 0 is the top and, when descriptor bit 4 says the
rows are stored right to left, mirrors them. Pixels come back as RGBA tuples.
Files that end early give the rows that were complete."""

import struct


class Tga:
    def __init__(self, data):
        (self.id_length, self.color_map_type, self.image_type, self.map_first,
         self.map_length, self.map_entry_size, _, _, self.width, self.height,
         self.depth, self.descriptor) = struct.unpack("<BBBHHBHHHHBB", data[:18])
        self.top_first = bool(self.descriptor & 0x20)
        self.right_to_left = bool(self.descriptor & 0x10)
        self.run_length = self.image_type > 8
        self.grey = self.image_type in (3, 11)
        self.mapped = self.image_type in (1, 9)
        self.pixel_bytes = (self.depth + 7) // 8

        pos = 18 + self.id_length
        self.palette = {}
        if self.color_map_type == 1:
            entry_bytes = (self.map_entry_size + 7) // 8
            for k in range(self.map_length):
                raw = data[pos + k * entry_bytes: pos + (k + 1) * entry_bytes]
                self.palette[self.map_first + k] = self._map_entry(raw)
            pos += self.map_length * entry_bytes

        self.file_rows = self._decode(data[pos:])
        self.complete_rows = len(self.file_rows)

    def _map_entry(self, raw):
        if self.map_entry_size in (15, 16):
            v = raw[0] | raw[1] << 8
            return (expand5(v >> 10), expand5(v >> 5), expand5(v), 255)
        if self.map_entry_size == 24:
            return (raw[2], raw[1], raw[0], 255)
        return (raw[2], raw[1], raw[0], raw[3])

    def _decode(self, data):
        n = self.width * self.height
        pb = self.pixel_bytes
        pixels = []
        if not self.run_length:
            pixels = [data[i * pb:(i + 1) * pb] for i in range(min(n, len(data) // pb))]
        else:
            pos = 0
            while len(pixels) < n and pos < len(data):
                header = data[pos]
                pos += 1
                count = (header & 0x7F) + 1
                if header & 0x80:
                    value = data[pos:pos + pb]
                    if len(value) < pb:
                        break
                    pos += pb
                    pixels.extend([value] * count)
                else:
                    for _ in range(count):
                        value = data[pos:pos + pb]
                        if len(value) < pb:
                            break
                        pos += pb
                        pixels.append(value)
            pixels = pixels[:n]
        rows = len(pixels) // self.width if self.width else 0
        w = self.width
        return [[self._convert(p) for p in pixels[r * w:(r + 1) * w]] for r in range(rows)]

    def _convert(self, p):
        if self.pixel_bytes == 1:
            if self.mapped:
                return self.palette.get(p[0], (0, 0, 0, 255))
            return (p[0], p[0], p[0], 255)
        if self.pixel_bytes == 2:
            if self.grey:
                return (p[0], p[0], p[0], p[1])
            v = p[0] | p[1] << 8
            return (expand5(v >> 10), expand5(v >> 5), expand5(v), 255)
        if self.pixel_bytes == 3:
            return (p[2], p[1], p[0], 255)
        return (p[2], p[1], p[0], p[3])

    def image_rows(self):
        """Every row top first; rows the file lacks are None."""
        rows = [None] * self.height
        for i, row in enumerate(self.file_rows):
            rows[i if self.top_first else self.height - 1 - i] = row[::-1] if self.right_to_left else row
        return rows

    def uses_five_bits(self):
        return (self.pixel_bytes == 2 and not self.grey) or (
            self.mapped and self.map_entry_size in (15, 16))


def expand5(v):
    v &= 31
    return (v << 3) | (v >> 2)


def read(path):
    with open(path, "rb") as f:
        return Tga(f.read())
