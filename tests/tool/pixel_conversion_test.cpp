// The conversion of every pixel layout a TGA file stores, at every width
// from 0 to 9 (below, at and past the four pixels of a shuffle step, and
// the six it stops short of the row's end), left to right and mirrored,
// with and without the byte shuffles, against a model that takes one pixel
// at a time by the layout's plain rule.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool/tga/tga_pixels.h"

namespace {

struct Layout {
    const char* name;
    uint32_t pixelBytes;
    bool grey16;
    bool alpha;
};

constexpr Layout kLayouts[] = {
    {"8-bit mapped", 1, false, false},        {"8-bit mapped, alpha", 1, false, true},
    {"15-bit", 2, false, false},              {"16-bit, alpha bit", 2, false, true},
    {"grey and alpha", 2, true, true},        {"grey and unused alpha", 2, true, false},
    {"24-bit", 3, false, false},              {"32-bit", 4, false, false},
    {"32-bit, alpha", 4, false, true},
};

// Map entries 3 to 199 are the file's; indices outside them are black and
// counted.
constexpr uint32_t kFirstColor = 3;
constexpr uint32_t kColorCount = 200;

// Five bits to eight: the top bits repeated below them, so that 0 and 31
// reach 0 and 255.
uint8_t expand5(uint32_t v) {
    return static_cast<uint8_t>(v * 8 + v / 4);
}

// One pixel of the file at p, by the plain rule, into out (red, green,
// blue, alpha); true when it indexes no entry of the map.
bool modelPixel(const Layout& l, const uint8_t* palette, const uint8_t* p, uint8_t* out) {
    const uint8_t unusedAlpha = l.alpha ? 0 : 255;
    switch (l.pixelBytes) {
        case 1:
            if (p[0] < kFirstColor || p[0] >= kColorCount) {
                out[0] = out[1] = out[2] = 0;
                out[3] = 255;
                return true;
            }
            out[0] = palette[4 * p[0] + 2];
            out[1] = palette[4 * p[0] + 1];
            out[2] = palette[4 * p[0] + 0];
            out[3] = static_cast<uint8_t>(palette[4 * p[0] + 3] | unusedAlpha);
            return false;
        case 2:
            if (l.grey16) {
                out[0] = out[1] = out[2] = p[0];
                out[3] = static_cast<uint8_t>(p[1] | unusedAlpha);
                return false;
            } else {
                const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
                out[0] = expand5((v >> 10) & 31);
                out[1] = expand5((v >> 5) & 31);
                out[2] = expand5(v & 31);
                out[3] = (v & 0x8000) != 0 ? 255 : unusedAlpha;
                return false;
            }
        case 3:
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = 255;
            return false;
        default:
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = static_cast<uint8_t>(p[3] | unusedAlpha);
            return false;
    }
}

// Bytes of a test pattern that reach every value of a byte over a few rows.
uint8_t patternByte(uint32_t i, uint32_t seed) {
    return static_cast<uint8_t>((i * 151u + seed * 37u + (i >> 3) * 11u) ^ (seed * 7u));
}

// A block of exactly n bytes on the heap, so that a read or write past its
// end is a fault the sanitizer build reports.
std::unique_ptr<uint8_t[]> exactBlock(size_t n) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[n == 0 ? 1 : n]);
}

struct Case {
    const Layout* layout;
    uint32_t width;
    bool mirror;
    bool shuffles;

    std::string name() const {
        return std::string(layout->name) + ", width " + std::to_string(width) +
               (mirror ? ", mirrored" : "") + (shuffles ? ", shuffles" : ", plain path");
    }
};

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Layout& l : kLayouts)
        for (uint32_t width = 0; width <= 9; ++width)
            for (bool mirror : {false, true})
                for (bool shuffles : {true, false}) cases.push_back({&l, width, mirror, shuffles});
    return cases;
}

