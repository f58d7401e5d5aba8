#include "tool/tga/tga_pixels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/host_records.h"
#include "tool/formats/format_writers.h"
#include "kernel/kernel.h"

#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>
#define TGA_BYTE_SHUFFLES 1
#endif

namespace {

#if defined(TGA_BYTE_SHUFFLES)
// The 32-bit build assumes no more than an i686, so the shuffles of SSSE3
// (in every x86 processor of the last fifteen years) are asked of the
// processor once, at run time.
std::atomic<bool> shufflesAllowed{true};

bool haveByteShuffles() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have && shufflesAllowed.load(std::memory_order_relaxed);
}

// Four pixels of blue, green, red (pixelBytes 3, or 4 with a fourth byte
// dropped) a step into red, green, blue, left to right. A step reads and
// writes 16 bytes, the last 4 of which the next step overwrites, so the
// steps stop six pixels before the row's end. Returns the pixels done.
__attribute__((target("ssse3"))) uint32_t shuffleToRgb(const uint8_t* in, uint8_t* rgb,
                                                       uint32_t width, uint32_t pixelBytes) {
    const __m128i order = pixelBytes == 3
                              ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1)
                              : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    uint32_t x = 0;
    for (; width >= 6 && x <= width - 6; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(pixelBytes) * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * size_t(x)), _mm_shuffle_epi8(v, order));
    }
    return x;
}

// The same into red, green, blue, alpha, the alpha byte or-ed with opaque
// (pixelBytes 3 has none: it is opaque alone). A step reads 16 bytes and
// writes 16, so 3-byte steps stop two pixels before the row's end.
__attribute__((target("ssse3"))) uint32_t shuffleToRgba(const uint8_t* in, uint8_t* rgba,
                                                        uint32_t width, uint32_t pixelBytes,
                                                        uint8_t opaque) {
    const __m128i order =
        pixelBytes == 3 ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                        : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i fill = _mm_set1_epi32(int32_t(uint32_t(pixelBytes == 3 ? 255 : opaque) << 24));
    const uint32_t margin = pixelBytes == 3 ? 6 : 4;  // pixels a step may read
    uint32_t x = 0;
    for (; width >= margin && x <= width - margin; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(pixelBytes) * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 4 * size_t(x)),
                         _mm_or_si128(_mm_shuffle_epi8(v, order), fill));
    }
    return x;
}
#endif

// Pixels of blue, green, red (and a fourth byte) that the shuffles above
// leave to the loops below: none where the processor lacks them.
uint32_t shuffledToRgb(const uint8_t* in, uint8_t* rgb, uint32_t width, uint32_t pixelBytes) {
#if defined(TGA_BYTE_SHUFFLES)
    if (haveByteShuffles()) return shuffleToRgb(in, rgb, width, pixelBytes);
#endif
    (void)in, (void)rgb, (void)width, (void)pixelBytes;
    return 0;
}

uint32_t shuffledToRgba(const uint8_t* in, uint8_t* rgba, uint32_t width, uint32_t pixelBytes,
                        uint8_t opaque) {
#if defined(TGA_BYTE_SHUFFLES)
    if (haveByteShuffles()) return shuffleToRgba(in, rgba, width, pixelBytes, opaque);
#endif
    (void)in, (void)rgba, (void)width, (void)pixelBytes, (void)opaque;
    return 0;
}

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
            if (mirror) {
                eachPixel<true>(in, row + 4, width - 1, 3, byWord);
            } else {
                const uint32_t done = shuffledToRgba(in, row, width, 3, 255);
                eachPixel<false>(in + 3 * size_t(done), row + 4 * size_t(done), width - 1 - done, 3, byWord);
            }
            byBytes(in + 3 * size_t(width - 1), row + 4 * size_t(mirror ? 0 : width - 1));
            break;
        }
        default: {
            const uint32_t done = mirror ? 0 : shuffledToRgba(in, row, width, 4, opaque);
            in += 4 * size_t(done);
            row += 4 * size_t(done);
            width -= done;
            eachPixel(mirror, in, row, width, 4, [&](const uint8_t* p, uint8_t* out) {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = p[3] | opaque;
            });
            break;
        }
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
        if (mirror) {
            swapToRgb<true>(in, rgb, width, pixelBytes);
        } else {
            const uint32_t done = shuffledToRgb(in, rgb, width, pixelBytes);
            swapToRgbByWords(in + size_t(pixelBytes) * done, rgb + 3 * size_t(done), width - done,
                             pixelBytes);
        }
        return 0;
    }
    const uint32_t outside = convert(in, scratch, width);
    packRow(scratch, width, 3, rgb);
    return outside;
}

void packTgaPixels(const uint8_t* in, uint32_t width, int depth, uint8_t* out) {
    switch (depth) {
        case 16:
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 2) {
                const uint32_t v = ((in[0] >> 3) << 10) | ((in[1] >> 3) << 5) | (in[2] >> 3) |
                                   (in[3] >= 128 ? 0x8000u : 0u);
                put16le(out, static_cast<uint16_t>(v));
            }
            break;
        case 24:
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            break;
        default:
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
            }
            break;
    }
}

void allowByteShuffles(bool allowed) {
#if defined(TGA_BYTE_SHUFFLES)
    shufflesAllowed.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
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

bool PixelConverter::greyPalette() const {
    if (palette == nullptr) return false;
    for (uint32_t i = firstColor; i < colorCount; ++i) {
        const uint8_t* e = palette + 4 * i;
        if (e[0] != e[1] || e[1] != e[2]) return false;
    }
    return true;
}
