// Hostile and broken files, each with the one result it must give and the
// rows it may hand over; the fixture fails any case that leaves an
// allocation or a handle behind. Expectations are written out by hand, not
// taken from the fuzzers' reference model, so that the two check each other.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/tga_builder.h"

namespace {

using BadInputTest = KernelTest;

Bytes repeated(uint32_t count, uint8_t value) { return Bytes(count, value); }

// The defaults on the last two members let a table row stop after the row count. An empty firstRow
// means "not checked", so a case whose rows hold no bytes is judged by result and row count alone.
struct LoadCase {
    const char* name;
    Bytes file;
    int32_t result;
    // Counts rows delivered even when the load fails: a file that breaks off in its second row
    // still gives 1 here.
    size_t rows;          // rows handed over
    Bytes firstRow = {};  // when given, what the first row must hold
    LoadOptions options = {};
};

// Loads each file and compares result, row count, first row and row numbers. The checks are
// EXPECTs, so one failing case does not keep the later ones from running, and the first row is
// looked at only when at least one row arrived.
void runLoadCases(const std::vector<LoadCase>& cases) {
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadOutcome got = loadBytes(c.file, c.options);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.rows.size(), c.rows);
        if (!c.firstRow.empty() && !got.rows.empty()) {
            EXPECT_EQ(hexBytes(got.rows[0].pixels), hexBytes(c.firstRow));
        }
        // Rows must arrive in file order, numbered from 0 without gaps. The tables in this file
        // all leave options at their defaults, so the loads start at row 0.
        for (size_t i = 0; i < got.rows.size(); ++i) EXPECT_EQ(got.rows[i].index, static_cast<int32_t>(i));
        // Asked after each case, not once at the end, so that a leftover is reported under the
        // name of the case that caused it.
        EXPECT_EQ(kernelLiveAllocations(), 0);
        EXPECT_EQ(kernelOpenHandles(), 0);
    }
}

// Loaded with width 3 and height 2, this gives a first row of 1 to 9 and a second of 10 to 18.
const Bytes kPixels6 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // 2 x 3 at 24 bits

