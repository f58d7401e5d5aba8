#include "tga/tga_header.h"

#include "host/bytes.h"

// Field offsets within the 18 header bytes; two 16-bit fields start at odd
// offsets, so every field is assembled byte by byte.
namespace {
constexpr uint32_t kIdLength = 0;
constexpr uint32_t kColorMapType = 1;
constexpr uint32_t kImageType = 2;
constexpr uint32_t kColorMapFirst = 3;
constexpr uint32_t kColorMapLength = 5;
constexpr uint32_t kColorMapEntrySize = 7;
constexpr uint32_t kXOrigin = 8;
constexpr uint32_t kYOrigin = 10;
constexpr uint32_t kWidth = 12;
constexpr uint32_t kHeight = 14;
constexpr uint32_t kPixelDepth = 16;
constexpr uint32_t kImageDescriptor = 17;
}  // namespace

TgaHeader parseTgaHeader(const uint8_t* b) {
    TgaHeader h;
    h.idLength = b[kIdLength];
    h.colorMapType = b[kColorMapType];
    h.imageType = b[kImageType];
    h.colorMapFirst = get16le(b + kColorMapFirst);
    h.colorMapLength = get16le(b + kColorMapLength);
    h.colorMapEntrySize = b[kColorMapEntrySize];
    h.xOrigin = get16le(b + kXOrigin);
    h.yOrigin = get16le(b + kYOrigin);
    h.width = get16le(b + kWidth);
    h.height = get16le(b + kHeight);
    h.pixelDepth = b[kPixelDepth];
    h.imageDescriptor = b[kImageDescriptor];
    return h;
}

void serializeTgaHeader(const TgaHeader& h, uint8_t* b) {
    b[kIdLength] = h.idLength;
    b[kColorMapType] = h.colorMapType;
    b[kImageType] = h.imageType;
    put16le(b + kColorMapFirst, h.colorMapFirst);
    put16le(b + kColorMapLength, h.colorMapLength);
    b[kColorMapEntrySize] = h.colorMapEntrySize;
    put16le(b + kXOrigin, h.xOrigin);
    put16le(b + kYOrigin, h.yOrigin);
    put16le(b + kWidth, h.width);
    put16le(b + kHeight, h.height);
    b[kPixelDepth] = h.pixelDepth;
    b[kImageDescriptor] = h.imageDescriptor;
}
