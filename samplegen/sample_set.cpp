/*
 * Builds TGA files in memory together with the values a reader can be held to: unpacked pixel
 * rows, palette, colour count and origin. Each table entry passes through makeSample, which paints
 * the pixels in file order, packs them if the type is run-length, and joins header, identification
 * field, colour map and pixels. Pixel values depend only on position, picture size and palette
 * settings, so repeated calls give the same bytes. The palette is filled while the map is encoded,
 * so it holds the colours after any loss to 5 bits.
 */
#include "samplegen/sample_set.h"

#include <cstring>

#include "host/host_records.h"
#include "tga/tga_header.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture in display coordinates (y from the top) with flat areas, a
// gradient and a little noise, so that files have both runs and raw stretches.
struct Rgba {
    uint8_t r, g, b, a;
};

// The tests run in order, so the red band also covers the gradient's columns. At 40 by 30, rows 0
// to 6 are red (30 / 4 = 7), and below them columns 0 to 12 hold the gradient. The width and
// height must not be zero.
Rgba picture(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // A hash of the coordinates with unsigned wrap-around; there is no generator state, so the
    // order in which pixels are asked for does not matter.
    uint32_t noise = (x * 73856093u) ^ (y * 19349663u);
    noise = (noise ^ (noise >> 13)) * 0x5bd1e995u;
    if (y < h / 4) return {200, 40, 40, 255};                       // flat red band
    if (x < w / 3) return {uint8_t(x * 255 / w), uint8_t(y * 255 / h), 128, 255};  // gradient
    if (((x / 4) + (y / 4)) % 2 == 0) return {30, 160, 60, 128};    // half-transparent squares
    return {uint8_t(noise >> 24), uint8_t(noise >> 16), uint8_t(noise >> 8), 255};
}

// Gives an index relative to the map's first entry. The top third is a constant 1, so colors must
// be at least 2 for every result to lie inside the map; zero would divide by zero. For x 12, y 8
// in a 24 by 16 picture with 10 colours: 3 + 2 + 2 = 7.
uint8_t paletteIndex(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t colors) {
    if (y < h / 3) return 1;
    return static_cast<uint8_t>(((x * 7) / w + (y * 5) / h + (x / 6)) % colors);
}

// Keeps the top 5 bits of each channel, with blue lowest, and turns alpha into bit 15. The red
// band's {200, 40, 40, 255} gives 25, 5, 5 and a set top bit: 0xE4A5.
uint16_t pack555(Rgba c) {
    return static_cast<uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3) |
                                 (c.a >= 128 ? 0x8000 : 0));
}

// Channels go out blue first, and the 16-bit word low byte first. Another depth appends nothing,
// which would leave the rows short.
void putPixel(Bytes& out, Rgba c, uint32_t depth) {
    switch (depth) {
        case 16: {
            const uint16_t v = pack555(c);
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
            break;
        }
        case 24: out.insert(out.end(), {c.b, c.g, c.r}); break;
        case 32: out.insert(out.end(), {c.b, c.g, c.r, c.a}); break;
        default: break;
    }
}

}  // namespace

