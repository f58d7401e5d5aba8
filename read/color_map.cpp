/*
 * Reads a TGA colour map from the current file position and passes it to the host as a palette.
 * loadColorMap either skips the stored map, when the pixels are too deep to use it, or converts
 * its entries into a zeroed local palette. Grey and shallow true-colour images then get a grey
 * ramp written over it. The colour count goes into the bitmap, and the size of the stored map goes
 * back to the caller.
 */
#include "read/color_map.h"

#include <array>
#include <cstring>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "host/service_results.h"
#include "read/tga_rules.h"

namespace {

constexpr uint32_t kPaletteEntries = TGA_PALETTE_ENTRIES;
constexpr uint32_t kEntryBytes = TGA_PALETTE_ENTRY_BYTES;
constexpr uint32_t kColorMapLimit = TGA_COLOR_MAP_LIMIT;

// Entry i is i with its eight bits in reverse order: bit k moves to bit 7 - k.
constexpr std::array<uint8_t, 256> kBitReverse = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t k = 0; k < 8; ++k)
            if (i & (1u << k)) table[i] |= static_cast<uint8_t>(0x80u >> k);
    return table;
}();

// Three n-bit fields (blue, green, red from the lowest bits up) each scaled
// to 8 bits by placing them in the top n bits.
void convertBitFieldEntry(const uint8_t* stored, uint32_t n, uint8_t* entry) {
    // extractBits delivers each field with its bits reversed, and the table turns them back and
    // moves them to the top. With n = 5, a field of 1 comes out as 16 and becomes 8, and 31
    // becomes 248.
    for (uint32_t c = 0; c < 3; ++c) {
        uint8_t field = 0;
        extractBits(stored, c * n, n, &field);
        entry[c] = kBitReverse[field];
    }
}

void convertEntry(const uint8_t* stored, uint32_t entryBytes, uint32_t fieldWidth, uint8_t* entry) {
    if (fieldWidth == 8) {
        entry[0] = stored[0];
        entry[1] = stored[1];
        entry[2] = stored[2];
        // A three-byte entry has no fourth byte to copy, so the palette keeps its zero there.
        if (entryBytes == 4) entry[3] = stored[3];
    } else {
        convertBitFieldEntry(stored, fieldWidth, entry);
    }
}

bool wantsGreyPalette(const TgaHeader& h) {
    return isGreyType(h.imageType) ||
           (isTrueColorType(h.imageType) && bytesPerPixelOf(h.pixelDepth) <= 1);
}

}  // namespace


// Reads bits from the lowest of each source byte upwards, and the first one read ends up highest:
// three bits from 0x03 give 110 in binary, which is 6. A last group of fewer than eight bits sits
// at the low end of its output byte.
void extractBits(const uint8_t* src, uint32_t bitOffset, uint32_t bitCount, uint8_t* out) {
    *out = 0;
    uint32_t bitsInByte = 0;
    for (uint32_t i = 0; i < bitCount; ++i) {
        if (bitsInByte == 8) {
            ++out;
            *out = 0;
            bitsInByte = 0;
        }
        const uint32_t bit = bitOffset + i;
        const uint32_t value = (src[bit >> 3] >> (bit & 7)) & 1u;
        *out = static_cast<uint8_t>((*out << 1) | value);
        ++bitsInByte;
    }
}

int32_t loadColorMap(HostHandle file, const TgaHeader& header, uint8_t* bitmap,
                     uint32_t* colorMapBytes) {
    uint8_t palette[kColorMapLimit];
    std::memset(palette, 0, sizeof palette);

    const uint32_t entryBytes = colorMapEntryBytesOf(header.colorMapEntrySize);
    uint32_t byteCount = header.colorMapLength * entryBytes;
    int32_t colorCount = header.colorMapLength;

    const bool hasColorMap = header.colorMapType == 1;
    if (!hasColorMap) {
        byteCount = 0;
    } else if (header.colorMapLength > 0) {
        // Stored entry k belongs to palette index colorMapFirst + k.
        colorCount = header.colorMapFirst + header.colorMapLength;
        if (header.pixelDepth > TGA_MAPPED_PIXEL_DEPTH) {
            // The map is not used at this depth, but the file must still move past it to what
            // follows.
            if (seekFailed(hostSeek(file, static_cast<int32_t>(byteCount), HOST_SEEK_CURRENT)))
                return RESULT_READ_FAILED;
        } else {
            // Both bounds are checked before the read, since stored holds only kColorMapLimit
            // bytes.
            if (byteCount > kColorMapLimit || header.colorMapLength > kPaletteEntries)
                return RESULT_BAD_FORMAT;
            uint8_t stored[kColorMapLimit];
            const uint32_t delivered = hostRead(file, stored, byteCount);
            if (readResultBroken(delivered, byteCount)) return RESULT_READ_FAILED;
            if (delivered != byteCount) return RESULT_BAD_FORMAT;

            // An entry size of 15 or 16 bits gives fields of 5, 24 gives 8, and 32 gives 10, which
            // is cut to 8.
            uint32_t fieldWidth = header.colorMapEntrySize / 3u;
            if (fieldWidth > 8) fieldWidth = 8;
            for (uint32_t k = 0; k < header.colorMapLength; ++k) {
                const uint32_t index = header.colorMapFirst + k;
                // With colorMapFirst 250 and ten entries, indices 250 to 255 are filled and the
                // other four entries are dropped.
                if (index >= kPaletteEntries) break;
                convertEntry(stored + k * entryBytes, entryBytes, fieldWidth,
                             palette + index * kEntryBytes);
            }
        }
    }

    if (wantsGreyPalette(header)) {
        for (uint32_t i = 0; i < kPaletteEntries; ++i) {
            uint8_t* entry = palette + i * kEntryBytes;
            // Only the three colour bytes are replaced; the fourth keeps its value.
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        }
        colorCount = kPaletteEntries;
    }

    // The first index plus the length can pass the palette's end, as 250 + 10 does, so the count
    // is capped at what the palette holds.
    if (colorCount > static_cast<int32_t>(kPaletteEntries)) colorCount = kPaletteEntries;
    put32le(bitmap + BitmapDescriptor::colorCount, static_cast<uint32_t>(colorCount));
    if (colorCount > 0 && header.pixelDepth <= TGA_MAPPED_PIXEL_DEPTH)
        hostSetPalette(bitmap, palette, static_cast<uint32_t>(colorCount));

    *colorMapBytes = byteCount;
    return RESULT_OK;
}
