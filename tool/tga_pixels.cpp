#include "tool/tga_pixels.h"

#include <algorithm>
#include <cstring>

#include "host/host_records.h"
#include "tool/formats/format_writers.h"
#include "kernel/kernel.h"

namespace {

// One loop a layout, the direction fixed for the loop, so that the compiler
// keeps the common rows (24 and 32 bits, left to right) free of branches.
template <bool Mirror, typename Pixel>
void eachPixel(const uint8_t* in, uint8_t* row, uint32_t width, uint32_t pixelBytes, Pixel pixel) {
    for (uint32_t x = 0; x < width; ++x, in += pixelBytes)
        pixel(in, row + 4 * size_t(Mirror ? width - 1 - x : x));
}

template <typename Pixel>
void eachPixel(bool mirror, const uint8_t* in, uint8_t* row, uint32_t width, uint32_t pixelBytes,
               Pixel pixel) {
    if (mirror)
        eachPixel<true>(in, row, width, pixelBytes, pixel);
    else
        eachPixel<false>(in, row, width, pixelBytes, pixel);
}

}  // namespace

uint32_t PixelConverter::convert(const uint8_t* in, uint8_t* row, uint32_t width) const {
    uint32_t outside = 0;
    const uint8_t opaque = alpha ? 0 : 255;  // or-ed into the alpha the file holds
    switch (pixelBytes) {
        case 1:
            eachPixel(mirror, in, row, width, 1, [&](const uint8_t* p, uint8_t* out) {
                if (*p < firstColor || *p >= colorCount) {
                    out[0] = out[1] = out[2] = 0;
                    out[3] = 255;
                    ++outside;
                    return;
                }
                const uint8_t* e = palette + 4 * *p;
                out[0] = e[2];
                out[1] = e[1];
                out[2] = e[0];
                out[3] = e[3] | opaque;
            });
            break;
        case 2:
            if (grey16) {
                eachPixel(mirror, in, row, width, 2, [&](const uint8_t* p, uint8_t* out) {
                    out[0] = out[1] = out[2] = p[0];
                    out[3] = p[1] | opaque;
                });
                break;
            }
            eachPixel(mirror, in, row, width, 2, [&](const uint8_t* p, uint8_t* out) {
                const uint32_t v = get16le(p);
                out[0] = expand5((v >> 10) & 31);
                out[1] = expand5((v >> 5) & 31);
                out[2] = expand5(v & 31);
                out[3] = (v & 0x8000) ? 255 : opaque;
            });
            break;
        case 3: {
            // A word a pixel: the byte past the row's last pixel may not be
            // readable, so that one goes byte by byte.
            auto byBytes = [](const uint8_t* p, uint8_t* out) {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = 255;
            };
            auto byWord = [](const uint8_t* p, uint8_t* out) {
                uint32_t v;
                std::memcpy(&v, p, 4);  // blue, green, red, next pixel's blue
                v = (__builtin_bswap32(v) >> 8) | 0xFF000000u;
                std::memcpy(out, &v, 4);
            };
            if (width == 0) break;
            if (mirror)
                eachPixel<true>(in, row + 4, width - 1, 3, byWord);
            else
                eachPixel<false>(in, row, width - 1, 3, byWord);
            byBytes(in + 3 * size_t(width - 1), row + 4 * size_t(mirror ? 0 : width - 1));
            break;
        }
        default:
            eachPixel(mirror, in, row, width, 4, [&](const uint8_t* p, uint8_t* out) {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = p[3] | opaque;
            });
            break;
    }
    return outside;
}

namespace {

template <bool Mirror>
void swapToRgb(const uint8_t* in, uint8_t* rgb, uint32_t width, uint32_t pixelBytes) {
    for (uint32_t x = 0; x < width; ++x, in += pixelBytes) {
        uint8_t* out = rgb + 3 * size_t(Mirror ? width - 1 - x : x);
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

// Left to right, a word a pixel: each word's fourth byte is overwritten by
// the next pixel, and the last pixel, which may have no readable byte after
// it nor room after it, goes byte by byte.
void swapToRgbByWords(const uint8_t* in, uint8_t* rgb, uint32_t width, uint32_t pixelBytes) {
    if (width == 0) return;
    for (uint32_t x = 0; x + 1 < width; ++x, in += pixelBytes) {
        uint32_t v;
        std::memcpy(&v, in, 4);  // blue, green, red, a fourth byte
        v = __builtin_bswap32(v) >> 8;
        std::memcpy(rgb + 3 * size_t(x), &v, 4);
    }
    swapToRgb<false>(in, rgb + 3 * size_t(width - 1), 1, pixelBytes);
}

}  // namespace

uint32_t PixelConverter::convertRgb(const uint8_t* in, uint8_t* rgb, uint8_t* scratch,
                                    uint32_t width) const {
    // Blue, green, red in the file, with or without a fourth byte: alpha
    // plays no part in the colour left.
    if (pixelBytes >= 3) {
        if (mirror)
            swapToRgb<true>(in, rgb, width, pixelBytes);
        else
            swapToRgbByWords(in, rgb, width, pixelBytes);
        return 0;
    }
    const uint32_t outside = convert(in, scratch, width);
    packRow(scratch, width, 3, rgb);
    return outside;
}

void unpremultiplyPixels(uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = rgba + 4 * i;
        const uint32_t a = p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255u + a / 2) / a));
    }
}

PixelConverter converterFor(const TgaFacts& facts, bool alpha, bool storedOrder) {
    PixelConverter c;
    c.pixelBytes = facts.pixelBytes();
    c.grey16 = facts.grey() && facts.pixelDepth == 16;
    c.alpha = alpha;
    c.mirror = facts.rightToLeft() && !storedOrder;
    c.firstColor = facts.mapped() ? facts.colorMapFirst : 0;
    return c;
}

void PixelConverter::takePalette(const uint8_t* bitmap) {
    palette = kernelBitmapPalette(bitmap);
    colorCount = std::min<uint32_t>(get32le(bitmap + BitmapDescriptor::colorCount), 256);
}