// Takes the pixels as one stream with no notion of rows, so a packet may cross a row end. pb must
// not be zero; bytes short of a whole pixel at the end are dropped.
Bytes packetStream(const Bytes& pixels, uint32_t pb) {
    Bytes out;
    const uint32_t n = static_cast<uint32_t>(pixels.size() / pb);
    auto same = [&](uint32_t i, uint32_t j) {
        return std::memcmp(&pixels[i * pb], &pixels[j * pb], pb) == 0;
    };
    uint32_t i = 0;
    while (i < n) {
        uint32_t run = 1;
        while (i + run < n && run < TGA_PACKET_MAX_PIXELS && same(i, i + run)) ++run;
        if (run >= 2) {
            // The low bits hold the count less one, and a single pixel value follows however long
            // the run is.
            out.push_back(static_cast<uint8_t>(TGA_PACKET_RUN | (run - 1)));
            out.insert(out.end(), pixels.begin() + i * pb, pixels.begin() + (i + 1) * pb);
            i += run;
            continue;
        }
        // A raw packet stops before a pixel that equals its successor, so that the next pass can
        // open a run there. For A B C C C it takes A and B (header 1), then the run of three C
        // follows with count bits 2. The last pixel has no successor and is taken raw.
        uint32_t raw = 1;
        while (i + raw < n && raw < TGA_PACKET_MAX_PIXELS && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
        out.push_back(static_cast<uint8_t>(raw - 1));
        out.insert(out.end(), pixels.begin() + i * pb, pixels.begin() + (i + raw) * pb);
        i += raw;
    }
    return out;
}

namespace {

struct Recipe {
    const char* name;
    const char* description;
    uint8_t imageType;
    uint32_t width, height;
    uint8_t depth;
    uint8_t descriptor;
    uint8_t mapEntrySize;  // 0: no colour map
    // Index that the first stored map entry stands for; pixel values are shifted up by it.
    uint16_t mapFirst;
    uint16_t mapLength;
    const char* idField;
};

// Colour-mapped and grey entries need depth 8, because their rows get one byte per pixel. A mapped
// entry also needs a mapLength of at least 2 and mapFirst + mapLength of at most 256, so that its
// indices fit a byte.
const Recipe kRecipes[] = {
    {"colormapped-map24.tga", "8-bit indices, 24-bit colour map, bottom-left", TGA_TYPE_COLOR_MAPPED, 40, 30, 8, 0x00, 24, 0, 16, ""},
    {"colormapped-map16-topleft.tga", "8-bit indices, 16-bit colour map, top-left", TGA_TYPE_COLOR_MAPPED, 33, 21, 8, 0x20, 16, 0, 12, ""},
    {"colormapped-map15-first2.tga", "8-bit indices, 15-bit colour map starting at index 2", TGA_TYPE_COLOR_MAPPED, 24, 16, 8, 0x00, 15, 2, 10, ""},
    {"colormapped-map32-rle.tga", "run-length 8-bit indices, 32-bit colour map", TGA_TYPE_RLE_COLOR_MAPPED, 64, 48, 8, 0x00, 32, 0, 20, ""},
    {"truecolor16.tga", "16-bit 5-5-5 true colour", TGA_TYPE_TRUE_COLOR, 31, 17, 16, 0x00, 0, 0, 0, ""},
    {"truecolor24.tga", "24-bit true colour, bottom-left", TGA_TYPE_TRUE_COLOR, 40, 30, 24, 0x00, 0, 0, 0, ""},
    {"truecolor24-topleft-id.tga", "24-bit true colour, top-left, with an identification field", TGA_TYPE_TRUE_COLOR, 29, 19, 24, 0x20, 0, 0, 0, "made by tgafilter samples"},
    {"truecolor32-alpha.tga", "32-bit true colour with alpha", TGA_TYPE_TRUE_COLOR, 36, 24, 32, 0x08, 0, 0, 0, ""},
    {"truecolor16-rle.tga", "run-length 16-bit true colour", TGA_TYPE_RLE_TRUE_COLOR, 45, 27, 16, 0x00, 0, 0, 0, ""},
    {"truecolor24-rle.tga", "run-length 24-bit true colour, packets across rows and buffer ends", TGA_TYPE_RLE_TRUE_COLOR, 96, 64, 24, 0x00, 0, 0, 0, ""},
    {"truecolor32-rle-topleft.tga", "run-length 32-bit true colour with alpha, top-left", TGA_TYPE_RLE_TRUE_COLOR, 64, 40, 32, 0x28, 0, 0, 0, ""},
    {"grey8.tga", "8-bit grey", TGA_TYPE_GREY, 40, 30, 8, 0x00, 0, 0, 0, ""},
    {"grey8-rle-topleft.tga", "run-length 8-bit grey, top-left", TGA_TYPE_RLE_GREY, 50, 20, 8, 0x20, 0, 0, 0, ""},
};

// Returns the map as stored in the file and fills the matching four-byte palette entries, blue
// first. The palette must already have room for mapFirst + mapLength entries.
Bytes colorMapBytes(const Recipe& s, Bytes* palette) {
    Bytes map;
    for (uint32_t k = 0; k < s.mapLength; ++k) {
        // The casts wrap on purpose of range: at k = 9 blue is 261, kept as 5.
        const Rgba c{uint8_t(40 + k * 13), uint8_t(250 - k * 11), uint8_t(k * 29), uint8_t(255 - k)};
        uint8_t* entry = palette->data() + 4 * (s.mapFirst + k);
        switch (s.mapEntrySize) {
            case 15:
            case 16: {
                const uint16_t v = pack555(c);
                map.push_back(static_cast<uint8_t>(v));
                map.push_back(static_cast<uint8_t>(v >> 8));
                // The palette takes the 5-bit value shifted back up, not the original colour: a
                // green of 250 becomes 31, then 248. The fourth byte stays zero here and for
                // 24-bit entries.
                entry[0] = uint8_t((v & 0x1F) << 3);
                entry[1] = uint8_t(((v >> 5) & 0x1F) << 3);
                entry[2] = uint8_t(((v >> 10) & 0x1F) << 3);
                break;
            }
            case 24:
                map.insert(map.end(), {c.b, c.g, c.r});
                entry[0] = c.b, entry[1] = c.g, entry[2] = c.r;
                break;
            case 32:
                map.insert(map.end(), {c.b, c.g, c.r, c.a});
                entry[0] = c.b, entry[1] = c.g, entry[2] = c.r, entry[3] = c.a;
                break;
            default: break;
        }
    }
    return map;
}

Sample makeSample(const Recipe& s) {
    Sample out;
    out.name = s.name;
    out.description = s.description;
    out.width = s.width;
    out.height = s.height;
    out.pixelBytes = bytesPerPixelOf(s.depth);
    out.origin = (s.descriptor & TGA_DESCRIPTOR_TOP_TO_BOTTOM) ? ORIGIN_TOP_LEFT : ORIGIN_BOTTOM_LEFT;
    // Sized and zeroed before the map is encoded, since colorMapBytes writes through a raw
    // pointer. Entries below mapFirst stay zero.
    out.palette.assign(TGA_COLOR_MAP_LIMIT, 0);
    out.hasPalette = false;
    out.colorCount = 0;

    const bool mapped = isColorMappedType(s.imageType);
    const bool grey = isGreyType(s.imageType);
    Bytes map;
    if (mapped) {
        map = colorMapBytes(s, &out.palette);
        // Counts the unused entries below mapFirst too: a map of 10 starting at 2 gives 12.
        out.colorCount = s.mapFirst + s.mapLength;
        out.hasPalette = true;
    }
    if (grey) {
        for (uint32_t i = 0; i < TGA_PALETTE_ENTRIES; ++i) out.palette[4 * i] = out.palette[4 * i + 1] = out.palette[4 * i + 2] = uint8_t(i);
        out.colorCount = TGA_PALETTE_ENTRIES;
        out.hasPalette = s.depth <= TGA_MAPPED_PIXEL_DEPTH;
    }

    // Rows in file order: a bottom-left file stores the bottom row first.
    for (uint32_t fileRow = 0; fileRow < s.height; ++fileRow) {
        // With height 30 and a bottom-left origin, file row 0 is display row 29.
        const uint32_t y = out.origin == ORIGIN_TOP_LEFT ? fileRow : s.height - 1 - fileRow;
        for (uint32_t x = 0; x < s.width; ++x) {
            const Rgba c = picture(x, y, s.width, s.height);
            if (mapped)
                out.rows.push_back(uint8_t(s.mapFirst + paletteIndex(x, y, s.width, s.height, s.mapLength)));
            else if (grey)
                out.rows.push_back(uint8_t((c.r * 3 + c.g * 6 + c.b) / 10));
            else
                putPixel(out.rows, c, s.depth);
        }
    }

    TgaHeader h{};
    // The length excludes the terminating zero, and the same value bounds the copy below, so
    // header and field agree.
    h.idLength = static_cast<uint8_t>(std::strlen(s.idField));
    h.colorMapType = mapped ? 1 : 0;
    h.imageType = s.imageType;
    h.colorMapFirst = mapped ? s.mapFirst : 0;
    h.colorMapLength = mapped ? s.mapLength : 0;
    h.colorMapEntrySize = mapped ? s.mapEntrySize : 0;
    h.width = static_cast<uint16_t>(s.width);
    h.height = static_cast<uint16_t>(s.height);
    h.pixelDepth = s.depth;
    h.imageDescriptor = s.descriptor;

    out.file.resize(TGA_HEADER_SIZE);
    serializeTgaHeader(h, out.file.data());
    out.file.insert(out.file.end(), s.idField, s.idField + h.idLength);
    out.file.insert(out.file.end(), map.begin(), map.end());
    // out.rows stays unpacked, so a run-length sample carries both its packets and the pixels they
    // decode to.
    const Bytes pixels = isRunLengthType(s.imageType) ? packetStream(out.rows, out.pixelBytes) : out.rows;
    out.file.insert(out.file.end(), pixels.begin(), pixels.end());
    return out;
}

}  // namespace

std::vector<Sample> makeSampleSet() {
    std::vector<Sample> set;
    for (const Recipe& s : kRecipes) set.push_back(makeSample(s));
    return set;
}