TEST_F(BadInputTest, HeaderFieldsAtTheirExtremes) {
    const Bytes truecolor = kPixels6;
    // The header arguments run: id length, map type, image type, map first index, map length, map
    // entry size, width, height, depth, descriptor, then optionally the two origins. Rows count
    // only when complete. Three bytes fill three rows of a 1 x 65535 image at 8 bits, but none of
    // a 65535 x 1 image. Likewise the single packet 0xFF gives 128 pixels, far short of a
    // 65535-pixel row, so nothing is handed over.
    std::vector<LoadCase> cases = {
        {"idLength 0", joinBytes({headerBytes(0, 0, 2, 0, 0, 0, 3, 2, 24, 0), truecolor}), RESULT_OK, 2},
        {"idLength 1", joinBytes({headerBytes(1, 0, 2, 0, 0, 0, 3, 2, 24, 0), {0xEE}, truecolor}), RESULT_OK, 2,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"idLength 255", joinBytes({headerBytes(255, 0, 2, 0, 0, 0, 3, 2, 24, 0), repeated(255, 0xEE), truecolor}),
         RESULT_OK, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"id field longer than the file", joinBytes({headerBytes(255, 0, 2, 0, 0, 0, 3, 2, 24, 0), repeated(254, 0xEE)}),
         RESULT_READ_FAILED, 0},
        {"id field longer than the whole image", joinBytes({headerBytes(200, 0, 2, 0, 0, 0, 3, 2, 24, 0), truecolor}),
         RESULT_READ_FAILED, 0},
        {"colorMapType 2", joinBytes({headerBytes(0, 2, 2, 0, 0, 0, 3, 2, 24, 0), truecolor}), RESULT_BAD_FORMAT, 0},
        {"colorMapType 255", joinBytes({headerBytes(0, 255, 2, 0, 0, 0, 3, 2, 24, 0), truecolor}), RESULT_BAD_FORMAT, 0},
        {"imageType 0", joinBytes({headerBytes(0, 0, 0, 0, 0, 0, 3, 2, 24, 0), truecolor}), RESULT_BAD_FORMAT, 0},
        {"imageType 4", joinBytes({headerBytes(0, 0, 4, 0, 0, 0, 3, 2, 24, 0), truecolor}), RESULT_BAD_FORMAT, 0},
        {"imageType 8", joinBytes({headerBytes(0, 0, 8, 0, 0, 0, 3, 2, 24, 0), truecolor}), RESULT_BAD_FORMAT, 0},
        {"imageType 12", joinBytes({headerBytes(0, 0, 12, 0, 0, 0, 3, 2, 24, 0), truecolor}), RESULT_BAD_FORMAT, 0},
        {"imageType 255", joinBytes({headerBytes(0, 0, 255, 0, 0, 0, 3, 2, 24, 0), truecolor}), RESULT_BAD_FORMAT, 0},
        {"origins at 65535 are ignored",
         joinBytes({headerBytes(0, 0, 2, 0, 0, 0, 3, 2, 24, 0, 65535, 65535), truecolor}), RESULT_OK, 2},
        {"width 0: rows of no bytes", headerBytes(0, 0, 2, 0, 0, 0, 0, 5, 24, 0), RESULT_OK, 5},
        {"height 0: no rows", headerBytes(0, 0, 2, 0, 0, 0, 7, 0, 24, 0), RESULT_OK, 0},
        {"width and height 0", headerBytes(0, 0, 10, 0, 0, 0, 0, 0, 32, 0), RESULT_OK, 0},
        {"run-length width 0", headerBytes(0, 0, 10, 0, 0, 0, 0, 3, 24, 0), RESULT_OK, 3},
        {"width 1 height 1", joinBytes({headerBytes(0, 0, 2, 0, 0, 0, 1, 1, 24, 0), {7, 8, 9}}), RESULT_OK, 1, {7, 8, 9}},
        {"width 65535, tiny file", joinBytes({headerBytes(0, 0, 2, 0, 0, 0, 65535, 1, 8, 0), {1, 2, 3}}), RESULT_READ_FAILED, 0},
        {"height 65535, tiny file", joinBytes({headerBytes(0, 0, 2, 0, 0, 0, 1, 65535, 8, 0), {1, 2, 3}}), RESULT_READ_FAILED, 3},
        {"huge plain 32-bit image, header only", headerBytes(0, 0, 2, 0, 0, 0, 65535, 65535, 32, 0), RESULT_READ_FAILED, 0},
        {"huge run-length image, header only", headerBytes(0, 0, 10, 0, 0, 0, 65535, 65535, 32, 0x20), RESULT_READ_FAILED, 0},
        {"huge run-length image, one packet", joinBytes({headerBytes(0, 0, 10, 0, 0, 0, 65535, 65535, 32, 0), {0xFF, 1, 2, 3, 4}}),
         RESULT_READ_FAILED, 0},
        {"huge colour-mapped image, full map, no pixels",
         joinBytes({headerBytes(0, 1, 9, 0, 256, 32, 65535, 65535, 8, 0), repeated(1024, 0x40)}), RESULT_READ_FAILED, 0},
    };
    runLoadCases(cases);
}