TEST(PixelConversion, EveryLayoutWidthAndDirectionMatchesThePlainModel) {
    std::vector<uint8_t> palette(256 * 4);
    for (uint32_t i = 0; i < palette.size(); ++i) palette[i] = patternByte(i, 99);

    for (const Case& c : allCases()) {
        SCOPED_TRACE(c.name());
        allowByteShuffles(c.shuffles);
        const Layout& l = *c.layout;
        const size_t inBytes = size_t(c.width) * l.pixelBytes;
        auto in = exactBlock(inBytes);
        for (size_t i = 0; i < inBytes; ++i) in[i] = patternByte(uint32_t(i), c.width + l.pixelBytes);

        std::vector<uint8_t> want(size_t(c.width) * 4);
        uint32_t wantOutside = 0;
        for (uint32_t x = 0; x < c.width; ++x) {
            // The file's pixel x lands at x, or at the other end when the
            // rows are stored right to left.
            const uint32_t at = c.mirror ? c.width - 1 - x : x;
            wantOutside += modelPixel(l, palette.data(), &in[size_t(x) * l.pixelBytes], &want[4 * size_t(at)]);
        }

        PixelConverter converter;
        converter.pixelBytes = l.pixelBytes;
        converter.grey16 = l.grey16;
        converter.alpha = l.alpha;
        converter.mirror = c.mirror;
        converter.palette = palette.data();
        converter.firstColor = kFirstColor;
        converter.colorCount = kColorCount;

        auto rgba = exactBlock(size_t(c.width) * 4);
        const uint32_t outside = converter.convert(in.get(), rgba.get(), c.width);
        EXPECT_EQ(outside, wantOutside);
        EXPECT_EQ(std::vector<uint8_t>(rgba.get(), rgba.get() + size_t(c.width) * 4), want) << "RGBA";

        auto rgb = exactBlock(size_t(c.width) * 3);
        auto scratch = exactBlock(size_t(c.width) * 4);
        EXPECT_EQ(converter.convertRgb(in.get(), rgb.get(), scratch.get(), c.width),
                  l.pixelBytes >= 3 ? 0u : wantOutside);
        std::vector<uint8_t> wantRgb;
        for (uint32_t x = 0; x < c.width; ++x)
            wantRgb.insert(wantRgb.end(), &want[4 * size_t(x)], &want[4 * size_t(x)] + 3);
        EXPECT_EQ(std::vector<uint8_t>(rgb.get(), rgb.get() + size_t(c.width) * 3), wantRgb) << "RGB";
    }
    allowByteShuffles(true);
}

TEST(PixelConversion, APackedRowReadsBackAsTheDepthHoldsIt) {
    // 16 bits keep five bits a channel and alpha as one bit (set from 128);
    // 24 bits drop alpha; 32 bits keep every byte.
    for (int depth : {16, 24, 32}) {
        for (uint32_t width = 0; width <= 9; ++width) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", width " + std::to_string(width));
            std::vector<uint8_t> rgba(size_t(width) * 4);
            for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = patternByte(uint32_t(i), width);
            auto packed = exactBlock(size_t(width) * depth / 8);
            packTgaPixels(rgba.data(), width, depth, packed.get());

            PixelConverter converter;
            converter.pixelBytes = uint32_t(depth / 8);
            converter.alpha = depth != 24;
            std::vector<uint8_t> back(size_t(width) * 4);
            converter.convert(packed.get(), back.data(), width);
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = &rgba[4 * size_t(x)];
                const uint8_t want[4] = {
                    depth == 16 ? expand5(p[0] >> 3) : p[0], depth == 16 ? expand5(p[1] >> 3) : p[1],
                    depth == 16 ? expand5(p[2] >> 3) : p[2],
                    depth == 16 ? uint8_t(p[3] >= 128 ? 255 : 0) : depth == 24 ? uint8_t(255) : p[3]};
                EXPECT_EQ(std::vector<uint8_t>(&back[4 * size_t(x)], &back[4 * size_t(x)] + 4),
                          std::vector<uint8_t>(want, want + 4))
                    << "pixel " << x;
            }
        }
    }
}

TEST(PixelConversion, PremultipliedColourIsDividedByItsAlpha) {
    struct Pixel {
        uint8_t in[4];
        uint8_t want[4];
    };
    const Pixel pixels[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},            // no coverage: no colour
        {{10, 20, 30, 0}, {0, 0, 0, 0}},         // colour without coverage is dropped
        {{128, 64, 0, 128}, {255, 128, 0, 128}},
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{200, 1, 100, 100}, {255, 3, 255, 100}},  // past full colour: held at 255
    };
    for (const Pixel& p : pixels) {
        uint8_t px[4] = {p.in[0], p.in[1], p.in[2], p.in[3]};
        unpremultiplyPixels(px, 1);
        EXPECT_EQ(std::vector<uint8_t>(px, px + 4), std::vector<uint8_t>(p.want, p.want + 4))
            << int(p.in[0]) << "," << int(p.in[1]) << "," << int(p.in[2]) << "," << int(p.in[3]);
    }
}

}  // namespace
