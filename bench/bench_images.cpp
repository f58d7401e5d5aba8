/*
 * Makes test images row by row from integer hashes and waves, so that equal arguments give equal
 * pixels. The constructor derives the row length, the palette and, for Photo24, two tables of
 * smooth terms; after that row() picks the painter for the kind and changes nothing in the object.
 * The painters seed their random numbers from the row or tile position alone, so rows can be made
 * in any order and repeated. The caller provides rowBytes() bytes for a row and keeps y below the
 * height.
 */
#include "bench/bench_images.h"

#include <cstring>

namespace {

// Scrambles the bits with xor-shifts and multiplications by odd numbers. Each step can be undone,
// so different inputs never give the same result.
uint32_t mix(uint32_t v) {
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    v *= 0x297A2D39u;
    v ^= v >> 15;
    return v;
}

// A counter pushed through mix: any seed gives a usable stream at once.
struct Stream {
    uint32_t state;
    explicit Stream(uint32_t seed) : state(mix(seed ^ 0xA5A5F00Du)) {}
    uint32_t next() {
        // The step is odd, so the state runs through all 2^32 values before it repeats.
        state += 0x9E3779B9u;
        return mix(state);
    }
};

// A sine-like integer wave of the given period and amplitude, made of
// parabolic halves, so that the images do not depend on the C library's sin.
int32_t wave(int64_t t, int64_t period, int64_t amplitude) {
    const int64_t half = period / 2;
    // The second remainder brings a negative t into 0 to period - 1 as well.
    const int64_t u = ((t % period) + period) % period;
    // With period 700 and amplitude 28, half is 350 and u = 175 gives 4 * 28 * 175 * 175 / 122500
    // = 28, the crest. Both arcs are zero where they meet, at u = half. The period must be at
    // least 2, or half * half would be a zero divisor.
    if (u < half) return static_cast<int32_t>(4 * amplitude * u * (half - u) / (half * half));
    const int64_t w = u - half;
    return static_cast<int32_t>(-4 * amplitude * w * (period - half - w) / (half * half));
}

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// memcpy allows an unaligned p and keeps the machine's own byte order.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

const std::vector<ImageKindInfo>& imageKinds() {
    // Built once and never changed, so pointers to its entries, such as findImageKind returns,
    // stay valid while the program runs.
    static const std::vector<ImageKindInfo> kinds = {
        {ImageKind::Photo24, "photo24", 24, "photo-like: smooth gradients with noise, few runs"},
        {ImageKind::Sprite32, "sprite32", 32, "run-heavy: flat tiles, borders, stripes, 4x4 sprite blocks"},
        {ImageKind::Mapped8, "mapped8", 8, "colour-mapped: runs of 2-61 pixels between short literal stretches"},
        {ImageKind::HiColor16, "hicolor16", 16, "16-bit 5-5-5: coarse gradients dithered by one bit, very short runs"},
    };
    return kinds;
}

const ImageKindInfo* findImageKind(const char* name) {
    for (const ImageKindInfo& k : imageKinds())
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

ImageGenerator::ImageGenerator(ImageKind kind, uint32_t width, uint32_t height)
    : kind_(kind), width_(width), height_(height), palette_{} {
    uint32_t bytes = 1;
    for (const ImageKindInfo& k : imageKinds())
        if (k.kind == kind) bytes = static_cast<uint32_t>(k.bitsPerPixel) / 8;
    // Rows are packed without padding: 640 pixels of 24 bits take 1920 bytes.
    rowBytes_ = width * bytes;

    if (kind == ImageKind::Photo24) {
        const int64_t w = width > 0 ? width : 1;
        const int64_t h = height > 0 ? height : 1;
        // Separate column and row terms need waves for width + height positions instead of width *
        // height, and leave photoRow with additions only.
        columnTerm_.resize(static_cast<size_t>(width) * 3);
        rowTerm_.resize(static_cast<size_t>(height) * 3);
        static const int32_t base[3] = {40, 70, 100};
        static const int32_t slopeX[3] = {120, 60, -50};
        static const int32_t slopeY[3] = {-30, 90, 70};
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                columnTerm_[3 * x + c] = static_cast<int16_t>(
                    base[c] + slopeX[c] * static_cast<int64_t>(x) / w +
                    wave(x + 97 * c, 700 + 310 * c, 28) + wave(x, 173 + 41 * c, 6));
        for (uint32_t y = 0; y < height; ++y)
            for (int c = 0; c < 3; ++c)
                rowTerm_[3 * y + c] = static_cast<int16_t>(
                    slopeY[c] * static_cast<int64_t>(y) / h + wave(y + 211 * c, 900 + 170 * c, 24));
    }

    // The seed is fixed, so every generator has the same palette, whatever its kind or size.
    Stream colours(0x5EED0008u);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t r = colours.next();
        palette_[4 * i] = static_cast<uint8_t>(r);
        palette_[4 * i + 1] = static_cast<uint8_t>(r >> 8);
        palette_[4 * i + 2] = static_cast<uint8_t>(r >> 16);
        palette_[4 * i + 3] = 0;
    }
}

void ImageGenerator::row(uint32_t y, uint8_t* out) const {
    switch (kind_) {
        case ImageKind::Photo24: photoRow(y, out); return;
        case ImageKind::Sprite32: spriteRow(y, out); return;
        case ImageKind::Mapped8: mappedRow(y, out); return;
        case ImageKind::HiColor16: hiColorRow(y, out); return;
    }
}

void ImageGenerator::photoRow(uint32_t y, uint8_t* out) const {
    Stream noise(y * 3 + 1);
    const int16_t* byRow = &rowTerm_[3 * static_cast<size_t>(y)];
    for (uint32_t x = 0; x < width_; ++x) {
        const uint32_t r = noise.next();
        const int16_t* byColumn = &columnTerm_[3 * static_cast<size_t>(x)];
        for (int c = 0; c < 3; ++c) {
            // Channel c takes four bits of the shared draw, starting at bit 5 * c, which gives
            // noise from -8 to 7.
            const int32_t n = static_cast<int32_t>((r >> (5 * c)) & 15) - 8;
            // The sum can leave 0 to 255 at either end; without the clamp it would wrap round to a
            // far colour.
            out[3 * x + c] = clampByte(byColumn[c] + byRow[c] + n);
        }
    }
}

void ImageGenerator::spriteRow(uint32_t y, uint8_t* out) const {
    constexpr uint32_t tile = 64;
    const uint32_t ty = y / tile;
    const uint32_t ly = y % tile;
    for (uint32_t x0 = 0; x0 < width_; x0 += tile) {
        const uint32_t tx = x0 / tile;
        // The hash depends on the tile's position alone, so all 64 rows of a tile agree on its
        // style and colours without stored state.
        const uint32_t h = mix(tx * 0x9E3779B1u ^ ty * 0x85EBCA77u ^ 0x0BADF00Du);
        const uint32_t fill = mix(h) | 0xFF000000u;
        const uint32_t border = mix(h + 1) | 0xFF000000u;
        // The last tile is cut at the image's edge: with a width of 100 the second one covers x =
        // 64 to 99.
        const uint32_t end = x0 + tile < width_ ? x0 + tile : width_;
        for (uint32_t x = x0; x < end; ++x) {
            const uint32_t lx = x - x0;
            uint32_t v;
            switch (h % 4) {
                case 0:  // transparent background
                    v = 0;
                    break;
                case 1:  // flat panel with a two-pixel frame
                    v = (lx < 2 || lx >= tile - 2 || ly < 2 || ly >= tile - 2) ? border : fill;
                    break;
                case 2:  // vertical stripes eight pixels wide
                    // At lx = 20 the stripe number is 2, which adds 0x202020 to the fill.
                    v = fill + (lx / 8) * 0x00101010u;
                    break;
                default: {  // a sprite of 4 x 4 blocks in four colours
                    // Pixels with equal lx / 4 and ly / 4 share a colour: lx 8 to 11 with ly 4 to
                    // 7 all use 2 * 73 + 151 = 297.
                    const uint32_t pick = mix(h ^ ((lx / 4) * 73 + (ly / 4) * 151)) & 3;
                    v = pick == 0 ? 0 : pick == 1 ? fill : pick == 2 ? border : 0xFF202020u;
                    break;
                }
            }
            put32(out + 4 * x, v);
        }
    }
}

void ImageGenerator::mappedRow(uint32_t y, uint8_t* out) const {
    Stream s(y * 7 + 3);
    uint32_t x = 0;
    while (x < width_) {
        const uint32_t r = s.next();
        uint32_t n;
        // One draw decides kind and length. About one stretch in five is literal, with a further
        // draw for each pixel; the others repeat one value. When r >> 8 is 125, a run gets 2 + 125
        // % 60 = 7 pixels.
        if (r % 5 == 0) {
            n = 1 + (r >> 8) % 16;
            if (n > width_ - x) n = width_ - x;
            for (uint32_t i = 0; i < n; ++i) out[x + i] = static_cast<uint8_t>(s.next());
        } else {
            n = 2 + (r >> 8) % 60;
            // Clipping keeps the write inside the row and may cut the last run to a single pixel.
            if (n > width_ - x) n = width_ - x;
            std::memset(out + x, static_cast<int>((r >> 16) & 0xFF), n);
        }
        x += n;
    }
}

void ImageGenerator::hiColorRow(uint32_t y, uint8_t* out) const {
    Stream s(y * 11 + 5);
    const uint32_t w = width_ > 0 ? width_ : 1;
    const uint32_t h = height_ > 0 ? height_ : 1;
    // Green is constant along a row: at height 480, row 240 gives 240 * 32 / 480 = 16.
    const uint32_t g5 = (y * 32 / h) & 31;
    uint32_t bits = 0;
    for (uint32_t x = 0; x < width_; ++x) {
        // One draw supplies the dither bits of 32 pixels.
        if (x % 32 == 0) bits = s.next();
        const uint32_t r5 = (x * 32 / w) & 31;
        // Blue rises one step for every 64 of x + y, and the dither bit may add one: x + y = 130
        // gives 2 or 3. The mask wraps 32 back to 0.
        const uint32_t b5 = (((x + y) >> 6) + ((bits >> (x % 32)) & 1)) & 31;
        const uint16_t v = static_cast<uint16_t>(b5 | (g5 << 5) | (r5 << 10));
        std::memcpy(out + 2 * x, &v, 2);
    }
}
