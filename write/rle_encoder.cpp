#include "write/rle_encoder.h"

#include <cstring>

#include "host/result.h"
#include "tga/pixel_moves.h"

// Packet rules: a pixel joins a raw packet only once the pixel after it is
// known to differ, so two equal neighbours always form a run; a pending raw
// stretch goes out before the run that ends it; and a final pixel that
// differs from the one before it is always a one-pixel raw packet of its own.
// Packets cover at most 128 pixels.

namespace {

constexpr uint32_t kMaxPacketPixels = 128;
constexpr uint8_t kRunBit = 0x80;
// Stretches of unequal pixels longer than this are scanned and copied in
// blocks; shorter ones, pixel by pixel.
constexpr uint32_t kLongStretch = 16;

uint32_t pixelBytesFor(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8: return 1;
        case 16: return 2;
        case 24: return 3;
        case 32: return 4;
        default: return 0;
    }
}

inline bool hasZeroByte(uint32_t x) { return ((x - 0x01010101u) & ~x & 0x80808080u) != 0; }

// The first k from i on with pixel k equal to pixel k + 1, or last (the row's
// final pixel) when there is none. Compares several pixels a word at a time
// where the word stays inside the row.
template <uint32_t PB>
inline uint32_t findEqualPair(const uint8_t* row, uint32_t i, uint32_t last) {
    if constexpr (PB == 1) {
        while (i + 4 <= last && !hasZeroByte(load32(row + i) ^ load32(row + i + 1))) i += 4;
        while (i < last && row[i] != row[i + 1]) ++i;
    } else if constexpr (PB == 2) {
        for (; i + 2 <= last; i += 2) {
            const uint32_t x = load32(row + 2 * i) ^ load32(row + 2 * i + 2);
            if ((x & 0xFFFFu) == 0 || (x >> 16) == 0) break;
        }
        while (i < last && load16(row + 2 * i) != load16(row + 2 * i + 2)) ++i;
    } else if constexpr (PB == 3) {
        // Each word holds a pixel and the next pixel's first byte. Four
        // pixels a step: a difference d of three bytes is zero exactly when
        // d - 1 has its top bit set.
        while (i + 5 <= last) {
            const uint8_t* p = row + 3 * i;
            const uint32_t w1 = load32(p + 3), w2 = load32(p + 6), w3 = load32(p + 9);
            const uint32_t d0 = ((load32(p) ^ w1) & 0xFFFFFFu) - 1;
            const uint32_t d1 = ((w1 ^ w2) & 0xFFFFFFu) - 1;
            const uint32_t d2 = ((w2 ^ w3) & 0xFFFFFFu) - 1;
            const uint32_t d3 = ((w3 ^ load32(p + 12)) & 0xFFFFFFu) - 1;
            if (((d0 | d1 | d2 | d3) >> 31) != 0) break;
            i += 4;
        }
        while (i + 2 <= last && ((load32(row + 3 * i) ^ load32(row + 3 * i + 3)) & 0xFFFFFFu) != 0)
            ++i;
        while (i < last && (load16(row + 3 * i) != load16(row + 3 * i + 3) ||
                            row[3 * i + 2] != row[3 * i + 5]))
            ++i;
    } else {
        while (i < last && load32(row + 4 * i) != load32(row + 4 * i + 4)) ++i;
    }
    return i;
}

template <uint32_t PB>
inline bool equalsNext(const uint8_t* p) {
    if constexpr (PB == 1) return p[0] == p[1];
    else if constexpr (PB == 2) return load16(p) == load16(p + 2);
    else if constexpr (PB == 3) return ((load16(p) ^ load16(p + 3)) | (p[2] ^ p[5])) == 0;
    else return load32(p) == load32(p + 4);
}

