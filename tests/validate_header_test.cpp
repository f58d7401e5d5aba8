#include <gtest/gtest.h>

#include "tests/support/tga_builder.h"
#include "tga/tga_header.h"
#include "tga/validate_header.h"

namespace {

struct HeaderCase {
    const char* name;
    uint8_t colorMapType;
    uint8_t imageType;
    uint8_t pixelDepth;
    uint16_t colorMapLength;
    bool accepted;
    uint8_t wantColorMapType;  // after the call
};

// Every field that validation does not look at holds an odd value, so that a
// rule reading the wrong field, or a call that rewrites one, shows.
TgaHeader headerFor(const HeaderCase& c) {
    TgaHeader h{};
    h.idLength = 0xE1;
    h.colorMapType = c.colorMapType;
    h.imageType = c.imageType;
    h.colorMapFirst = 0x1234;
    h.colorMapLength = c.colorMapLength;
    h.colorMapEntrySize = 0x33;
    h.xOrigin = 0xBEEF;
    h.yOrigin = 0xCAFE;
    h.width = 0x0102;
    h.height = 0x0304;
    h.pixelDepth = c.pixelDepth;
    h.imageDescriptor = 0xF7;
    return h;
}

Bytes bytesOf(const TgaHeader& h) {
    Bytes b(TGA_HEADER_SIZE);
    serializeTgaHeader(h, b.data());
    return b;
}

const HeaderCase kCases[] = {
    // The colour map type is looked at before anything else.
    {"map type 2 on true colour", 2, 2, 24, 0, false, 2},
    {"map type 2 on a good colour-mapped header", 2, 1, 8, 16, false, 2},
    {"map type 255 on grey", 255, 3, 8, 0, false, 255},
    {"map type 2 on run-length grey", 2, 11, 8, 0, false, 2},

    // Image types outside 1-3 and 9-11.
    {"type 0", 0, 0, 8, 0, false, 0},
    {"type 4", 0, 4, 8, 0, false, 0},
    {"type 5", 1, 5, 8, 16, false, 1},
    {"type 6", 0, 6, 24, 0, false, 0},
    {"type 7", 0, 7, 24, 0, false, 0},
    {"type 8", 0, 8, 24, 0, false, 0},
    {"type 12", 0, 12, 24, 0, false, 0},
    {"type 32", 0, 32, 8, 0, false, 0},
    {"type 255", 1, 255, 8, 16, false, 1},
    {"type 0 with a colour map length is not corrected", 0, 0, 8, 16, false, 0},

    // True colour and grey: nothing else is tested.
    {"type 2 depth 24", 0, 2, 24, 0, true, 0},
    {"type 2 depth 0", 0, 2, 0, 0, true, 0},
    {"type 2 depth 255 with a map", 1, 2, 255, 300, true, 1},
    {"type 3 depth 15", 0, 3, 15, 0, true, 0},
    {"type 10 depth 16", 0, 10, 16, 0, true, 0},
    {"type 11 depth 8", 1, 11, 8, 0, true, 1},
    {"type 2 keeps map type 0 with a map length", 0, 2, 8, 5, true, 0},
    {"type 10 keeps map type 0 with a map length", 0, 10, 24, 5, true, 0},

    // Colour-mapped: depth 8 only, and a colour map present or declared.
    {"type 1 with a map", 1, 1, 8, 256, true, 1},
    {"type 9 with a map", 1, 9, 8, 2, true, 1},
    {"type 1 map type 1 length 0", 1, 1, 8, 0, true, 1},
    {"type 1 map type 0 length 16 is corrected", 0, 1, 8, 16, true, 1},
    {"type 9 map type 0 length 1 is corrected", 0, 9, 8, 1, true, 1},
    {"type 1 map type 0 length 0", 0, 1, 8, 0, false, 0},
    {"type 9 map type 0 length 0", 0, 9, 8, 0, false, 0},
    {"type 1 depth 7", 1, 1, 7, 16, false, 1},
    {"type 1 depth 16", 1, 1, 16, 16, false, 1},
    {"type 9 depth 16", 1, 9, 16, 16, false, 1},
    {"type 1 depth 0", 1, 1, 0, 16, false, 1},
    // Rejected for the depth, so the map type must not have been corrected.
    {"type 1 depth 16 map type 0 length 16 stays uncorrected", 0, 1, 16, 16, false, 0},
    {"type 9 depth 24 map type 0 length 16 stays uncorrected", 0, 9, 24, 16, false, 0},
};

}  // namespace

TEST(ValidateHeader, AcceptsAndRejectsByTheOneRule) {
    for (const HeaderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TgaHeader h = headerFor(c);
        EXPECT_EQ(validateHeader(h), c.accepted);

        // Only colorMapType may change, and only for an accepted header.
        TgaHeader wantHeader = headerFor(c);
        wantHeader.colorMapType = c.wantColorMapType;
        EXPECT_EQ(hexBytes(bytesOf(h)), hexBytes(bytesOf(wantHeader)))
            << "header after validation: have " << hexBytes(bytesOf(h)) << ", want "
            << hexBytes(bytesOf(wantHeader));
    }
}

TEST(ValidateHeader, IgnoresSizesOriginsAndDescriptor) {
    // Width and height 0, and every other untested field at its extremes.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        for (uint8_t type : {uint8_t{2}, uint8_t{3}, uint8_t{10}, uint8_t{11}}) {
            Bytes raw(TGA_HEADER_SIZE, fill);
            raw[1] = 0;  // colorMapType
            raw[2] = type;
            TgaHeader h = parseTgaHeader(raw.data());
            h.width = 0;
            h.height = 0;
            EXPECT_TRUE(validateHeader(h))
                << "type " << int(type) << ", other bytes 0x" << std::hex << int(fill);
        }
    }
}
