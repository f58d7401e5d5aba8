#pragma once

// PNG's framing around the compressed rows: the signature, the header, the
// palette and its transparency, the image data and the end, each chunk as
// its length, type, data and CRC, all big-endian.

#include <cstddef>
#include <cstdint>

class ByteSink;

// The colour types this writer uses, as the header stores them.
enum class PngColour : uint8_t { grey = 0, rgb = 2, palette = 3, greyAlpha = 4, rgba = 6 };

// The signature and the header of an image, not interlaced: 8 bits a
// sample, or for a palette 1, 2, 4 or 8 bits an index.
bool writePngStart(ByteSink* sink, uint32_t width, uint32_t height, PngColour colour, int bits = 8);

// One chunk of the given four-letter type (data may be null when n is 0).
bool writePngChunk(ByteSink* sink, const char* type, const uint8_t* data, size_t n);

// The closing chunk.
bool writePngEnd(ByteSink* sink);