// Given pixels k and k + 1 equal, the first pixel after them that differs
// from pixel k, or pixels when the run reaches the row's end.
template <uint32_t PB>
inline uint32_t runEnd(const uint8_t* row, uint32_t k, uint32_t pixels) {
    uint32_t j = k + 2;
    // For one- and two-byte pixels, the first word that differs says where
    // the run ends: its lowest differing byte (the machine's order is
    // little-endian) belongs to the first differing pixel.
    if constexpr (PB == 1) {
        const uint32_t word = row[k] * 0x01010101u;
        for (; j + 4 <= pixels; j += 4)
            if (const uint32_t x = load32(row + j) ^ word) return j + (__builtin_ctz(x) >> 3);
        while (j < pixels && row[j] == row[k]) ++j;
    } else if constexpr (PB == 2) {
        const uint16_t half = load16(row + 2 * k);
        const uint32_t word = half * 0x00010001u;
        for (; j + 2 <= pixels; j += 2)
            if (const uint32_t x = load32(row + 2 * j) ^ word) return j + (__builtin_ctz(x) >> 4);
        while (j < pixels && load16(row + 2 * j) == half) ++j;
    } else if constexpr (PB == 3) {
        const uint8_t* v = row + 3 * k;
        const TripleWords t = tripleWords(v);
        while (j + 4 <= pixels && load32(row + 3 * j) == t.w[0] &&
               load32(row + 3 * j + 4) == t.w[1] && load32(row + 3 * j + 8) == t.w[2])
            j += 4;
        while (j < pixels && load16(row + 3 * j) == load16(v) && row[3 * j + 2] == v[2]) ++j;
    } else {
        const uint32_t word = load32(row + 4 * k);
        while (j < pixels && load32(row + 4 * j) == word) ++j;
    }
    return j;
}

template <uint32_t PB>
inline uint8_t* emitRun(uint8_t* out, const uint8_t* pixel, uint32_t count) {
    while (count > 0) {
        const uint32_t k = count < kMaxPacketPixels ? count : kMaxPacketPixels;
        *out++ = static_cast<uint8_t>(kRunBit | (k - 1));
        std::memcpy(out, pixel, PB);
        out += PB;
        count -= k;
    }
    return out;
}

// Two-byte pixels of real images come in short packets, runs and raw
// stretches in a close to random mix, and a branch per pixel on "equals the
// next" costs more than the pixel. Far from the row's end the packets are
// read off a mask instead: bit k says pixel i + k equals pixel i + k + 1.
// A set bit starts a run as long as the ones from it, plus one; a clear bit
// starts a raw stretch up to the next set bit (the pixel there begins the
// run that ends the stretch). Those are the packets the pixel-by-pixel rules
// make. A packet of up to kShortPackets pixels goes out without a branch on
// its kind: its header, then the next 16 bytes of the row, of which a run
// keeps two and a raw stretch its own; the packets after it write over the
// rest. Those 16 bytes stay inside the row (the window keeps 32 pixels
// ahead) and inside what the row's output will cover: any 128 pixels take at
// least three bytes, so kTailPixels more pixels take more than 16. Closer to
// the row's end a packet copies its own bytes alone.
constexpr uint32_t kMaskWindow = 32;
constexpr uint32_t kShortPackets = 8;
constexpr uint32_t kTailPixels = 6 * kMaxPacketPixels;

inline uint32_t equalNextMask(const uint8_t* p) {
    // From the last pixel down, each bit shifted in at the bottom.
    uint32_t mask = 0;
#pragma GCC unroll 8
    for (uint32_t k = kMaskWindow; k-- > 0;)
        mask = (mask << 1) | static_cast<uint32_t>(load16(p + 2 * k) == load16(p + 2 * k + 2));
    return mask;
}

// Emits the packets from pixel i on while they are short and the window
// holds them; returns the pixel the next packet starts at.
inline uint32_t encodeShortPackets(const uint8_t* __restrict row, uint32_t i, uint32_t last,
                                   uint8_t* __restrict& out) {
    // Bit kShortPackets + 1 stands in for a packet too long for this path.
    constexpr uint32_t kTooLong = 1u << (kShortPackets + 1);
    while (i + 2 * kMaskWindow <= last) {
        const bool exact = i + kTailPixels > last;
        const uint32_t mask = equalNextMask(row + 2 * i);
        uint32_t used = 0;
        while (used + kShortPackets + 1 <= kMaskWindow) {
            const uint32_t t = mask >> used;
            const uint32_t run = t & 1u;
            const uint32_t count = run ? __builtin_ctz(~t | kTooLong) + 1 : __builtin_ctz(t | kTooLong);
            if (count > kShortPackets) return i + used;
            const uint32_t bytes = run ? 2 : 2 * count;
            out[0] = static_cast<uint8_t>((run << 7) | (count - 1));
            if (exact)
                copyBytes(out + 1, row + 2 * (i + used), bytes);
            else
                std::memcpy(out + 1, row + 2 * (i + used), 16);
            out += 1 + bytes;
            used += count;
        }
        i += used;
    }
    return i;
}

