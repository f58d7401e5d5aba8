/*
 * Builds the TGA header from the converted bitmap's size and the depth, writes it, then at the
 * mapped depth writes the colour map directly behind it. Call it before any pixel rows are
 * written, since nothing here seeks.
 */
#include "write/header_writer.h"

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "tga/tga_header.h"

namespace {

constexpr uint32_t kColorMapEntries = TGA_PALETTE_ENTRIES;
constexpr uint32_t kColorMapBytes = kColorMapEntries * 3;

// Bottom-left origin, rows left to right, no attribute bits: how every saved
// file is laid out.
constexpr uint8_t kSavedDescriptor = 0x00;

}  // namespace

int32_t writeHeader(HostHandle file, const uint8_t* convertedBitmap, int32_t bitsPerPixel,
                    const uint8_t* paletteBlock, int32_t runLength) {
    const bool mapped = bitsPerPixel == static_cast<int32_t>(TGA_MAPPED_PIXEL_DEPTH);

    TgaHeader h{};
    h.colorMapType = mapped ? 1 : 0;
    if (mapped)
        h.imageType = runLength ? TGA_TYPE_RLE_COLOR_MAPPED : TGA_TYPE_COLOR_MAPPED;
    else
        h.imageType = runLength ? TGA_TYPE_RLE_TRUE_COLOR : TGA_TYPE_TRUE_COLOR;
    h.colorMapLength = mapped ? kColorMapEntries : 0;
    h.colorMapEntrySize = mapped ? 24 : 0;
    // The header keeps each side in 16 bits, so both must be at most 65535 by here.
    h.width = static_cast<uint16_t>(get32le(convertedBitmap + BitmapDescriptor::width));
    h.height = static_cast<uint16_t>(get32le(convertedBitmap + BitmapDescriptor::height));
    h.pixelDepth = static_cast<uint8_t>(bitsPerPixel);
    h.imageDescriptor = kSavedDescriptor;

    uint8_t headerBytes[TGA_HEADER_SIZE];
    serializeTgaHeader(h, headerBytes);
    if (hostWrite(file, headerBytes, TGA_HEADER_SIZE) != TGA_HEADER_SIZE) return RESULT_WRITE_FAILED;
    // paletteBlock is read only past this point, so other depths make no use of it.
    if (!mapped) return RESULT_OK;

    uint8_t colorMap[kColorMapBytes];
    const uint8_t* entry = paletteBlock + PALETTE_BLOCK_ENTRIES;
    // Block entries take four bytes, file entries three: entry 2 is read at offset 8 and stored at
    // 6, its fourth byte dropped.
    for (uint32_t i = 0; i < kColorMapEntries; ++i, entry += 4) {
        colorMap[3 * i] = entry[0];
        colorMap[3 * i + 1] = entry[1];
        colorMap[3 * i + 2] = entry[2];
    }
    if (hostWrite(file, colorMap, kColorMapBytes) != kColorMapBytes) return RESULT_WRITE_FAILED;
    return RESULT_OK;
}
