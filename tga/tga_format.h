#pragma once

// Facts of the TGA format as this filter reads and writes it: where the
// header fields lie, what the image types are, and the limits the filter
// holds a file to. Header-only and free of host records, so that the filter,
// the sample generator, the fuzzers and the tool all take them from here.

#include <cstdint>

constexpr uint32_t TGA_HEADER_SIZE = 18;

// Byte offsets within the 18 header bytes. Two 16-bit fields start at odd
// offsets, so each field is read a byte at a time.
namespace TgaField {
constexpr uint32_t idLength = 0;
constexpr uint32_t colorMapType = 1;
constexpr uint32_t imageType = 2;
constexpr uint32_t colorMapFirst = 3;   // 16 bits
constexpr uint32_t colorMapLength = 5;  // 16 bits
constexpr uint32_t colorMapEntrySize = 7;
constexpr uint32_t xOrigin = 8;   // 16 bits
constexpr uint32_t yOrigin = 10;  // 16 bits
constexpr uint32_t width = 12;    // 16 bits
constexpr uint32_t height = 14;   // 16 bits
constexpr uint32_t pixelDepth = 16;
constexpr uint32_t imageDescriptor = 17;
}  // namespace TgaField

// Image types.
constexpr uint8_t TGA_TYPE_COLOR_MAPPED = 1;
constexpr uint8_t TGA_TYPE_TRUE_COLOR = 2;
constexpr uint8_t TGA_TYPE_GREY = 3;
constexpr uint8_t TGA_TYPE_RLE_COLOR_MAPPED = 9;
constexpr uint8_t TGA_TYPE_RLE_TRUE_COLOR = 10;
constexpr uint8_t TGA_TYPE_RLE_GREY = 11;

// Image types above 8 carry run-length packets.
constexpr bool isRunLengthType(uint8_t imageType) { return imageType > 8; }

constexpr bool isColorMappedType(uint8_t imageType) {
    return imageType == TGA_TYPE_COLOR_MAPPED || imageType == TGA_TYPE_RLE_COLOR_MAPPED;
}

constexpr bool isTrueColorType(uint8_t imageType) {
    return imageType == TGA_TYPE_TRUE_COLOR || imageType == TGA_TYPE_RLE_TRUE_COLOR;
}

constexpr bool isGreyType(uint8_t imageType) {
    return imageType == TGA_TYPE_GREY || imageType == TGA_TYPE_RLE_GREY;
}

// Bit 5 of imageDescriptor: the rows run from top to bottom.
constexpr uint8_t TGA_DESCRIPTOR_TOP_TO_BOTTOM = 0x20;

// Colour-mapped pixels are 8-bit indices.
constexpr uint32_t TGA_MAPPED_PIXEL_DEPTH = 8;

// Depths are declared in bits and stored in whole bytes.
constexpr uint32_t bytesPerPixelOf(uint32_t pixelDepth) { return (pixelDepth + 7) / 8; }

// The widest row the filter takes at each depth, about 64000 bytes; 0 for a
// depth that it does not take at all.
constexpr uint32_t widestRowFor(uint32_t pixelDepth) {
    switch (pixelDepth) {
        case 8: return 64000;
        case 16: return 32000;
        case 24: return 20000;
        case 32: return 16000;
        default: return 0;
    }
}

// The colour map the filter reads: at most 256 entries in at most 1024
// stored bytes; the palette it builds has 256 entries of four bytes.
constexpr uint32_t TGA_PALETTE_ENTRIES = 256;
constexpr uint32_t TGA_PALETTE_ENTRY_BYTES = 4;
constexpr uint32_t TGA_COLOR_MAP_LIMIT = TGA_PALETTE_ENTRIES * TGA_PALETTE_ENTRY_BYTES;

constexpr uint32_t colorMapEntryBytesOf(uint32_t entrySize) { return (entrySize + 7) / 8; }

// Run-length packets: a header byte, its top bit set for a run of one pixel
// value, its low seven bits the pixel count less one; then the run's value,
// or the raw packet's pixels.
constexpr uint8_t TGA_PACKET_RUN = 0x80;
constexpr uint8_t TGA_PACKET_COUNT = 0x7F;
constexpr uint32_t TGA_PACKET_MAX_PIXELS = 128;