// The row as stretches of unequal neighbours, each ended by a run of equal
// ones, and a final pixel that may stand alone. A pixel of a stretch is
// copied out as soon as its successor is known to differ, behind a header
// byte kept free until the packet's count is known.
template <uint32_t PB>
uint32_t encodePixels(const uint8_t* __restrict row, uint32_t pixels, uint8_t* __restrict out) {
    uint8_t* const start = out;
    const uint32_t last = pixels - 1;
    uint32_t i = 0;
    while (i < last) {
        if constexpr (PB == 2) {
            i = encodeShortPackets(row, i, last, out);
            if (i >= last) break;
        }
        uint8_t* header = out++;
        uint32_t inPacket = 0;
        while (i < last && !equalsNext<PB>(row + i * PB)) {
            std::memcpy(out, row + i * PB, PB);
            out += PB;
            ++i;
            // A long stretch: find its end a word at a time and copy it in
            // blocks, which takes the loop to the stretch's end.
            if (++inPacket == kLongStretch) {
                const uint32_t end = findEqualPair<PB>(row, i, last);
                while (i < end) {
                    const uint32_t room = kMaxPacketPixels - inPacket;
                    const uint32_t n = end - i < room ? end - i : room;
                    copyBytes(out, row + i * PB, n * PB);
                    out += n * PB;
                    i += n;
                    inPacket += n;
                    if (inPacket == kMaxPacketPixels) {
                        *header = static_cast<uint8_t>(kMaxPacketPixels - 1);
                        header = out++;
                        inPacket = 0;
                    }
                }
            }
        }
        if (inPacket > 0)
            *header = static_cast<uint8_t>(inPacket - 1);
        else
            out = header;  // the room kept for a header is not needed
        if (i == last) break;
        const uint32_t j = runEnd<PB>(row, i, pixels);
        out = emitRun<PB>(out, row + i * PB, j - i);
        i = j;
    }
    if (i == last) {
        *out++ = 0;
        std::memcpy(out, row + last * PB, PB);
        out += PB;
    }
    return static_cast<uint32_t>(out - start);
}

uint32_t encodeRow(const uint8_t* row, uint32_t pixels, uint32_t pixelBytes, uint8_t* out) {
    switch (pixelBytes) {
        case 1: return encodePixels<1>(row, pixels, out);
        case 2: return encodePixels<2>(row, pixels, out);
        case 3: return encodePixels<3>(row, pixels, out);
        default: return encodePixels<4>(row, pixels, out);
    }
}

}  // namespace

int32_t encodeRleRow(HostHandle file, const uint8_t* row, uint8_t* out, uint32_t rowBytes,
                     int32_t bitsPerPixel) {
    const uint32_t pixelBytes = pixelBytesFor(bitsPerPixel);
    const uint32_t pixels = pixelBytes == 0 ? 0 : rowBytes / pixelBytes;
    if (pixels == 0) return RESULT_OK;

    // The host sees three work buffers per row: the current pixel, the
    // previous pixel and the pending raw stretch. The scan reads the pixels
    // where they stand in the row, so they are held, not filled.
    void* current = hostAlloc(pixelBytes);
    if (current == nullptr) return RESULT_NO_MEMORY;
    void* previous = hostAlloc(pixelBytes);
    if (previous == nullptr) {
        hostFree(current);
        return RESULT_NO_MEMORY;
    }
    void* literal = hostAlloc(rowBytes);
    if (literal == nullptr) {
        hostFree(current);
        hostFree(previous);
        return RESULT_NO_MEMORY;
    }

    const uint32_t length = encodeRow(row, pixels, pixelBytes, out);
    const uint32_t written = hostWrite(file, out, length);

    hostFree(current);
    hostFree(previous);
    hostFree(literal);
    return written == length ? RESULT_OK : RESULT_WRITE_FAILED;
}