TEST_F(BadInputTest, EveryDepthFromZeroTo255) {
    for (uint32_t depth = 0; depth <= 255; ++depth) {
        SCOPED_TRACE("pixelDepth " + std::to_string(depth));
        // Depth is rounded up to whole bytes: 0 gives 0, 1 to 8 give 1, and 255 gives 32. At depth
        // 0 the rows are still delivered but hold no bytes.
        const uint32_t pb = (depth + 7) / 8;
        const Bytes pixels = patternBytes(3 * 2 * pb, depth + 1);

        // True colour and grey accept any depth; colour-mapped only 8.
        for (uint8_t type : {2, 3}) {
            const LoadOutcome got = loadBytes(tgaFile(tgaHeader(type, 3, 2, static_cast<uint8_t>(depth)), pixels));
            // ASSERT, because the lines below index both rows.
            ASSERT_EQ(got.result, RESULT_OK);
            ASSERT_EQ(got.rows.size(), 2u);
            EXPECT_EQ(got.rows[0].pixels, Bytes(pixels.begin(), pixels.begin() + 3 * pb));
            EXPECT_EQ(got.rows[1].pixels, Bytes(pixels.begin() + 3 * pb, pixels.end()));
        }
        // Run-length pixels of every width, up to 32 bytes, as one run and raw packets.
        Bytes packets = {0x82};
        // The stream is 0x82 and one pixel, a run of three that fills row 0, then 0x02 and three
        // stored pixels, a raw packet that fills row 1. At depth 16 that makes 1 + 2 + 1 + 6 = 10
        // bytes.
        packets.insert(packets.end(), pixels.begin(), pixels.begin() + pb);
        packets.push_back(0x02);
        packets.insert(packets.end(), pixels.begin() + 3 * pb, pixels.end());
        for (uint8_t type : {10, 11}) {
            const LoadOutcome got = loadBytes(tgaFile(tgaHeader(type, 3, 2, static_cast<uint8_t>(depth)), packets));
            ASSERT_EQ(got.result, RESULT_OK);
            ASSERT_EQ(got.rows.size(), 2u);
            Bytes run;
            for (int i = 0; i < 3; ++i) run.insert(run.end(), pixels.begin(), pixels.begin() + pb);
            EXPECT_EQ(got.rows[0].pixels, run);
            EXPECT_EQ(got.rows[1].pixels, Bytes(pixels.begin() + 3 * pb, pixels.end()));
        }
        // Two 3-byte map entries and six one-byte indices make a complete file at depth 8. Depths
        // 1 to 7 also take one byte per pixel and are refused all the same: the depth itself must
        // be 8, not just its byte count.
        const Bytes mapped = tgaFile(tgaHeaderWithMap(1, 3, 2, static_cast<uint8_t>(depth), 0, 2, 24), {0, 1, 1, 0, 1, 0},
                                     patternBytes(6, 3));
        EXPECT_EQ(loadBytes(mapped).result, depth == 8 ? RESULT_OK : RESULT_BAD_FORMAT);
        // One byte short of the last pixel: the first row only, then -7.
        Bytes cut = tgaFile(tgaHeader(2, 3, 2, static_cast<uint8_t>(depth)), pixels);
        // At depth 0 there are no pixel bytes to cut, and pop_back would shorten the header
        // instead.
        if (pb > 0) {
            cut.pop_back();
            const LoadOutcome short1 = loadBytes(cut);
            EXPECT_EQ(short1.result, RESULT_READ_FAILED);
            EXPECT_EQ(short1.rows.size(), 1u);
        }
    }
}

TEST_F(BadInputTest, ColourMapsOfEveryEntrySize) {
    const Bytes indices = {0, 1, 2, 3, 3, 2};
    for (uint32_t bits = 0; bits <= 255; ++bits) {
        SCOPED_TRACE("colorMapEntrySize " + std::to_string(bits));
        // Four entries of at most 32 bytes come to 128 bytes, well inside the 1024-byte limit on a
        // map that is read, so each entry size is expected to load.
        const uint32_t entryBytes = (bits + 7) / 8;
        const Bytes map = patternBytes(4 * entryBytes, bits + 7);
        uint8_t* bitmap = nullptr;
        const LoadOutcome got = loadBytes(tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 0, 4, static_cast<uint8_t>(bits)), indices, map),
                                          {}, &bitmap);
        // The map's byte count alone decides where the pixels start.
        EXPECT_EQ(got.result, RESULT_OK);
        ASSERT_EQ(got.rows.size(), 2u);
        // Rows carry the stored indices, not the colours they stand for. Had the map's size been
        // worked out wrongly, map bytes would turn up here or the indices would be shifted.
        EXPECT_EQ(got.rows[0].pixels, Bytes(indices.begin(), indices.begin() + 3));
        EXPECT_EQ(get32le(bitmap + BitmapDescriptor::colorCount), 4u);
        EXPECT_EQ(kernelBitmapPaletteEntries(bitmap), 4u);
        const uint8_t* palette = kernelBitmapPalette(bitmap);
        // A colour field gets a third of the entry's bits, rounded down, so with 0 to 2 bits it
        // has none and the entries come out black.
        if (bits <= 2) {
            EXPECT_EQ(hexBytes(palette, 16), hexBytes(Bytes(16, 0)));
        }
        // From 24 bits on, the first three bytes are blue, green and red as stored. The fourth
        // survives only in four-byte entries, which means 25 to 32 bits; at 40 bits, entry k
        // starts at byte 5k and its fourth palette byte is 0.
        if (bits >= 24) {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint8_t* entry = &map[k * entryBytes];
                const uint8_t fourth = entryBytes == 4 ? entry[3] : 0;
                EXPECT_EQ(hexBytes(palette + 4 * k, 4), hexBytes(Bytes{entry[0], entry[1], entry[2], fourth}));
            }
        }
        kernelDestroyBitmap(bitmap);
    }
}

