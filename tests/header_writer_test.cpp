/*
 * Runs writeHeader on a file in the in-memory kernel and compares the bytes that arrive, the
 * sequence of write calls and whether the file is still open. runWriteHeader does this for all the
 * tests: it opens the file, arms a fault plan if it gets one, traces the single call, and then
 * collects the outcome. The tests hold the 18 header bytes to literal strings, the colour map to
 * its source entry by entry, and short writes to an early stop with what was written left in
 * place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/host_services.h"
#include "host/result.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/save_host.h"
#include "write/header_writer.h"

namespace {

using HeaderWriterTest = KernelTest;

constexpr const char* kFile = "mem:header.tga";
// The entries start at byte 8, so the block takes 8 + 1024 = 1032 bytes.
constexpr uint32_t kPaletteBlockBytes = PALETTE_BLOCK_ENTRIES + 256 * 4;

// A converted bitmap record as prepare hands it out. Its own depth is set to
// a value no header may carry: the header's depth comes from the request.
Bytes convertedBitmap(int32_t width, int32_t height) {
    Bytes b(KernelBitmap::size, 0);
    put32le(&b[BitmapDescriptor::width], static_cast<uint32_t>(width));
    put32le(&b[BitmapDescriptor::height], static_cast<uint32_t>(height));
    put32le(&b[BitmapDescriptor::bitsPerPixel], 0x99);
    return b;
}

// Palette block whose every byte differs from its neighbours, with a
// recognisable prefix that must never reach the file.
Bytes distinctPaletteBlock() {
    // The first three bytes of an entry follow different formulas, so swapped channels or a
    // shifted entry show up: entry 0 is 00 FF 5A A5, entry 1 is 01 FE 5B A5. The constant fourth
    // byte must not be written either.
    Bytes block(kPaletteBlockBytes);
    for (uint32_t i = 0; i < PALETTE_BLOCK_ENTRIES; ++i) block[i] = 0xEE;
    for (uint32_t e = 0; e < 256; ++e) {
        uint8_t* entry = &block[PALETTE_BLOCK_ENTRIES + 4 * e];
        entry[0] = static_cast<uint8_t>(e);
        entry[1] = static_cast<uint8_t>(255 - e);
        entry[2] = static_cast<uint8_t>(e ^ 0x5A);
        entry[3] = 0xA5;
    }
    return block;
}

// Everything the tests look at after one call. leftOpen is true when the number of open handles is
// the same after the call as before it.
struct WriteOutcome {
    int32_t result = 0;
    Bytes file;
    std::vector<std::string> trace;
    bool leftOpen = false;
};

WriteOutcome runWriteHeader(int32_t width, int32_t height, int32_t bitsPerPixel,
                            const uint8_t* paletteBlock, int32_t runLength,
                            const KernelFaultPlan* plan = nullptr) {
    const Bytes bitmap = convertedBitmap(width, height);
    const HostHandle file = hostOpen(kFile, HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE,
                                     HOST_PERMIT_WRITE);
    // An ASSERT would not compile here, as it returns without a value and this function has one to
    // return.
    EXPECT_NE(file, HOST_INVALID_HANDLE);
    // Taken after the open, so the file itself is counted, and compared again before hostClose; a
    // writer that closed the file would leave the count one lower.
    const int32_t handlesOpen = kernelOpenHandles();
    // Armed only after the open and removed before the close, so the fault can strike nothing but
    // the writer's own calls, and write number 1 is the header.
    if (plan) kernelSetFaultPlan(*plan);
    kernelClearTrace();
    kernelSetTracing(true);
    WriteOutcome out;
    out.result = writeHeader(file, bitmap.data(), bitsPerPixel, paletteBlock, runLength);
    kernelSetTracing(false);
    kernelClearFaultPlan();
    out.trace = traceText();
    out.leftOpen = kernelOpenHandles() == handlesOpen;
    hostClose(file);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (kernelGetMemoryFile(kFile, &data, &size)) out.file.assign(data, data + size);
    return out;
}

struct HeaderCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t runLength;
    const char* header;  // the 18 bytes, hexadecimal
};

// At 8 bits the header announces a colour map of 256 entries (00 01) of 24 bits (18). Run-length
// adds 8 to the image type in byte 2, so 01 becomes 09 and 02 becomes 0A. Sides are little-endian:
// 640 is 0x0280, written 80 02. The last byte is 00 in each row, at 32 bits too.
const HeaderCase kHeaderCases[] = {
    {"8-bit plain 640x480", 640, 480, 8, 0,
     "00 01 01 00 00 00 01 18 00 00 00 00 80 02 E0 01 08 00"},
    {"8-bit run-length 640x480", 640, 480, 8, 1,
     "00 01 09 00 00 00 01 18 00 00 00 00 80 02 E0 01 08 00"},
    {"24-bit plain 640x480", 640, 480, 24, 0,
     "00 00 02 00 00 00 00 00 00 00 00 00 80 02 E0 01 18 00"},
    {"24-bit run-length 640x480", 640, 480, 24, 1,
     "00 00 0A 00 00 00 00 00 00 00 00 00 80 02 E0 01 18 00"},
    {"32-bit run-length 100x50", 100, 50, 32, 1,
     "00 00 0A 00 00 00 00 00 00 00 00 00 64 00 32 00 20 00"},
    {"32-bit plain 100x50", 100, 50, 32, 0,
     "00 00 02 00 00 00 00 00 00 00 00 00 64 00 32 00 20 00"},
    {"16-bit plain 3x7", 3, 7, 16, 0,
     "00 00 02 00 00 00 00 00 00 00 00 00 03 00 07 00 10 00"},
    {"16-bit run-length 3x7", 3, 7, 16, 1,
     "00 00 0A 00 00 00 00 00 00 00 00 00 03 00 07 00 10 00"},
    {"zero width and height", 0, 0, 24, 0,
     "00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 18 00"},
    {"largest sides", 65535, 65535, 8, 0,
     "00 01 01 00 00 00 01 18 00 00 00 00 FF FF FF FF 08 00"},
    {"sides little-endian", 0x1234, 0x0201, 32, 0,
     "00 00 02 00 00 00 00 00 00 00 00 00 34 12 01 02 20 00"},
    {"sides above 16 bits keep their low 16", 0x12345, 0x10001, 24, 1,
     "00 00 0A 00 00 00 00 00 00 00 00 00 45 23 01 00 18 00"},
};

TEST_F(HeaderWriterTest, WritesTheHeaderOfEveryCaseWithOneWriteEach) {
    const Bytes palette = distinctPaletteBlock();
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        const bool mapped = c.bitsPerPixel == 8;
        // Away from 8 bits the palette block is not touched: hand none.
        const WriteOutcome out =
            runWriteHeader(c.width, c.height, c.bitsPerPixel, mapped ? palette.data() : nullptr, c.runLength);
        EXPECT_EQ(out.result, RESULT_OK);
        const Bytes want = hexToBytes(c.header);
        // Stops the test if the file is too short, because the comparison below reads 18 bytes
        // from it.
        ASSERT_GE(out.file.size(), want.size());
        EXPECT_EQ(hexBytes(out.file.data(), want.size()), hexBytes(want))
            << "have header " << hexBytes(out.file.data(), want.size()) << ", want " << c.header;
        // 18 header bytes, and at 8 bits another 256 * 3 = 768 for the colour map. The trace below
        // also demands that the map goes out in one write and not entry by entry.
        EXPECT_EQ(out.file.size(), mapped ? 786u : 18u);
        const std::vector<std::string> wantTrace =
            mapped ? std::vector<std::string>{"write(18)", "write(768)"}
                   : std::vector<std::string>{"write(18)"};
        EXPECT_EQ(out.trace, wantTrace);
        EXPECT_TRUE(out.leftOpen) << "the writer must leave the file open";
    }
}

TEST_F(HeaderWriterTest, ColourMapTakesBlueGreenRedOfEveryEntryFromByteEightOn) {
    Bytes palette = distinctPaletteBlock();
    const uint8_t first[4] = {0x10, 0x20, 0x30, 0xFF};
    // Replaces entry 0 with values that are easy to recognise in the expected text.
    std::copy(first, first + 4, palette.begin() + PALETTE_BLOCK_ENTRIES);

    for (int32_t runLength : {0, 1}) {
        SCOPED_TRACE(runLength ? "run-length" : "plain");
        const WriteOutcome out = runWriteHeader(5, 4, 8, palette.data(), runLength);
        ASSERT_EQ(out.result, RESULT_OK);
        ASSERT_EQ(out.file.size(), 786u);
        // Index 12 is the first byte of entry 1, 8 + 4, and holds 01. The four bytes after the
        // header must therefore read 10 20 30 01, which shows that FF was dropped.
        EXPECT_EQ(hexBytes(&out.file[18], 4), "10 20 30 " + hexBytes(&palette[12], 1))
            << "entry 10 20 30 FF must become 10 20 30, the next entry following at once";
        for (uint32_t e = 0; e < 256; ++e) {
            const uint8_t* entry = &palette[PALETTE_BLOCK_ENTRIES + 4 * e];
            // Entries shrink from 4 bytes to 3, so the two positions drift apart: entry 255 is
            // read from byte 1028 of the block and written at byte 783, ending exactly at 786.
            const uint8_t* written = &out.file[18 + 3 * e];
            ASSERT_EQ(hexBytes(written, 3), hexBytes(entry, 3))
                << "entry " << e << ": have " << hexBytes(written, 3) << ", want " << hexBytes(entry, 3);
        }
    }
}

TEST_F(HeaderWriterTest, ShortWriteGivesWriteFailedAndStopsThere) {
    // shortWrite picks the write to cut, 1 for the header and 2 for the colour map, and
    // shortWriteCount is how many of its bytes still reach the file. The trace shows where the
    // writer stopped.
    struct FailCase {
        const char* name;
        int32_t bitsPerPixel;
        uint32_t shortWrite;
        uint32_t shortWriteCount;
        std::vector<std::string> trace;
        uint32_t fileBytes;
    };
    const FailCase cases[] = {
        {"8-bit header one byte short: no colour map write", 8, 1, 17, {"write(18)"}, 17},
        {"8-bit header written not at all", 8, 1, 0, {"write(18)"}, 0},
        {"24-bit header short", 24, 1, 10, {"write(18)"}, 10},
        {"32-bit header short", 32, 1, 17, {"write(18)"}, 17},
        {"colour map one byte short", 8, 2, 767, {"write(18)", "write(768)"}, 18 + 767},
        {"colour map written not at all", 8, 2, 0, {"write(18)", "write(768)"}, 18},
    };
    const Bytes palette = distinctPaletteBlock();
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        KernelFaultPlan plan;
        plan.shortWrite = c.shortWrite;
        plan.shortWriteCount = c.shortWriteCount;
        const WriteOutcome out = runWriteHeader(640, 480, c.bitsPerPixel, palette.data(), 0, &plan);
        EXPECT_EQ(out.result, RESULT_WRITE_FAILED) << "have " << out.result << ", want -5";
        EXPECT_EQ(out.trace, c.trace);
        // The file is not rolled back: a map cut to 767 bytes leaves 18 + 767 = 785.
        EXPECT_EQ(out.file.size(), c.fileBytes) << "what reached the file stays";
        EXPECT_TRUE(out.leftOpen) << "the writer must not close the file";
    }
}

}  // namespace
