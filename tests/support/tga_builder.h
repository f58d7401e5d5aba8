#pragma once

// Small TGA files built in code for the tests.

#include <cstdint>
#include <string>
#include <vector>

#include "tga/tga_header.h"

using Bytes = std::vector<uint8_t>;

// A header with the fields that most cases vary; the rest zero.
TgaHeader tgaHeader(uint8_t imageType, uint16_t width, uint16_t height, uint8_t pixelDepth,
                    uint8_t imageDescriptor = 0);
TgaHeader tgaHeaderWithMap(uint8_t imageType, uint16_t width, uint16_t height, uint8_t pixelDepth,
                           uint16_t colorMapFirst, uint16_t colorMapLength,
                           uint8_t colorMapEntrySize, uint8_t imageDescriptor = 0);

// The 18 bytes of a header with every field set by hand, idLength as given
// even where no identification field follows.
Bytes headerBytes(uint8_t idLength, uint8_t mapType, uint8_t imageType, uint16_t mapFirst,
                  uint16_t mapLength, uint8_t mapBits, uint16_t width, uint16_t height,
                  uint8_t depth, uint8_t descriptor, uint16_t xOrigin = 0, uint16_t yOrigin = 0);

// Header bytes, then the identification field, the colour map and the pixel
// data, exactly as given.
Bytes tgaFile(const TgaHeader& header, const Bytes& pixelData, const Bytes& colorMap = {},
              const Bytes& idField = {});

// Straightforward run-length decode of a whole image, for comparing the
// filter's decoder against. Returns false when the packets end early.
bool referenceRleDecode(const Bytes& packets, uint32_t pixelBytes, uint32_t pixelCount, Bytes* out);

// Every pixel as its own one-pixel raw packet: the longest valid encoding.
Bytes rawPackets(const Bytes& pixels, uint32_t pixelBytes);

// The parts one after another.
Bytes joinBytes(const std::vector<Bytes>& parts);

// Deterministic bytes for fixtures.
Bytes patternBytes(uint32_t count, uint32_t seed);

std::string hexBytes(const uint8_t* data, size_t size);
inline std::string hexBytes(const Bytes& b) { return hexBytes(b.data(), b.size()); }
