#pragma once

#include <cstdint>

#include "tga/tga_format.h"

// The 18-byte header at the start of every TGA file.
struct TgaHeader {
    uint8_t idLength;
    uint8_t colorMapType;
    uint8_t imageType;
    uint16_t colorMapFirst;
    uint16_t colorMapLength;
    uint8_t colorMapEntrySize;
    uint16_t xOrigin;
    uint16_t yOrigin;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t imageDescriptor;
};

TgaHeader parseTgaHeader(const uint8_t* bytes);
void serializeTgaHeader(const TgaHeader& header, uint8_t* bytes);
