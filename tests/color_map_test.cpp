/*
 * Checks how a colour map is read, converted, skipped or replaced by grey, and how the bitmap's
 * colour count and palette follow from it. Most tests pair a header with the bytes that follow the
 * identification field, pass both to runColorMap and compare the MapRun it returns. That record is
 * a copy, taken before the bitmap is destroyed, so it can be examined freely afterwards. The
 * kernel's call trace is shared state and is cleared before each traced load. The bit extraction
 * test and the last test, which brings its own bitmap record, call the code under test directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "read/color_map.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/read_support.h"

namespace {

using ColorMapTest = KernelTest;

// Larger than any count a load is expected to give, those being at most 256, so finding it
// afterwards means that colorCount was not written.
constexpr uint32_t kUntouched = 0x77777777;

// What one loadColorMap call returned and left behind.
struct MapRun {
    int32_t result = 0;
    uint32_t byteCount = 0;
    uint32_t colorCount = 0;
    Bytes palette;              // the bitmap's palette, 256 entries
    uint32_t paletteEntries = 0;  // count given to the last hostSetPalette
    // The service calls in the order they were made, as text such as "read(64)" or "palette(256)".
    // Comparing the whole list also shows calls that should not have happened.
    std::vector<std::string> trace;
    // Where the file stands after the call. The file begins with the map, so this is also the
    // number of map bytes passed over.
    int32_t positionAfter = 0;
};

// Runs loadColorMap on a file that holds `afterIdField` (the handle stands at
// its start, as after the identification field), for a header that has
// already passed validation.
MapRun runColorMap(const TgaHeader& header, const Bytes& afterIdField) {
    OpenMemoryFile open(afterIdField, "mem:map.bin");
    // The bitmap is 8 bits deep whatever the header says, so differences between the cases come
    // from the header and the map bytes.
    uint8_t* bitmap = kernelCreateBitmap(header.width, header.height, 8);
    put32le(bitmap + BitmapDescriptor::colorCount, kUntouched);

    MapRun run;
    // Filled with a value no case expects, so that a result of 0 bytes must have been written by
    // the load.
    run.byteCount = 0xDEADBEEF;
    // Tracing covers the load alone; the set-up above and the queries below stay out of the trace.
    kernelClearTrace();
    kernelSetTracing(true);
    run.result = loadColorMap(open.handle(), header, bitmap, &run.byteCount);
    kernelSetTracing(false);
    run.trace = traceText();
    run.colorCount = get32le(bitmap + BitmapDescriptor::colorCount);
    const uint8_t* palette = kernelBitmapPalette(bitmap);
    // All 256 entries are copied, however many were set, and this has to happen before the bitmap
    // is destroyed.
    run.palette.assign(palette, palette + 1024);
    run.paletteEntries = kernelBitmapPaletteEntries(bitmap);
    run.positionAfter = open.position();
    kernelDestroyBitmap(bitmap);
    return run;
}

// rfind with position 0 can match only at the start of the string, so this counts palette calls
// whatever their entry count.
size_t paletteCalls(const MapRun& run) {
    return std::count_if(run.trace.begin(), run.trace.end(),
                         [](const std::string& s) { return s.rfind("palette(", 0) == 0; });
}

// Four bytes per entry; index must be below 256, the size of the copied palette.
Bytes entryAt(const Bytes& palette, uint32_t index) {
    return Bytes(palette.begin() + index * 4, palette.begin() + index * 4 + 4);
}

// ---- Entry conversion -------------------------------------------------

struct EntryCase {
    const char* name;
    uint8_t entrySize;
    Bytes stored;  // one entry, (entrySize + 7) / 8 bytes
    Bytes want;    // blue, green, red, fourth
};

// Stored bytes form a little-endian number whose lowest bits are blue, then green, then red, each
// field a third of the entry size rounded down. A field is shifted up to the top of its byte and
// the low bits stay 0, so 5-bit white is 248, not 255. For example, 0x21 0x03 at 12 bits is 0x321,
// with fields 1, 2 and 3 that become 0x10, 0x20 and 0x30. The byte E4 splits into 0, 1, 2 and an
// ignored 3, giving 0, 64 and 128. From 24 bits on, whole bytes are taken.
const EntryCase kEntries[] = {
    {"16-bit blue", 16, {0x1F, 0x00}, {248, 0, 0, 0}},
    {"16-bit green", 16, {0xE0, 0x03}, {0, 248, 0, 0}},
    {"16-bit red", 16, {0x00, 0x7C}, {0, 0, 248, 0}},
    {"16-bit white", 16, {0xFF, 0x7F}, {248, 248, 248, 0}},
    {"16-bit top bit ignored", 16, {0x00, 0x80}, {0, 0, 0, 0}},
    {"16-bit low bit of each field", 16, {0x21, 0x04}, {8, 8, 8, 0}},
    {"15-bit", 15, {0x21, 0x04}, {8, 8, 8, 0}},
    {"15-bit white", 15, {0xFF, 0x7F}, {248, 248, 248, 0}},
    {"8-bit E4", 8, {0xE4}, {0, 64, 128, 0}},
    {"8-bit FF, top two bits ignored", 8, {0xFF}, {192, 192, 192, 0}},
    {"8-bit 3F", 8, {0x3F}, {192, 192, 192, 0}},
    {"24-bit", 24, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 0x00}},
    {"32-bit keeps the fourth byte", 32, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30, 0x40}},
    {"25-bit is four bytes, fourth kept", 25, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30, 0x40}},
    {"40-bit drops the fourth and fifth", 40, {0x10, 0x20, 0x30, 0x40, 0x50}, {0x10, 0x20, 0x30, 0x00}},
    {"12-bit, three 4-bit fields", 12, {0x21, 0x03}, {0x10, 0x20, 0x30, 0}},
    {"21-bit, three 7-bit fields", 21, {0x81, 0x3F, 0x10}, {0x02, 0xFE, 0x80, 0}},
    {"23-bit ignores bits 21 and 22", 23, {0x00, 0x00, 0x60}, {0, 0, 0, 0}},
    {"18-bit, three 6-bit fields", 18, {0x3F, 0x00, 0x03}, {0xFC, 0x00, 0xC0, 0}},
    {"2-bit entries are black", 2, {0xFF}, {0, 0, 0, 0}},
};

}  // namespace

TEST_F(ColorMapTest, ConvertsEachEntrySize) {
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE(c.name);
        // The tested entry sits between two all-zero entries, so that an
        // entry taken from the wrong offset shows.
        const Bytes zero(c.stored.size(), 0);
        const Bytes map = joinBytes({zero, c.stored, zero});
        // The header declares three entries from index 0, which puts the tested one at palette
        // index 1. The stored bytes must match the entry size, or the map would be longer or
        // shorter than declared.
        const MapRun run = runColorMap(tgaHeaderWithMap(1, 2, 2, 8, 0, 3, c.entrySize), map);
        ASSERT_EQ(run.result, RESULT_OK);
        EXPECT_EQ(run.byteCount, map.size());
        EXPECT_EQ(hexBytes(entryAt(run.palette, 1)), hexBytes(c.want))
            << "have " << hexBytes(entryAt(run.palette, 1)) << ", want " << hexBytes(c.want);
        EXPECT_EQ(hexBytes(entryAt(run.palette, 0)), "00 00 00 00");
        EXPECT_EQ(hexBytes(entryAt(run.palette, 2)), "00 00 00 00");
        EXPECT_EQ(run.paletteEntries, 3u);
    }
}

// Bits are read from the lowest upward and each pushes the earlier ones up, so the first bit read
// ends highest. Three bits of 0x01 are read as 1, 0, 0 and give binary 100, or 0x04. Offsets count
// through the whole source: bit 29 is bit 5 of the fourth byte.
TEST(ExtractBits, TakesBitsUpwardAndShiftsThemInFromBelow) {
    struct BitsCase {
        const char* name;
        Bytes src;
        uint32_t offset;
        uint32_t count;
        Bytes want;  // two output bytes, prefilled with AA AA
    };
    const BitsCase cases[] = {
        {"no bits clears only the first byte", {0xFF}, 0, 0, {0x00, 0xAA}},
        {"one set bit", {0x01}, 0, 1, {0x01, 0xAA}},
        {"three bits come out reversed", {0x01}, 0, 3, {0x04, 0xAA}},
        {"from an offset", {0x06}, 1, 2, {0x03, 0xAA}},
        {"across a byte boundary", {0x80, 0x00}, 7, 2, {0x02, 0xAA}},
        {"across a byte boundary, both set", {0x80, 0x01}, 7, 2, {0x03, 0xAA}},
        {"eight bits fill the first byte only", {0x01}, 0, 8, {0x80, 0xAA}},
        {"a ninth bit goes to a cleared second byte", {0xFF, 0x00}, 0, 9, {0xFF, 0x00}},
        {"sixteen bits", {0x01, 0x80}, 0, 16, {0x80, 0x01}},
        {"a far offset", {0x00, 0x00, 0x00, 0x20}, 29, 1, {0x01, 0xAA}},
    };
    for (const BitsCase& c : cases) {
        // Prefilled anew for each case, so a byte that was left alone still reads AA. An output
        // byte is cleared when it is started: the ninth bit makes the second byte 00 even though
        // the bit itself is 0.
        uint8_t out[2] = {0xAA, 0xAA};
        extractBits(c.src.data(), c.offset, c.count, out);
        EXPECT_EQ(hexBytes(out, 2), hexBytes(c.want))
            << c.name << ": have " << hexBytes(out, 2) << ", want " << hexBytes(c.want);
    }
}

TEST_F(ColorMapTest, StoredEntryGoesToFirstIndexPlusItsPosition) {
    struct FirstCase {
        const char* name;
        uint16_t first;
        uint16_t length;
        uint32_t wantCount;
    };
    // The expected count is first plus length, at most 256. With first 254 and length 4, two
    // entries land at 254 and 255, the other two are dropped, and 258 becomes 256.
    const FirstCase cases[] = {
        {"first 0", 0, 3, 3},
        {"first 2, length 4", 2, 4, 6},
        {"entries beyond 255 are dropped", 254, 4, 256},
        {"last index only", 255, 1, 256},
        {"first 256 converts nothing", 256, 2, 256},
        {"first 300", 300, 1, 256},
        {"full map after an offset", 10, 256, 256},
    };
    for (const FirstCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes map = patternBytes(c.length * 3u, c.first + 1u);
        const MapRun run = runColorMap(tgaHeaderWithMap(1, 2, 2, 8, c.first, c.length, 24), map);
        ASSERT_EQ(run.result, RESULT_OK);
        EXPECT_EQ(run.byteCount, map.size()) << "colour map bytes";
        EXPECT_EQ(run.colorCount, c.wantCount) << "have " << run.colorCount << ", want " << c.wantCount;
        // The whole map is read in one go, dropped entries included, because the pixels start
        // after it. The palette is then set once, even when nothing was converted.
        EXPECT_EQ(run.trace, (std::vector<std::string>{"read(" + std::to_string(map.size()) + ")",
                                                        "palette(" + std::to_string(c.wantCount) + ")"}));

        // The expected palette is built here from the stored bytes: entry k goes to first + k
        // while that is below 256, and its fourth byte stays 0 because 24-bit entries have none.
        Bytes want(1024, 0);
        for (uint32_t k = 0; k < c.length && c.first + k < 256u; ++k)
            std::copy(map.begin() + k * 3, map.begin() + k * 3 + 3, want.begin() + (c.first + k) * 4);
        for (uint32_t i = 0; i < c.wantCount; ++i)
            EXPECT_EQ(hexBytes(entryAt(run.palette, i)), hexBytes(entryAt(want, i))) << "palette entry " << i;
    }
}

// ---- Limits, short maps, skipping ------------------------------------------

TEST_F(ColorMapTest, SizeLimitsApplyBeforeAnyRead) {
    struct LimitCase {
        const char* name;
        uint16_t first;
        uint16_t length;
        uint8_t entrySize;
        int32_t want;
    };
    // Two limits apply, 256 entries and 1024 bytes. 257 one-byte entries break only the first, and
    // 205 x 5 = 1025 breaks only the second, by a single byte. The first index plays no part: 100
    // + 256 passes.
    const LimitCase cases[] = {
        {"256 entries of 32 bits, 1024 bytes", 0, 256, 32, RESULT_OK},
        {"256 entries of 24 bits", 0, 256, 24, RESULT_OK},
        {"204 entries of 40 bits, 1020 bytes", 0, 204, 40, RESULT_OK},
        {"first index does not count toward the limit", 100, 256, 32, RESULT_OK},
        {"257 entries of 8 bits", 0, 257, 8, RESULT_BAD_FORMAT},
        {"257 entries of 16 bits", 0, 257, 16, RESULT_BAD_FORMAT},
        {"256 entries of 40 bits, 1280 bytes", 0, 256, 40, RESULT_BAD_FORMAT},
        {"205 entries of 40 bits, 1025 bytes", 0, 205, 40, RESULT_BAD_FORMAT},
        {"65535 entries", 0, 65535, 24, RESULT_BAD_FORMAT},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file holds the map in full, so a refusal can come only from the limits and not from
        // data running out.
        const uint32_t bytes = c.length * ((c.entrySize + 7u) / 8u);
        const MapRun run =
            runColorMap(tgaHeaderWithMap(1, 2, 2, 8, c.first, c.length, c.entrySize), Bytes(bytes, 0x11));
        EXPECT_EQ(run.result, c.want) << "have " << run.result << ", want " << c.want;
        if (c.want == RESULT_BAD_FORMAT) {
            EXPECT_TRUE(run.trace.empty()) << "service calls before refusing: " << run.trace.size();
            EXPECT_EQ(run.colorCount, kUntouched) << "colorCount written";
            EXPECT_EQ(run.paletteEntries, 0u) << "palette set";
            EXPECT_EQ(run.positionAfter, 0);
        } else {
            // After a good load the file must stand just behind the map, where the pixels begin.
            EXPECT_EQ(run.positionAfter, static_cast<int32_t>(bytes));
        }
    }
}

TEST_F(ColorMapTest, ShortMapIsRefusedWithoutTouchingTheBitmap) {
    // The map needs 4 x 3 = 12 bytes, so 11 is short by one.
    for (uint32_t present : {0u, 1u, 11u}) {
        SCOPED_TRACE("bytes present: " + std::to_string(present));
        const MapRun run = runColorMap(tgaHeaderWithMap(1, 2, 2, 8, 0, 4, 24), Bytes(present, 0x22));
        EXPECT_EQ(run.result, RESULT_BAD_FORMAT);
        EXPECT_EQ(run.colorCount, kUntouched);
        // Only palette calls are counted, not the whole trace: unlike an oversized map, a short
        // one is noticed by trying to read it.
        EXPECT_EQ(paletteCalls(run), 0u);
    }
}

TEST_F(ColorMapTest, MapOfDeepImagesIsSkippedAndStillCounted) {
    struct SkipCase {
        const char* name;
        TgaHeader header;
        std::string wantSeek;
        uint32_t wantBytes;
        uint32_t wantCount;
    };
    TgaHeader grey16 = tgaHeaderWithMap(3, 2, 2, 16, 0, 4, 24);
    // The count follows the same rule as for a map that is read: 5 + 10 = 15, and 250 + 10 is
    // capped at 256. Deep grey differs, getting 256 although its map has only four entries. The
    // 300-entry map would be refused if it were read, but skipping it is allowed.
    const SkipCase cases[] = {
        {"300 entries at 24 bits, beyond the read limit", tgaHeaderWithMap(2, 2, 2, 24, 0, 300, 24),
         "seek(900,1)", 900, 256},
        {"first 5, length 10", tgaHeaderWithMap(2, 2, 2, 16, 5, 10, 16), "seek(20,1)", 20, 15},
        {"run-length 32-bit", tgaHeaderWithMap(10, 2, 2, 32, 0, 4, 32), "seek(16,1)", 16, 4},
        {"first 250, length 10, capped", tgaHeaderWithMap(2, 2, 2, 24, 250, 10, 24), "seek(30,1)", 30, 256},
        {"16-bit grey gets the grey count", grey16, "seek(12,1)", 12, 256},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight bytes beyond the map keep the end of the skip inside the file.
        const MapRun run = runColorMap(c.header, Bytes(c.wantBytes + 8, 0x33));
        ASSERT_EQ(run.result, RESULT_OK);
        EXPECT_EQ(run.trace, std::vector<std::string>{c.wantSeek}) << "only the skip, no read, no palette";
        EXPECT_EQ(run.byteCount, c.wantBytes);
        EXPECT_EQ(run.colorCount, c.wantCount) << "have " << run.colorCount << ", want " << c.wantCount;
    }
}

TEST_F(ColorMapTest, NoMapMeansNothingReadOrSkipped) {
    struct NoMapCase {
        const char* name;
        TgaHeader header;
        uint32_t wantCount;
    };
    // The map fields are filled in while the header still says that no map is present.
    TgaHeader declaredOnly = tgaHeader(2, 2, 2, 16);
    declaredOnly.colorMapLength = 5;
    declaredOnly.colorMapFirst = 3;
    declaredOnly.colorMapEntrySize = 24;
    TgaHeader declared24 = declaredOnly;
    declared24.pixelDepth = 24;
    // Without map data the declared length alone becomes the count, and the first index is not
    // added: length 5 with first 3 gives 5, not 8, and length 0 with first 7 gives 0.
    const NoMapCase cases[] = {
        {"16-bit, map type 0, length 5", declaredOnly, 5},
        {"24-bit, map type 0, length 5", declared24, 5},
        {"colour-mapped with length 0", tgaHeaderWithMap(1, 2, 2, 8, 7, 0, 24), 0},
        {"24-bit, nothing declared", tgaHeader(2, 2, 2, 24), 0},
    };
    for (const NoMapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MapRun run = runColorMap(c.header, Bytes(64, 0x44));
        ASSERT_EQ(run.result, RESULT_OK);
        EXPECT_TRUE(run.trace.empty()) << "first call: " << (run.trace.empty() ? "" : run.trace[0]);
        EXPECT_EQ(run.byteCount, 0u);
        EXPECT_EQ(run.colorCount, c.wantCount) << "have " << run.colorCount << ", want " << c.wantCount;
    }
}

// ---- Grey palette ------------------------------------------------------------

TEST_F(ColorMapTest, GreyPaletteForGreyAndOneBytePixels) {
    struct GreyCase {
        const char* name;
        TgaHeader header;
    };
    // What counts is that a pixel takes one byte, so 5-bit and 8-bit true colour get the grey ramp
    // as well. The last case has a map of its own, whose colours must not show through.
    const GreyCase cases[] = {
        {"8-bit grey", tgaHeader(3, 2, 2, 8)},
        {"8-bit run-length grey", tgaHeader(11, 2, 2, 8)},
        {"8-bit true colour", tgaHeader(2, 2, 2, 8)},
        {"8-bit run-length true colour", tgaHeader(10, 2, 2, 8)},
        {"5-bit true colour", tgaHeader(2, 2, 2, 5)},
        {"8-bit grey with a 24-bit map", tgaHeaderWithMap(3, 2, 2, 8, 0, 3, 24)},
    };
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Nine bytes are exactly the three 24-bit entries of the last case; the other headers
        // declare no map.
        const MapRun run = runColorMap(c.header, Bytes(9, 0x55));
        ASSERT_EQ(run.result, RESULT_OK);
        EXPECT_EQ(run.colorCount, 256u);
        // One call even when there was a map: the palette is finished first and handed over once.
        EXPECT_EQ(paletteCalls(run), 1u);
        EXPECT_EQ(run.paletteEntries, 256u);
        for (uint32_t i = 0; i < 256; ++i) {
            const Bytes want{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            ASSERT_EQ(hexBytes(entryAt(run.palette, i)), hexBytes(want)) << "entry " << i;
        }
    }
}

TEST_F(ColorMapTest, GreyPaletteKeepsTheFourthByteOfTheMap) {
    // An 8-bit true-colour file with a 32-bit map: the map is read and
    // converted, then its colours give way to grey; the fourth bytes stay.
    Bytes map;
    // Entry k carries 0x40 + k in its fourth byte and lands at index 4 + k, so index 4 should end
    // as 04 04 04 40 and index 19 as 13 13 13 4F.
    for (uint32_t k = 0; k < 16; ++k) map.insert(map.end(), {0x99, 0x99, 0x99, uint8_t(0x40 + k)});
    const MapRun run = runColorMap(tgaHeaderWithMap(2, 2, 2, 8, 4, 16, 32), map);
    ASSERT_EQ(run.result, RESULT_OK);
    EXPECT_EQ(run.trace, (std::vector<std::string>{"read(64)", "palette(256)"}));
    EXPECT_EQ(run.colorCount, 256u);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t fourth = (i >= 4 && i < 20) ? uint8_t(0x40 + i - 4) : 0;
        const Bytes want{uint8_t(i), uint8_t(i), uint8_t(i), fourth};
        EXPECT_EQ(hexBytes(entryAt(run.palette, i)), hexBytes(want)) << "entry " << i;
    }
}

TEST_F(ColorMapTest, DeepGreyGetsACountButNoPalette) {
    // Grey pixels of two or more bytes cannot index a palette, yet the count is still 256. True
    // colour at 24 bits with nothing declared gets 0 instead.
    for (const TgaHeader& h : {tgaHeader(3, 2, 2, 16), tgaHeader(11, 2, 2, 16), tgaHeader(3, 2, 2, 24)}) {
        const MapRun run = runColorMap(h, {});
        ASSERT_EQ(run.result, RESULT_OK);
        EXPECT_EQ(run.colorCount, 256u) << "depth " << int(h.pixelDepth);
        EXPECT_EQ(paletteCalls(run), 0u) << "depth " << int(h.pixelDepth);
    }
}

// A host that keeps bitmaps of its own still gets its palette: the kernel
// keeps it by the record's address and writes nothing into the record,
// whose bytes beyond the filter's fields are the host's.
TEST_F(ColorMapTest, KernelKeepsThePaletteOfAHostsOwnRecord) {
    Bytes record(0x38, 0xA5);  // the least a bitmap record holds
    put32le(&record[BitmapDescriptor::width], 4);
    put32le(&record[BitmapDescriptor::height], 1);
    put32le(&record[BitmapDescriptor::bitsPerPixel], 8);
    const Bytes entries = patternBytes(3 * 4, 21);  // three 32-bit entries, alpha in the fourth byte
    const TgaHeader header = tgaHeaderWithMap(1, 4, 1, 8, 1, 3, 32);
    OpenMemoryFile open(entries, "mem:own.bin");
    uint32_t byteCount = 0;
    ASSERT_EQ(loadColorMap(open.handle(), header, record.data(), &byteCount), RESULT_OK);

    Bytes want = record;
    put32le(&want[BitmapDescriptor::colorCount], 4);
    EXPECT_TRUE(record == want) << "bytes other than colorCount changed";
    const uint8_t* palette = kernelBitmapPalette(record.data());
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(kernelBitmapPaletteEntries(record.data()), 4u);
    Bytes kept(palette, palette + 1024);
    Bytes wantPalette(1024, 0);
    std::copy(entries.begin(), entries.end(), wantPalette.begin() + 4);  // from index 1
    EXPECT_TRUE(kept == wantPalette);

    // A later palette replaces the whole of the last one.
    const uint8_t two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The last argument counts four-byte entries, not bytes, and success is reported as 1.
    EXPECT_EQ(hostSetPalette(record.data(), two, 2), 1);
    EXPECT_EQ(kernelBitmapPaletteEntries(record.data()), 2u);
    palette = kernelBitmapPalette(record.data());
    // Entry 2 held a map colour before; zeros there show that entries beyond the new count were
    // cleared, not kept.
    EXPECT_TRUE(Bytes(palette, palette + 12) == (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));

    // The record is the test's own memory and is not given to kernelDestroyBitmap, so its palette
    // has to be dropped by this call. Otherwise the kernel would still hold one under the address
    // after the record is gone.
    kernelForgetBitmapPalette(record.data());
    EXPECT_EQ(kernelBitmapPalette(record.data()), nullptr);
    EXPECT_EQ(kernelBitmapPaletteEntries(record.data()), 0u);
}