TEST_F(BadInputTest, ColourMapsThatDoNotFit) {
    const Bytes indices = {0, 1, 2, 3, 3, 2};
    // A map that is read may have at most 256 entries and 1024 bytes: 204 x 5 = 1020 passes, 256 x
    // 5 = 1280 does not. Sixteen 3-byte entries need 48 bytes. With 47 the map is short and the
    // format is refused, with 48 the map is whole and it is the pixels that fail to read. A deep
    // image's map is skipped, so neither limit applies to it, and a skip beyond the file shows
    // only when the first row is read.
    std::vector<LoadCase> cases = {
        {"257 entries", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 0, 257, 8), indices, repeated(257, 1)), RESULT_BAD_FORMAT, 0},
        {"65535 entries", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 0, 65535, 8), indices, repeated(2000, 1)), RESULT_BAD_FORMAT, 0},
        {"256 entries of 40 bits", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 0, 256, 40), indices, repeated(1280, 1)), RESULT_BAD_FORMAT, 0},
        {"256 entries of 32 bits", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 0, 256, 32), indices, repeated(1024, 1)), RESULT_OK, 2},
        {"204 entries of 40 bits", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 0, 204, 40), indices, repeated(1020, 1)), RESULT_OK, 2,
         {0, 1, 2}},
        {"map shorter than declared", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 0, 16, 24), {}, repeated(47, 1)), RESULT_BAD_FORMAT, 0},
        {"map ends the file", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 0, 16, 24), {}, repeated(48, 1)), RESULT_READ_FAILED, 0},
        {"first index beyond the length", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 300, 4, 24), indices, repeated(12, 9)), RESULT_OK, 2,
         {0, 1, 2}},
        {"first index 65535", tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 65535, 4, 24), indices, repeated(12, 9)), RESULT_OK, 2},
        {"map of no entries", tgaFile(tgaHeaderWithMap(9, 3, 2, 8, 0, 0, 24), {0x85, 7}), RESULT_OK, 2, {7, 7, 7}},
        {"deep image skips a map longer than the file",
         tgaFile(tgaHeaderWithMap(2, 3, 2, 24, 0, 65535, 255), kPixels6), RESULT_READ_FAILED, 0},
        {"deep image skips a short map", tgaFile(tgaHeaderWithMap(2, 3, 2, 24, 0, 2, 16), kPixels6, {1, 2, 3, 4}), RESULT_OK, 2,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    runLoadCases(cases);

    // A first index beyond the palette: nothing converted, the count capped.
    uint8_t* bitmap = nullptr;
    loadBytes(tgaFile(tgaHeaderWithMap(1, 3, 2, 8, 300, 4, 24), indices, repeated(12, 9)), {}, &bitmap);
    // 300 + 4 would be 304; the count stops at the palette's 256 entries.
    EXPECT_EQ(get32le(bitmap + BitmapDescriptor::colorCount), 256u);
    EXPECT_EQ(hexBytes(kernelBitmapPalette(bitmap), 1024), hexBytes(Bytes(1024, 0)));
    kernelDestroyBitmap(bitmap);
}

TEST_F(BadInputTest, RunLengthStreamsThatEndEarlyOrRunOver) {
    const TgaHeader rgb = tgaHeader(10, 2, 2, 24);  // 2 x 2 at 3 bytes
    const Bytes P = {1, 2, 3};
    // A packet header with the top bit set is a run, otherwise raw, and its low seven bits plus
    // one give the pixel count. The raw packet 0x05 announces six pixels, yet its 12 bytes cover
    // the four the image needs, so the load succeeds. At depth 0 a 200 x 3 image needs 600 pixels:
    // four times 0xFF gives 512 and 0xD7 adds 88. Three times 0xFF gives 384, enough for one row
    // of 200 but not for two.
    std::vector<LoadCase> cases = {
        {"one run covers the image and more", tgaFile(rgb, joinBytes({{0xFF}, P})), RESULT_OK, 2, {1, 2, 3, 1, 2, 3}},
        {"packets past the last row are left alone", tgaFile(rgb, joinBytes({{0x83}, P, {0x7F}, repeated(5, 9)})), RESULT_OK, 2},
        {"raw packet runs past the last row, its tail missing", tgaFile(rgb, joinBytes({{0x05}, patternBytes(12, 1)})), RESULT_OK, 2},
        {"end of file at a packet header", tgaFile(rgb, joinBytes({{0x81}, P})), RESULT_READ_FAILED, 1, {1, 2, 3, 1, 2, 3}},
        {"end of file before a run value", tgaFile(rgb, joinBytes({{0x81}, P, {0x81}})), RESULT_READ_FAILED, 1},
        {"end of file inside a run value", tgaFile(rgb, joinBytes({{0x81}, P, {0x81, 4, 5}})), RESULT_READ_FAILED, 1},
        {"end of file inside a raw pixel", tgaFile(rgb, joinBytes({{0x81}, P, {0x01, 4, 5, 6, 7}})), RESULT_READ_FAILED, 1},
        {"end of file inside the first raw pixel", tgaFile(rgb, {0x00, 1, 2}), RESULT_READ_FAILED, 0},
        {"only a packet header", tgaFile(rgb, {0x85}), RESULT_READ_FAILED, 0},
        {"no pixel data at all", tgaFile(rgb, {}), RESULT_READ_FAILED, 0},
        {"depth 0: headers alone cover the image", tgaFile(tgaHeader(10, 200, 3, 0), {0xFF, 0xFF, 0xFF, 0xFF, 0xD7}), RESULT_OK, 3},
        {"depth 0: too few headers", tgaFile(tgaHeader(10, 200, 3, 0), {0xFF, 0xFF, 0xFF}), RESULT_READ_FAILED, 1},
        {"a row cut inside a packet that crosses rows",
         tgaFile(tgaHeader(10, 3, 3, 8), {0x04, 1, 2, 3, 4, 5, 0x83}), RESULT_READ_FAILED, 1, {1, 2, 3}},
    };
    runLoadCases(cases);
}

