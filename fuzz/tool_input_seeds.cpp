// Seeds of the tool_input target: small files of every format the tool
// reads besides TGA, made by the tool's own writers (PNG, JPEG, BMP and the
// Netpbm maps), by giflib for GIF, and here by hand for the layouts no
// writer of ours makes (palette and bit-field BMP, 16-bit PGM, P4).

#include <gif_lib.h>

#include <climits>
#include <cstring>

#include "fuzz/seeds.h"
#include "tool/formats/image_writer.h"
#include "tool/formats/little_endian.h"

namespace fuzz {

namespace {

// A small picture with edges, gradients and every alpha step the formats
// distinguish.
std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t((x ^ y) * 16);
            p[3] = uint8_t(x < w / 2 ? 255 : y * 80);
        }
    return rgba;
}

SeedBytes written(ImageFormat format, int channels, uint32_t w, uint32_t h, int level = 6) {
    const std::vector<uint8_t> rgba = picture(w, h);
    ImageShape shape;
    shape.width = w;
    shape.height = h;
    shape.channels = channels;
    WriteOptions options;
    options.pngLevel = level;
    options.jpegQuality = 50;
    SeedBytes out;
    std::string error;
    auto writer = openImageWriter(&out, format, shape, options, &error);
    if (!writer) return {};
    for (uint32_t y = 0; y < h; ++y) writer->writeRow(&rgba[size_t(y) * w * 4], &error);
    writer->finish(&error);
    return out;
}

int appendGif(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<SeedBytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Where a GIF's first frame sits on its logical screen.
struct GifLayout {
    int screenW, screenH, left, top, width, height;
    bool interlaced;
};

// A GIF of that layout, with a transparent index.
SeedBytes gif(const GifLayout& at) {
    SeedBytes out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, appendGif, &err);
    if (g == nullptr) return {};
    ColorMapObject* map = GifMakeMapObject(16, nullptr);
    for (int i = 0; i < 16; ++i)
        map->Colors[i] = GifColorType{GifByteType(i * 16), GifByteType(255 - i * 16), GifByteType(i * 5)};
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, at.screenW, at.screenH, 4, 0, map);
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = 3;
    GifByteType ext[4];
    const size_t extSize = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(extSize), ext);
    EGifPutImageDesc(g, at.left, at.top, at.width, at.height, at.interlaced, nullptr);
    std::vector<GifPixelType> line(size_t(at.width));
    for (int y = 0; y < at.height; ++y) {
        for (int x = 0; x < at.width; ++x) line[size_t(x)] = GifPixelType((x + y) % 16);
        EGifPutLine(g, line.data(), at.width);
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return out;
}

// Screens at the edges of what sizes hold: a byte size that wraps a
// 32-bit size_t (32768 x 32769 x 4 is 128 KiB past 4 GiB), a small frame
// deep inside a 32768-square screen, the widest and tallest screens, one at
// the fuzz build's size limit with its frame in the far corner, and screens
// that the frame does not fit.
const GifLayout kGifScreens[] = {
    {12, 10, 1, 2, 10, 7, false},
    {12, 10, 1, 2, 10, 7, true},
    {32768, 32769, 0, 0, 1, 1, false},
    {32768, 32768, 100, 30000, 3, 2, false},
    {32768, 32768, 32765, 32766, 3, 2, true},
    {65535, 1, 65532, 0, 3, 1, false},
    {1, 65535, 0, 65533, 1, 2, true},
    {1024, 1024, 1021, 1022, 3, 2, false},
    {1025, 1024, 0, 0, 2, 2, false},
    {8, 8, 6, 6, 4, 4, false},
    {0, 0, 0, 0, 2, 2, false},
};

