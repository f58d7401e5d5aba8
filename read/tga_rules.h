#pragma once

#include <cstdint>

#include "host/host_records.h"
#include "tga/tga_header.h"

// Rules that both the information query and the load apply, each in one place.

// Bit 5 alone decides: set, the rows are stored top first. Bit 4 (right to
// left) does not move the origin, and rows are never mirrored.
inline int32_t originOf(uint8_t imageDescriptor) {
    return (imageDescriptor & TGA_DESCRIPTOR_TOP_TO_BOTTOM) ? ORIGIN_TOP_LEFT : ORIGIN_BOTTOM_LEFT;
}

inline uint32_t formatCodeOf(uint8_t imageType) {
    return isRunLengthType(imageType) ? TGA_RLE : TGA_PLAIN;
}

// The pixels index the file's colour map. Takes the header as validateHeader
// left it.
inline int32_t colorOrderOf(const TgaHeader& header) {
    return (header.colorMapType == 1 && header.colorMapLength > 0 && header.pixelDepth <= TGA_MAPPED_PIXEL_DEPTH)
               ? COLOR_ORDER_PALETTE
               : COLOR_ORDER_DIRECT;
}