TEST_F(BadInputTest, PlainFilesThatEndEarly) {
    const TgaHeader rgb = tgaHeader(2, 3, 4, 24);  // rows of 9 bytes
    const Bytes pixels = patternBytes(36, 5);
    // With rows of 9 bytes, 18 bytes give two rows and 35 give three. The last three files are
    // shorter than the 18-byte header. Their zero bytes would mean image type 0, a bad format, so
    // a read failure shows that the header's length is checked before its fields.
    std::vector<LoadCase> cases = {
        {"no pixel data", tgaFile(rgb, {}), RESULT_READ_FAILED, 0},
        {"ends inside the first row", tgaFile(rgb, Bytes(pixels.begin(), pixels.begin() + 8)), RESULT_READ_FAILED, 0},
        {"ends at a row end", tgaFile(rgb, Bytes(pixels.begin(), pixels.begin() + 18)), RESULT_READ_FAILED, 2},
        {"ends a byte short", tgaFile(rgb, Bytes(pixels.begin(), pixels.end() - 1)), RESULT_READ_FAILED, 3},
        {"complete", tgaFile(rgb, pixels), RESULT_OK, 4},
        {"more bytes than the image", tgaFile(rgb, joinBytes({pixels, repeated(100, 1)})), RESULT_OK, 4},
        {"ten bytes in all", Bytes(10, 0), RESULT_READ_FAILED, 0},
        {"seventeen bytes", Bytes(17, 0), RESULT_READ_FAILED, 0},
        {"an empty file", Bytes(), RESULT_READ_FAILED, 0},
    };
    runLoadCases(cases);
}

// Bands that start more than 2 GiB into the pixel data: a 32-bit file
// position cannot reach them, so no row can be read there, but an empty band
// is still inside the image.
TEST_F(BadInputTest, BandsBeyondTwoGigabytes) {
    LoadOptions empty;
    // Row 10000 starts 10000 x 262140 = 2,621,400,000 bytes into the pixels, past the signed
    // 32-bit limit of 2,147,483,647. With no rows asked for, that must not matter.
    empty.firstRow = 10000;
    empty.rowCount = 0;
    EXPECT_EQ(loadBytes(tgaFile(tgaHeader(2, 65535, 65535, 32, 0x20), {}), empty).result, RESULT_OK);

    // The band's seek offset fits 32 bits, the position it leads to does not.
    Bytes map(65536, 0);
    Bytes row(65536);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7);
    LoadOptions far;
    // The band starts 32767 x 65536 = 2,147,418,112 bytes into the pixels, which still fits. The
    // header's 18 bytes and the map's 2048 x 32 = 65536 bytes bring the file position to
    // 2,147,483,666, which is 19 too many. The file holds one whole row, so a load that read on
    // without a working seek would find data to deliver.
    far.firstRow = 32767;
    far.rowCount = 1;
    const LoadOutcome got = loadBytes(tgaFile(tgaHeaderWithMap(3, 32768, 32768, 16, 0, 2048, 255, 0x20), row, map), far);
    EXPECT_EQ(got.result, RESULT_READ_FAILED);
    EXPECT_EQ(got.rows.size(), 0u) << "a row from the start of the pixel data handed over as row 32767";
}

}  // namespace
