#include "read/color_map.h"

#include <cstring>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "read/tga_rules.h"

namespace {

constexpr uint32_t kPaletteEntries = TGA_PALETTE_ENTRIES;
constexpr uint32_t kEntryBytes = TGA_PALETTE_ENTRY_BYTES;
constexpr uint32_t kColorMapLimit = TGA_COLOR_MAP_LIMIT;

// Three n-bit fields (blue, green, red from the lowest bits up) each scaled
// to 8 bits by placing them in the top n bits.
void convertBitFieldEntry(const uint8_t* stored, uint32_t n, uint8_t* entry) {
    for (uint32_t c = 0; c < 3; ++c) {
        uint8_t field = 0;
        extractBits(stored, c * n, n, &field);
        entry[c] = bitReverseTable[field];
    }
}

void convertEntry(const uint8_t* stored, uint32_t entryBytes, uint32_t fieldWidth, uint8_t* entry) {
    if (fieldWidth == 8) {
        entry[0] = stored[0];
        entry[1] = stored[1];
        entry[2] = stored[2];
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

const uint8_t bitReverseTable[256] = {
    0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0,
    0x08, 0x88, 0x48, 0xC8, 0x28, 0xA8, 0x68, 0xE8, 0x18, 0x98, 0x58, 0xD8, 0x38, 0xB8, 0x78, 0xF8,
    0x04, 0x84, 0x44, 0xC4, 0x24, 0xA4, 0x64, 0xE4, 0x14, 0x94, 0x54, 0xD4, 0x34, 0xB4, 0x74, 0xF4,
    0x0C, 0x8C, 0x4C, 0xCC, 0x2C, 0xAC, 0x6C, 0xEC, 0x1C, 0x9C, 0x5C, 0xDC, 0x3C, 0xBC, 0x7C, 0xFC,
    0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12, 0x92, 0x52, 0xD2, 0x32, 0xB2, 0x72, 0xF2,
    0x0A, 0x8A, 0x4A, 0xCA, 0x2A, 0xAA, 0x6A, 0xEA, 0x1A, 0x9A, 0x5A, 0xDA, 0x3A, 0xBA, 0x7A, 0xFA,
    0x06, 0x86, 0x46, 0xC6, 0x26, 0xA6, 0x66, 0xE6, 0x16, 0x96, 0x56, 0xD6, 0x36, 0xB6, 0x76, 0xF6,
    0x0E, 0x8E, 0x4E, 0xCE, 0x2E, 0xAE, 0x6E, 0xEE, 0x1E, 0x9E, 0x5E, 0xDE, 0x3E, 0xBE, 0x7E, 0xFE,
    0x01, 0x81, 0x41, 0xC1, 0x21, 0xA1, 0x61, 0xE1, 0x11, 0x91, 0x51, 0xD1, 0x31, 0xB1, 0x71, 0xF1,
    0x09, 0x89, 0x49, 0xC9, 0x29, 0xA9, 0x69, 0xE9, 0x19, 0x99, 0x59, 0xD9, 0x39, 0xB9, 0x79, 0xF9,
    0x05, 0x85, 0x45, 0xC5, 0x25, 0xA5, 0x65, 0xE5, 0x15, 0x95, 0x55, 0xD5, 0x35, 0xB5, 0x75, 0xF5,
    0x0D, 0x8D, 0x4D, 0xCD, 0x2D, 0xAD, 0x6D, 0xED, 0x1D, 0x9D, 0x5D, 0xDD, 0x3D, 0xBD, 0x7D, 0xFD,
    0x03, 0x83, 0x43, 0xC3, 0x23, 0xA3, 0x63, 0xE3, 0x13, 0x93, 0x53, 0xD3, 0x33, 0xB3, 0x73, 0xF3,
    0x0B, 0x8B, 0x4B, 0xCB, 0x2B, 0xAB, 0x6B, 0xEB, 0x1B, 0x9B, 0x5B, 0xDB, 0x3B, 0xBB, 0x7B, 0xFB,
    0x07, 0x87, 0x47, 0xC7, 0x27, 0xA7, 0x67, 0xE7, 0x17, 0x97, 0x57, 0xD7, 0x37, 0xB7, 0x77, 0xF7,
    0x0F, 0x8F, 0x4F, 0xCF, 0x2F, 0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF, 0x3F, 0xBF, 0x7F, 0xFF,
};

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
            hostSeek(file, static_cast<int32_t>(byteCount), HOST_SEEK_CURRENT);
        } else {
            if (byteCount > kColorMapLimit || header.colorMapLength > kPaletteEntries)
                return RESULT_BAD_FORMAT;
            uint8_t stored[kColorMapLimit];
            if (hostRead(file, stored, byteCount) != byteCount) return RESULT_BAD_FORMAT;

            uint32_t fieldWidth = header.colorMapEntrySize / 3u;
            if (fieldWidth > 8) fieldWidth = 8;
            for (uint32_t k = 0; k < header.colorMapLength; ++k) {
                const uint32_t index = header.colorMapFirst + k;
                if (index >= kPaletteEntries) break;
                convertEntry(stored + k * entryBytes, entryBytes, fieldWidth,
                             palette + index * kEntryBytes);
            }
        }
    }

    if (wantsGreyPalette(header)) {
        for (uint32_t i = 0; i < kPaletteEntries; ++i) {
            uint8_t* entry = palette + i * kEntryBytes;
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        }
        colorCount = kPaletteEntries;
    }

    if (colorCount > static_cast<int32_t>(kPaletteEntries)) colorCount = kPaletteEntries;
    put32le(bitmap + BitmapDescriptor::colorCount, static_cast<uint32_t>(colorCount));
    if (colorCount > 0 && header.pixelDepth <= TGA_MAPPED_PIXEL_DEPTH)
        hostSetPalette(bitmap, palette, static_cast<uint32_t>(colorCount));

    *colorMapBytes = byteCount;
    return RESULT_OK;
}
