/*
 * Saves generated images through SaveHost, loads the resulting memory file again and compares
 * pixels, row order, palette and descriptor fields. The tests vary depth, plain or run-length
 * storage, image shape and row origin, and hand each image to expectRoundTrip, which does the
 * saving, loading and checking. Memory files are cleared before each case, so a load cannot pick
 * up the file of an earlier one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/save_host.h"

namespace {

using RoundTripTest = KernelTest;

constexpr const char* kSaved = "mem:trip.tga";

// The widths include 129, one more than a run-length packet can hold, and a solid 200, which needs
// two run packets per row.
struct Shape {
    const char* name;
    int32_t width;
    int32_t height;
    bool solid;  // every row a single colour
};

const Shape kShapes[] = {
    {"1x1", 1, 1, false},
    {"2x2", 2, 2, false},
    {"37x5", 37, 5, false},
    {"129x2", 129, 2, false},
    {"300x3", 300, 3, false},
    {"solid 200x4", 200, 4, true},
};

const int32_t kDepths[] = {8, 16, 24, 32};

void fillImage(SaveHost& host, const Shape& s, uint32_t pixelBytes, uint32_t seed) {
    const uint32_t rowBytes = static_cast<uint32_t>(s.width) * pixelBytes;
    // The same seed gives a repeatable image; the caller derives it from width and depth, for
    // example 37 * 7 + 24 = 283.
    host.fillRows(rowBytes, pixelBytes, seed);
    if (!s.solid) return;
    // Spreads each row's first pixel over the rest. Starting at the second pixel leaves the source
    // bytes intact: at 16 bits, byte 5 is copied from byte 1.
    for (Bytes& row : host.rows)
        for (uint32_t at = pixelBytes; at < rowBytes; ++at) row[at] = row[at % pixelBytes];
}

// Saves the host's image, loads the file back and checks that the rows come
// back as saved, bottom row first, with the palette at 8 bits.
void expectRoundTrip(SaveHost& host, int32_t depth, uint32_t format) {
    const int32_t saved = host.save(kSaved, depth, format);
    ASSERT_EQ(saved, RESULT_OK) << "save: have " << saved << ", want 1";
    const Bytes file = SaveHost::memoryFile(kSaved);
    // A TGA header takes 18 bytes; this also makes the access to byte 2 valid.
    ASSERT_GE(file.size(), 18u);
    // The image type is 1 with a palette and 2 without, plus 8 for run-length storage, giving 9 or
    // 10.
    EXPECT_EQ(file[2], (depth == 8 ? 1 : 2) + (format == TGA_RLE ? 8 : 0));

    uint8_t* bitmap = nullptr;
    const LoadOutcome loaded = loadBytes(file, {}, &bitmap);
    EXPECT_EQ(loaded.result, RESULT_OK) << "load: have " << loaded.result << ", want 1";

    // The file holds the bottom row first; getRow's index 0 is the bottom row
    // of a bottom-left bitmap and the top row of any other.
    const int32_t height = static_cast<int32_t>(host.rows.size());
    // Read from the bitmap that was saved, because its origin decides how host.rows maps to the
    // file. With four rows and a top-left origin, file row 0 is host.rows[3].
    const bool bottomFirst = getSigned32le(host.bitmap() + BitmapDescriptor::viewOrigin) == ORIGIN_BOTTOM_LEFT;
    ASSERT_EQ(loaded.rows.size(), host.rows.size());
    for (int32_t i = 0; i < height; ++i) {
        const Bytes& want = host.rows[static_cast<size_t>(bottomFirst ? i : height - 1 - i)];
        const Bytes& have = loaded.rows[static_cast<size_t>(i)].pixels;
        // Rows have to arrive in ascending order without gaps, bottom row first.
        EXPECT_EQ(loaded.rows[static_cast<size_t>(i)].index, i);
        if (have != want) {
            ADD_FAILURE() << "file row " << i << ": have " << hexBytes(have.data(), std::min<size_t>(have.size(), 24))
                          << "..., want " << hexBytes(want.data(), std::min<size_t>(want.size(), 24)) << "...";
        }
    }

    // The loaded bitmap is bottom-left whatever the origin of the saved one.
    EXPECT_EQ(getSigned32le(bitmap + BitmapDescriptor::viewOrigin), ORIGIN_BOTTOM_LEFT);
    if (depth == 8) {
        EXPECT_EQ(getSigned32le(bitmap + BitmapDescriptor::colorCount), 256);
        EXPECT_EQ(getSigned32le(bitmap + BitmapDescriptor::colorOrder), COLOR_ORDER_PALETTE);
        EXPECT_EQ(kernelBitmapPaletteEntries(bitmap), 256u);
        const uint8_t* palette = kernelBitmapPalette(bitmap);
        for (uint32_t e = 0; e < 256; ++e) {
            const uint8_t* block = &host.paletteBlock[PALETTE_BLOCK_ENTRIES + 4 * e];
            // The first three bytes of an entry survive the trip; the fourth must come back as
            // zero whatever the saved block held.
            const Bytes want = {block[0], block[1], block[2], 0x00};
            ASSERT_EQ(hexBytes(palette + 4 * e, 4), hexBytes(want)) << "palette entry " << e;
        }
    } else {
        EXPECT_EQ(getSigned32le(bitmap + BitmapDescriptor::colorCount), 0);
        EXPECT_EQ(getSigned32le(bitmap + BitmapDescriptor::colorOrder), COLOR_ORDER_DIRECT);
        EXPECT_EQ(kernelBitmapPaletteEntries(bitmap), 0u);
    }
    // The bitmap handed out by the load is released here, after the last look at its descriptor
    // and palette.
    kernelDestroyBitmap(bitmap);
}

TEST_F(RoundTripTest, EveryDepthAndStorageLoadsBackAsSaved) {
    for (int32_t depth : kDepths) {
        const uint32_t pixelBytes = static_cast<uint32_t>(depth) / 8;
        for (uint32_t format : {TGA_PLAIN, TGA_RLE}) {
            for (const Shape& s : kShapes) {
                SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(depth) +
                             (format == TGA_RLE ? " bits, run-length" : " bits, plain"));
                kernelClearMemoryFiles();
                SaveHost host(s.width, s.height, depth);
                fillImage(host, s, pixelBytes, static_cast<uint32_t>(s.width * 7 + depth));
                expectRoundTrip(host, depth, format);
            }
        }
    }
}

// Saves from a top-left origin, so the rows are reversed on the way to the file.
TEST_F(RoundTripTest, TopFirstBitmapsComeBackBottomFirst) {
    for (int32_t depth : kDepths) {
        for (uint32_t format : {TGA_PLAIN, TGA_RLE}) {
            SCOPED_TRACE(std::to_string(depth) + (format == TGA_RLE ? " bits, run-length" : " bits, plain"));
            kernelClearMemoryFiles();
            SaveHost host(33, 4, depth, ORIGIN_TOP_LEFT);
            host.fillRows(33 * static_cast<uint32_t>(depth) / 8, static_cast<uint32_t>(depth) / 8, 41);
            expectRoundTrip(host, depth, format);
        }
    }
}

// 65535 is the largest width that the 16-bit field of a TGA header can hold. The narrowest and
// widest pixels are enough here.
TEST_F(RoundTripTest, WidestRowsLoadBackAsSaved) {
    for (int32_t depth : {8, 32}) {
        for (uint32_t format : {TGA_PLAIN, TGA_RLE}) {
            SCOPED_TRACE(std::to_string(depth) + (format == TGA_RLE ? " bits, run-length" : " bits, plain"));
            kernelClearMemoryFiles();
            const uint32_t pixelBytes = static_cast<uint32_t>(depth) / 8;
            SaveHost host(65535, 3, depth);
            host.fillRows(65535 * pixelBytes, pixelBytes, 53);
            // One row of a single colour: 512 run packets.
            for (uint32_t at = pixelBytes; at < 65535 * pixelBytes; ++at) host.rows[1][at] = host.rows[1][at % pixelBytes];
            expectRoundTrip(host, depth, format);
        }
    }
}

}  // namespace
