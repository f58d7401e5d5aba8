#pragma once

#include <cstdint>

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

constexpr uint32_t TGA_HEADER_SIZE = 18;

constexpr uint8_t TGA_TYPE_COLOR_MAPPED = 1;
constexpr uint8_t TGA_TYPE_TRUE_COLOR = 2;
constexpr uint8_t TGA_TYPE_GREY = 3;
constexpr uint8_t TGA_TYPE_RLE_COLOR_MAPPED = 9;
constexpr uint8_t TGA_TYPE_RLE_TRUE_COLOR = 10;
constexpr uint8_t TGA_TYPE_RLE_GREY = 11;

// Bit 5 of imageDescriptor: the rows run from top to bottom.
constexpr uint8_t TGA_DESCRIPTOR_TOP_TO_BOTTOM = 0x20;

TgaHeader parseTgaHeader(const uint8_t* bytes);
void serializeTgaHeader(const TgaHeader& header, uint8_t* bytes);
