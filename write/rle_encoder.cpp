#include "write/rle_encoder.h"

#include <cstring>

#include "filter/result.h"

// Packet rules: a pixel joins a raw packet only once the pixel after it is
// known to differ, so two equal neighbours always form a run; a pending raw
// stretch goes out before the run that ends it; and a final pixel that
// differs from the one before it is always a one-pixel raw packet of its own.
// Packets cover at most 128 pixels.

namespace {

constexpr uint32_t kMaxPacketPixels = 128;
constexpr uint8_t kRunBit = 0x80;

uint32_t pixelBytesFor(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8: return 1;
        case 16: return 2;
        case 24: return 3;
        case 32: return 4;
        default: return 0;
    }
}

template <uint32_t PB>
inline bool samePixel(const uint8_t* a, const uint8_t* b) {
    if constexpr (PB == 1) {
        return *a == *b;
    } else if constexpr (PB == 2) {
        uint16_t x, y;
        std::memcpy(&x, a, 2);
        std::memcpy(&y, b, 2);
        return x == y;
    } else if constexpr (PB == 3) {
        uint16_t x, y;
        std::memcpy(&x, a, 2);
        std::memcpy(&y, b, 2);
        return x == y && a[2] == b[2];
    } else {
        uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y;
    }
}

template <uint32_t PB>
uint8_t* emitRaw(uint8_t* out, const uint8_t* pixels, uint32_t count) {
    while (count > 0) {
        const uint32_t k = count < kMaxPacketPixels ? count : kMaxPacketPixels;
        *out++ = static_cast<uint8_t>(k - 1);
        std::memcpy(out, pixels, k * PB);
        out += k * PB;
        pixels += k * PB;
        count -= k;
    }
    return out;
}

template <uint32_t PB>
uint8_t* emitRun(uint8_t* out, const uint8_t* pixel, uint32_t count) {
    while (count > 0) {
        const uint32_t k = count < kMaxPacketPixels ? count : kMaxPacketPixels;
        *out++ = static_cast<uint8_t>(kRunBit | (k - 1));
        std::memcpy(out, pixel, PB);
        out += PB;
        count -= k;
    }
    return out;
}

// Scans the row group by group, a group being a stretch of equal neighbours.
template <uint32_t PB>
uint32_t encodePixels(const uint8_t* row, uint32_t pixels, uint8_t* out) {
    uint8_t* const start = out;
    const uint8_t* literal = row;
    uint32_t literalCount = 0;
    uint32_t i = 0;
    while (i < pixels) {
        const uint8_t* value = row + i * PB;
        uint32_t j = i + 1;
        while (j < pixels && samePixel<PB>(row + j * PB, value)) ++j;

        if (j - i >= 2) {
            out = emitRaw<PB>(out, literal, literalCount);
            out = emitRun<PB>(out, value, j - i);
            literalCount = 0;
            literal = row + j * PB;
        } else if (j == pixels) {
            out = emitRaw<PB>(out, literal, literalCount);
            out = emitRaw<PB>(out, value, 1);
        } else {
            ++literalCount;
        }
        i = j;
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