// An uncompressed BMP with a 40-byte header: bits 1, 4 or 8 with a palette,
// or 16 with bit-field masks 5-6-5, its rows bottom first (top first for a
// negative height). Its header declares w x h; kept bytes of rows follow
// (all of them when negative).
SeedBytes bmp(uint16_t bits, int32_t w, int32_t h, int64_t kept = -1) {
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    const uint32_t masks = bits == 16 ? 12 : 0;
    const uint64_t stride = (uint64_t(uint32_t(w)) * bits + 31) / 32 * 4;
    const uint64_t rows = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);
    const uint32_t offset = 14 + 40 + masks + entries * 4;
    SeedBytes out(offset + size_t(kept >= 0 ? uint64_t(kept) : stride * rows), 0);
    uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    putLe32(p + 2, uint32_t(out.size()));
    putLe32(p + 10, offset);
    putLe32(p + 14, 40);
    putLe32(p + 18, uint32_t(w));
    putLe32(p + 22, uint32_t(h));
    putLe16(p + 26, 1);
    putLe16(p + 28, bits);
    putLe32(p + 30, bits == 16 ? 3 : 0);
    if (bits == 16) {
        putLe32(p + 54, 0xf800);
        putLe32(p + 58, 0x07e0);
        putLe32(p + 62, 0x001f);
    }
    for (uint32_t i = 0; i < entries; ++i) {
        p[54 + i * 4] = uint8_t(i * 37);
        p[55 + i * 4] = uint8_t(255 - i);
        p[56 + i * 4] = uint8_t(i * 3);
    }
    for (uint32_t i = offset; i < out.size(); ++i) p[i] = uint8_t(i * 29);
    return out;
}

// Sizes a BMP header can declare past what its file or a size_t holds:
// rows whose bytes times their count pass 64 bits, a height of INT32_MIN
// (top first, and no positive twin), one row of 2^28 pixels, top-first
// pictures at the fuzz build's size limit and one past it, and none of
// those with the rows to back them.
struct BmpScreen {
    uint16_t bits;
    int32_t width, height;
    int64_t kept;
};
const BmpScreen kBmpScreens[] = {
    {1, 9, 3, -1},
    {4, 5, 3, -1},
    {8, 4, 2, -1},
    {16, 3, 3, -1},
    {16, 3, -3, -1},
    {8, 1024, -1024, 64},
    {8, 1025, -1024, 64},
    {32, INT32_MAX, INT32_MAX, 64},
    {24, 30000, INT32_MIN, 64},
    {1, 1 << 28, 1, 64},
    {24, 32768, 32769, 64},
    {8, 0, 5, 16},
    {8, 5, 0, 16},
};

SeedBytes netpbm(const char* header, size_t pixelBytes) {
    SeedBytes out(header, header + std::strlen(header));
    for (size_t i = 0; i < pixelBytes; ++i) out.push_back(uint8_t(i * 53));
    return out;
}

}  // namespace

std::vector<SeedBytes> toolInputSeeds() {
    std::vector<SeedBytes> out;
    for (int channels = 1; channels <= 4; ++channels) {
        out.push_back(written(ImageFormat::png, channels, 9, 7));
        out.push_back(written(ImageFormat::pam, channels, 5, 4));
    }
    out.push_back(written(ImageFormat::png, 4, 3, 2, 0));
    out.push_back(written(ImageFormat::jpeg, 1, 16, 8));
    out.push_back(written(ImageFormat::jpeg, 3, 17, 9));
    out.push_back(written(ImageFormat::bmp, 3, 5, 3));
    out.push_back(written(ImageFormat::bmp, 4, 5, 3));
    out.push_back(written(ImageFormat::ppm, 3, 6, 2));
    out.push_back(written(ImageFormat::pgm, 1, 6, 2));
    for (const GifLayout& layout : kGifScreens) out.push_back(gif(layout));
    for (const BmpScreen& b : kBmpScreens) out.push_back(bmp(b.bits, b.width, b.height, b.kept));
    out.push_back(netpbm("P5\n# sixteen bits\n4 3\n65535\n", 4 * 3 * 2));
    out.push_back(netpbm("P4\n11 2\n", 2 * 2));
    out.push_back(netpbm("P6 2 2 1000\n", 2 * 2 * 3 * 2));
    std::vector<SeedBytes> kept;
    for (SeedBytes& s : out)
        if (!s.empty()) kept.push_back(std::move(s));
    return kept;
}

}  // namespace fuzz
