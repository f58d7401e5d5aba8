/*
 * Accepts or refuses a parsed header by its colour map type, its image type and, for colour-mapped
 * images, the pixel depth.
 */
#include "tga/validate_header.h"

bool validateHeader(TgaHeader& header) {
    if (header.colorMapType != 0 && header.colorMapType != 1) return false;

    switch (header.imageType) {
        case TGA_TYPE_TRUE_COLOR:
        case TGA_TYPE_GREY:
        case TGA_TYPE_RLE_TRUE_COLOR:
        case TGA_TYPE_RLE_GREY:
            return true;
        case TGA_TYPE_COLOR_MAPPED:
        case TGA_TYPE_RLE_COLOR_MAPPED:
            if (header.pixelDepth != TGA_MAPPED_PIXEL_DEPTH) return false;
            // Some writers leave colorMapType 0 but still declare the map.
            if (header.colorMapType == 0 && header.colorMapLength != 0) header.colorMapType = 1;
            // Type 0 with length 0 means no map for the indices to look into, so it is refused.
            return header.colorMapType == 1;
        default:
            return false;
    }
}
