/*
 * Saves bitmaps as TGA files through SaveHost, which supplies the prepare, getRow and finish
 * operations and records how they are called. A typical test sets the size, rows and operation
 * results, runs one save, then checks the return value, the recorded arguments, the ordered
 * timeline of calls and the bytes in the file. Failures in opening, writing and allocating come
 * from a KernelFaultPlan. The kernel's memory files outlive a single save and the tests share one
 * file name, so loops over cases clear or replace the file before saving again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/save_host.h"
#include "tests/support/temp_dir.h"

namespace {

using SaveImageTest = KernelTest;

// One name serves nearly all the tests. A file left from an earlier case would break the checks
// that no file was created, hence the clearing between cases.
constexpr const char* kFile = "mem:save.tga";

// The colour map a saved 8-bit file carries: blue, green and red of the 256
// entries from byte 8 of the palette block on.
Bytes colourMapOf(const Bytes& paletteBlock) {
    // Palette entries take four bytes and the file keeps the first three, so the map is 256 * 3 =
    // 768 bytes long. That is the write(768) in the 8-bit timelines.
    Bytes map;
    for (uint32_t e = 0; e < 256; ++e) {
        const uint8_t* entry = &paletteBlock[PALETTE_BLOCK_ENTRIES + 4 * e];
        map.insert(map.end(), entry, entry + 3);
    }
    return map;
}

// Repeats one pixel's bytes: five pixels of three bytes give the 15 bytes that the plain rows of
// the exit cases write.
Bytes solidRow(uint32_t pixels, const Bytes& pixel) {
    Bytes row;
    for (uint32_t i = 0; i < pixels; ++i) row.insert(row.end(), pixel.begin(), pixel.end());
    return row;
}

// Turns a list into one line, so that a failed comparison prints both sequences whole. The
// separator goes in only once there is text before it, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : " ") + i;
    return s;
}

// The same for row indices: {2, 1, 0} becomes "2 1 0".
std::string joined(const std::vector<int32_t>& items) {
    std::string s;
    for (int32_t i : items) s += (s.empty() ? "" : " ") + std::to_string(i);
    return s;
}

// Checks that finish saw the slots that prepare filled, holding what it
// handed out, and was called exactly once.
void expectOneMatchingFinish(const SaveHost& host) {
    // The two size checks guard the [0] accesses below. A failed ASSERT here leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(host.prepareCalls.size(), 1u);
    ASSERT_EQ(host.finishCalls.size(), 1u) << "have " << host.finishCalls.size() << " finish calls, want 1";
    const SaveHost::PrepareCall& p = host.prepareCalls[0];
    const SaveHost::FinishCall& f = host.finishCalls[0];
    EXPECT_EQ(f.bitmap, static_cast<void*>(host.bitmap()));
    // The next four lines compare the addresses of the slots and the last three what the slots
    // hold. A save that copied the pointers into fresh slots before calling finish would pass the
    // second group and fail the first.
    EXPECT_EQ(f.convertedSlot, p.convertedSlot);
    EXPECT_EQ(f.flagWordAddress, p.flagWordAddress);
    EXPECT_EQ(f.rowBufferSlot, p.rowBufferSlot);
    EXPECT_EQ(f.paletteSlot, p.paletteSlot);
    EXPECT_EQ(f.converted, host.handedConverted());
    EXPECT_EQ(f.rowBuffer, host.handedRowBuffer());
    EXPECT_EQ(f.palette, host.handedPalette());
}

// ---- Every exit ---------------------------------------------------------------

// A 5 x 2 image, bottom row first in the bitmap: each row one colour, so
// that a run-length row is the single packet 84 P.
const Bytes kPixel0 = {0x01, 0x02, 0x03};
// Differs from kPixel0 in every byte, so rows written in the wrong order show up in the file
// comparison.
const Bytes kPixel1 = {0x04, 0x05, 0x06};

// One way for a save to end. The arrange function puts the failure into the host or the fault plan
// before the save, and timeline lists the calls expected, in order, with their sizes or row
// numbers.
struct ExitCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t format;
    std::function<void(SaveHost&, KernelFaultPlan&)> arrange;
    int32_t result;
    std::vector<std::string> timeline;
    int32_t fileBytes;  // -1: no file; otherwise the file is this much of the complete one
};

// The order of release is part of what is checked. After a failure the file is closed first, then
// a live output buffer is freed, and finish comes last. When a row succeeds, its buffer is freed
// before the next getRow.
TEST_F(SaveImageTest, EveryExitReleasesInOrderAndReturnsItsResult) {
    auto nothing = [](SaveHost&, KernelFaultPlan&) {};
    // These helpers return lambdas that capture by value, because the table runs them after the
    // helper itself has returned and its parameters are gone.
    auto prepareGives = [](int32_t v) {
        return [v](SaveHost& h, KernelFaultPlan&) { h.prepareResult = v; };
    };
    // The call number counts from 0, so getRowGives(1, 2) lets the first row through and returns 2
    // for the second.
    auto getRowGives = [](int32_t call, int32_t v) {
        return [call, v](SaveHost& h, KernelFaultPlan&) {
            h.failGetRowCall = call;
            h.getRowFailValue = v;
        };
    };
    // Writes are counted from 1 and count is how many bytes still reach the file. Write 1 is the
    // header; write 2 is the colour map at 8 bits but the first row at 24 bits. So writeShort(2,
    // 100) at 8 bits leaves 18 + 100 = 118 bytes.
    auto writeShort = [](uint32_t n, uint32_t count) {
        return [n, count](SaveHost&, KernelFaultPlan& p) {
            p.shortWrite = n;
            p.shortWriteCount = count;
        };
    };
    // Allocations are counted from 1 and include the encoder's own blocks, which the timeline
    // leaves out. The second row's output buffer is number 5 because the first row takes four: its
    // output buffer and three more. A change in how often the encoder allocates moves this number.
    auto allocFails = [](uint32_t n) {
        return [n](SaveHost&, KernelFaultPlan& p) { p.failAllocation = n; };
    };
    const std::string open = "open(0x302,0x80)";
    // Sizes for the 5 x 2 image at 24 bits: a plain row is 5 * 3 = 15 bytes, the output buffer 15
    // + 5 = 20, and an encoded row 4, one packet byte and one pixel. Complete files are 18 + 2 *
    // 15 = 48 bytes plain, 18 + 2 * 4 = 26 run-length and 18 + 768 + 2 * 5 = 796 at 8 bits. An
    // allocation that fails still appears as alloc(20), but has no matching free.
    const ExitCase cases[] = {
        {"prepare returns 0", 24, TGA_PLAIN, prepareGives(0), 0, {"prepare", "finish"}, -1},
        {"prepare returns -14, passed on as is", 24, TGA_RLE, prepareGives(-14), -14,
         {"prepare", "finish"}, -1},
        {"open fails", 24, TGA_PLAIN, [](SaveHost&, KernelFaultPlan& p) { p.failOpen = true; },
         RESULT_CREATE_FAILED, {"prepare", open, "finish"}, -1},
        {"header written short", 24, TGA_PLAIN, writeShort(1, 10), RESULT_WRITE_FAILED,
         {"prepare", open, "write(18)", "close", "finish"}, 10},
        {"colour map written short", 8, TGA_PLAIN, writeShort(2, 100), RESULT_WRITE_FAILED,
         {"prepare", open, "write(18)", "write(768)", "close", "finish"}, 118},
        {"getRow returns 0 for the first row", 24, TGA_PLAIN, getRowGives(0, 0), 0,
         {"prepare", open, "write(18)", "getRow(0)", "close", "finish"}, 18},
        {"getRow returns 2 for the second row", 24, TGA_PLAIN, getRowGives(1, 2), 2,
         {"prepare", open, "write(18)", "getRow(0)", "write(15)", "getRow(1)", "close", "finish"}, 33},
        {"getRow returns 5: only 1 is success", 24, TGA_PLAIN, getRowGives(0, 5), 5,
         {"prepare", open, "write(18)", "getRow(0)", "close", "finish"}, 18},
        {"getRow returns -1 for a run-length row", 24, TGA_RLE, getRowGives(1, -1), -1,
         {"prepare", open, "write(18)", "getRow(0)", "alloc(20)", "write(4)", "free(20)", "getRow(1)",
          "close", "finish"},
         22},
        {"first plain row written short", 24, TGA_PLAIN, writeShort(2, 14), RESULT_WRITE_FAILED,
         {"prepare", open, "write(18)", "getRow(0)", "write(15)", "close", "finish"}, 32},
        {"second plain row written short", 24, TGA_PLAIN, writeShort(3, 0), RESULT_WRITE_FAILED,
         {"prepare", open, "write(18)", "getRow(0)", "write(15)", "getRow(1)", "write(15)", "close",
          "finish"},
         33},
        {"output buffer not allocated", 24, TGA_RLE, allocFails(1), RESULT_NO_MEMORY,
         {"prepare", open, "write(18)", "getRow(0)", "alloc(20)", "close", "finish"}, 18},
        {"second row's output buffer not allocated", 24, TGA_RLE, allocFails(5), RESULT_NO_MEMORY,
         {"prepare", open, "write(18)", "getRow(0)", "alloc(20)", "write(4)", "free(20)", "getRow(1)",
          "alloc(20)", "close", "finish"},
         22},
        {"encoder's work buffer not allocated", 24, TGA_RLE, allocFails(2), RESULT_NO_MEMORY,
         {"prepare", open, "write(18)", "getRow(0)", "alloc(20)", "close", "free(20)", "finish"}, 18},
        {"encoded row written short", 24, TGA_RLE, writeShort(2, 3), RESULT_WRITE_FAILED,
         {"prepare", open, "write(18)", "getRow(0)", "alloc(20)", "write(4)", "close", "free(20)",
          "finish"},
         21},
        {"all plain rows written", 24, TGA_PLAIN, nothing, RESULT_OK,
         {"prepare", open, "write(18)", "getRow(0)", "write(15)", "getRow(1)", "write(15)", "close",
          "finish"},
         48},
        {"all run-length rows written", 24, TGA_RLE, nothing, RESULT_OK,
         {"prepare", open, "write(18)", "getRow(0)", "alloc(20)", "write(4)", "free(20)", "getRow(1)",
          "alloc(20)", "write(4)", "free(20)", "close", "finish"},
         26},
        {"all 8-bit rows written", 8, TGA_PLAIN, nothing, RESULT_OK,
         {"prepare", open, "write(18)", "write(768)", "getRow(0)", "write(5)", "getRow(1)", "write(5)",
          "close", "finish"},
         796},
    };

    // Taken once before the loop, so the counts must come back to the same values after each case,
    // whichever way the save ended.
    const int32_t handlesBefore = kernelOpenHandles();
    const int32_t allocationsBefore = kernelLiveAllocations();
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        kernelClearMemoryFiles();
        SaveHost host(5, 2, c.bitsPerPixel);
        Bytes complete;
        // The expected file is put together by hand, not by the code under test. In the header
        // strings byte 2 is the image type (01 colour-mapped, 02 true-colour, 0A run-length
        // true-colour), 05 00 02 00 is width 5 and height 2 in little-endian order, and the byte
        // after them is the depth, 08 or 18 hex.
        if (c.bitsPerPixel == 8) {
            host.rows = {Bytes(5, 0x07), Bytes(5, 0x09)};
            complete = joinBytes({hexToBytes("00 01 01 00 00 00 01 18 00 00 00 00 05 00 02 00 08 00"),
                               colourMapOf(host.paletteBlock), host.rows[0], host.rows[1]});
        } else {
            host.rows = {solidRow(5, kPixel0), solidRow(5, kPixel1)};
            const Bytes header = hexToBytes(c.format == TGA_RLE
                                                ? "00 00 0A 00 00 00 00 00 00 00 00 00 05 00 02 00 18 00"
                                                : "00 00 02 00 00 00 00 00 00 00 00 00 05 00 02 00 18 00");
            complete = c.format == TGA_RLE
                           ? joinBytes({header, {0x84}, kPixel0, {0x84}, kPixel1})
                           : joinBytes({header, host.rows[0], host.rows[1]});
        }
        // The plan is in force only around the save. It is cleared before the checks, so that
        // reading the file back and setting up the next case run without injected failures.
        KernelFaultPlan plan;
        c.arrange(host, plan);
        kernelSetFaultPlan(plan);
        const int32_t result = host.save(kFile, c.bitsPerPixel, c.format);
        kernelClearFaultPlan();

        EXPECT_EQ(result, c.result) << "have " << result << ", want " << c.result;
        // Allocations are picked by size: only the 20-byte output buffer is followed here, and the
        // encoder's work blocks are covered by the live allocation count below. A bare name such
        // as write takes in writes of any size.
        const std::vector<std::string> timeline =
            host.timeline({"prepare", "open", "write", "getRow", "alloc(20)", "free(20)", "close", "finish"});
        EXPECT_EQ(joined(timeline), joined(c.timeline));
        expectOneMatchingFinish(host);
        EXPECT_EQ(kernelOpenHandles(), handlesBefore) << "a handle was left open";
        EXPECT_EQ(kernelLiveAllocations(), allocationsBefore) << "a block was left allocated";

        bool exists = false;
        const Bytes file = SaveHost::memoryFile(kFile, &exists);
        if (c.fileBytes < 0) {
            EXPECT_FALSE(exists) << "no file may be created";
        } else {
            ASSERT_TRUE(exists);
            // A failed save leaves behind what it had already written, so the file must equal the
            // start of the complete one. With fileBytes 33 that is the header and one plain row,
            // 18 + 15.
            const Bytes want(complete.begin(), complete.begin() + c.fileBytes);
            EXPECT_EQ(hexBytes(file), hexBytes(want))
                << "have " << file.size() << " bytes, want " << want.size();
        }
    }
}

// The depth is checked before anything else happens. The value 0x108 has 8 in its low byte and -8
// has the right magnitude, so both would slip through a check that looked at one byte or ignored
// the sign.
TEST_F(SaveImageTest, RefusedDepthCallsNothingAndChangesNothing) {
    for (int32_t depth : {0, 1, 4, 7, 15, 25, 64, -8, 0x108}) {
        SCOPED_TRACE(depth);
        kernelClearMemoryFiles();
        SaveHost host(3, 2, 24);
        host.initRequest(kFile, depth, TGA_PLAIN, 0x5);
        // Copied after initRequest and before the save, so that the comparison covers the whole
        // request, the flag word included.
        Bytes before(host.request(), host.request() + SaveRequest::size);
        const int32_t result = host.saveRequest();
        EXPECT_EQ(result, RESULT_BAD_BPP) << "have " << result << ", want -27";
        EXPECT_TRUE(host.prepareCalls.empty()) << "prepare must not be called";
        EXPECT_TRUE(host.finishCalls.empty()) << "finish must not be called";
        EXPECT_EQ(kernelTraceSize(), 0u) << "no host service may be called";
        EXPECT_EQ(Bytes(host.request(), host.request() + SaveRequest::size), before)
            << "the request must stay as it was";
        // Starts as true, so the check below passes only if memoryFile itself reports that there
        // is no file.
        bool exists = true;
        SaveHost::memoryFile(kFile, &exists);
        EXPECT_FALSE(exists);
    }
}

// ---- Flags and arguments ----------------------------------------------------------

TEST_F(SaveImageTest, FlagWordGainsTrueColourAboveEightBitsAndPrepareHasTheLastWord) {
    // The flag word is followed through one save: requestFlags goes in, prepareSees is what must
    // reach prepare, prepareSets is what prepare may store over it, and requestAfter must end up
    // in the request and be seen by getRow and finish.
    struct FlagCase {
        const char* name;
        int32_t bitsPerPixel;
        uint32_t requestFlags;
        std::optional<uint32_t> prepareSets;
        int32_t prepareResult;
        uint32_t prepareSees;
        uint32_t requestAfter;
    };
    // At 16 bits 0x00A5 gains 0x1000 and becomes 0x10A5, while at 8 bits the word passes through
    // untouched. A value stored by prepare replaces the word and is not merged with it: after 0x42
    // the true-colour bit is gone, and the save must not add it again.
    const FlagCase cases[] = {
        {"24 bits add the true-colour bit", 24, 0x0000, std::nullopt, 1, 0x1000, 0x1000},
        {"16 bits keep the other bits", 16, 0x00A5, std::nullopt, 1, 0x10A5, 0x10A5},
        {"32 bits with the bit already set", 32, 0x1000, std::nullopt, 1, 0x1000, 0x1000},
        {"32 bits with high bits", 32, 0xFFFF0000u, std::nullopt, 1, 0xFFFF1000u, 0xFFFF1000u},
        {"8 bits pass the flags as they are", 8, 0x0000, std::nullopt, 1, 0x0000, 0x0000},
        {"8 bits never clear the bit", 8, 0x1003, std::nullopt, 1, 0x1003, 0x1003},
        {"prepare's change is written back", 24, 0x0000, 0x42u, 1, 0x1000, 0x42},
        {"prepare's change is written back when it fails", 24, 0x0007, 0x99u, 0, 0x1007, 0x99},
        {"failing prepare without a change", 32, 0x0000, std::nullopt, -3, 0x1000, 0x1000},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        kernelClearMemoryFiles();
        SaveHost host(2, 2, c.bitsPerPixel);
        // Rows are two pixels wide: at 24 bits 2 * 24 / 8 = 6 bytes in pixels of 3, at 8 bits 2
        // bytes in pixels of 1.
        host.fillRows(2 * static_cast<uint32_t>(c.bitsPerPixel) / 8, static_cast<uint32_t>(c.bitsPerPixel) / 8, 3);
        host.prepareSetsFlagWord = c.prepareSets;
        host.prepareResult = c.prepareResult;
        host.finishSetsFlagWord = 0xBAD0BAD0u;  // must not reach the request
        host.initRequest(kFile, c.bitsPerPixel, TGA_RLE, c.requestFlags);
        const Bytes before(host.request(), host.request() + SaveRequest::size);
        // The result is not checked, because some cases fail in prepare on purpose and the flag
        // word must be written back for those as well.
        host.saveRequest();

        ASSERT_EQ(host.prepareCalls.size(), 1u);
        EXPECT_EQ(host.prepareCalls[0].flagWord, c.prepareSees)
            << std::hex << "prepare has 0x" << host.prepareCalls[0].flagWord << ", want 0x" << c.prepareSees;
        const uint32_t after = get32le(host.request() + SaveRequest::flags);
        EXPECT_EQ(after, c.requestAfter) << std::hex << "request has 0x" << after << ", want 0x" << c.requestAfter;
        // When prepare fails no row is fetched, so this loop has nothing to check in those cases.
        for (const SaveHost::GetRowCall& g : host.getRowCalls)
            EXPECT_EQ(g.flagWord, c.requestAfter) << "getRow sees the flag word that prepare left";
        ASSERT_EQ(host.finishCalls.size(), 1u);
        EXPECT_EQ(host.finishCalls[0].flagWord, c.requestAfter);
        // Apart from the four bytes of the flag word, the caller's request must come back byte for
        // byte as it went in.
        for (uint32_t i = 0; i < SaveRequest::size; ++i) {
            if (i >= SaveRequest::flags && i < SaveRequest::flags + 4) continue;
            ASSERT_EQ(host.request()[i], before[i]) << "request byte " << i << " changed";
        }
    }
}

// The two pass-through values differ, so a save that swapped them or handed one over twice would
// be caught. The flag word 0x0100 reaches getRow as 0x1100, since 24 bits add the true-colour bit.
TEST_F(SaveImageTest, OperationsReceiveTheirArguments) {
    SaveHost host(3, 2, 24);
    host.fillRows(9, 3, 11);
    host.initRequest(kFile, 24, TGA_PLAIN, 0x0100, 0xCAFEF00Du, 0x0BADBEEFu);
    ASSERT_EQ(host.saveRequest(), RESULT_OK);

    ASSERT_EQ(host.prepareCalls.size(), 1u);
    const SaveHost::PrepareCall& p = host.prepareCalls[0];
    EXPECT_EQ(p.bitmap, static_cast<void*>(host.bitmap()));
    EXPECT_EQ(p.bitsPerPixel, 24);
    EXPECT_EQ(p.one, 1);
    EXPECT_EQ(p.passThrough1, 0xCAFEF00Du);
    EXPECT_EQ(p.passThrough2, 0x0BADBEEFu);
    EXPECT_TRUE(p.slotsNullOnEntry) << "the three slots start out null";

    // One fetch for each of the two rows, both with the pointers that prepare handed out.
    ASSERT_EQ(host.getRowCalls.size(), 2u);
    for (const SaveHost::GetRowCall& g : host.getRowCalls) {
        SCOPED_TRACE(g.rowIndex);
        EXPECT_EQ(g.bitmap, static_cast<void*>(host.bitmap()));
        EXPECT_EQ(g.converted, host.handedConverted());
        EXPECT_EQ(g.rowBuffer, host.handedRowBuffer());
        EXPECT_EQ(g.one, 1);
        EXPECT_EQ(g.flagWord, 0x1100u);
        EXPECT_EQ(g.passThrough1, 0xCAFEF00Du);
        EXPECT_EQ(g.passThrough2, 0x0BADBEEFu);
        EXPECT_EQ(g.paletteBlock, host.handedPalette());
    }
    expectOneMatchingFinish(host);
}

// Prepare and getRow follow different rules. From prepare any positive value means success, while
// getRow succeeds with 1 alone, as the exit case with 5 shows. A prepare value of 0 or below ends
// the save and is returned unchanged, and finish still runs once.
TEST_F(SaveImageTest, PrepareSucceedsWithAnyValueFromOne) {
    struct PrepareCase {
        int32_t prepareResult;
        int32_t result;
        size_t rowsFetched;
    };
    // The list reaches both ends of the signed range. The most negative value would count as a
    // success if the comparison were unsigned.
    const PrepareCase cases[] = {
        {1, RESULT_OK, 2}, {5, RESULT_OK, 2}, {0x7FFFFFFF, RESULT_OK, 2},
        {0, 0, 0}, {-1, -1, 0}, {-27, -27, 0}, {-100, -100, 0},
        {static_cast<int32_t>(0x80000000u), static_cast<int32_t>(0x80000000u), 0},
    };
    for (const PrepareCase& c : cases) {
        SCOPED_TRACE(c.prepareResult);
        kernelClearMemoryFiles();
        SaveHost host(4, 2, 16);
        host.fillRows(8, 2, 5);
        host.prepareResult = c.prepareResult;
        const int32_t result = host.save(kFile, 16, TGA_PLAIN);
        EXPECT_EQ(result, c.result) << "have " << result << ", want " << c.result;
        EXPECT_EQ(host.getRowCalls.size(), c.rowsFetched);
        expectOneMatchingFinish(host);
    }
}

// ---- Row order and file contents ---------------------------------------------------

TEST_F(SaveImageTest, RowOrderPutsTheBottomRowFirst) {
    // Pairs an origin with the order in which getRow must be asked for the three rows. Only
    // ORIGIN_BOTTOM_LEFT counts upwards; the other values in the table, unknown ones such as 3 and
    // -4 included, start at the last row and count down.
    struct OrderCase {
        int32_t viewOrigin;
        std::vector<int32_t> indices;
    };
    const OrderCase cases[] = {
        {ORIGIN_TOP_LEFT, {2, 1, 0}},
        {ORIGIN_BOTTOM_LEFT, {0, 1, 2}},
        {0, {2, 1, 0}},
        {2, {2, 1, 0}},
        {3, {2, 1, 0}},
        {-4, {2, 1, 0}},
    };
    for (uint32_t format : {TGA_PLAIN, TGA_RLE}) {
        for (const OrderCase& c : cases) {
            SCOPED_TRACE("viewOrigin " + std::to_string(c.viewOrigin) + (format == TGA_RLE ? ", run-length" : ""));
            kernelClearMemoryFiles();
            SaveHost host(3, 3, 8, c.viewOrigin);
            // Row i is three times the byte i + 1, so that each is one run.
            for (uint8_t i = 0; i < 3; ++i) host.rows.push_back(Bytes(3, static_cast<uint8_t>(i + 1)));
            ASSERT_EQ(host.save(kFile, 8, format), RESULT_OK);
            EXPECT_EQ(joined(host.rowIndices()), joined(c.indices))
                << "have rows " << joined(host.rowIndices()) << ", want " << joined(c.indices);

            const Bytes file = SaveHost::memoryFile(kFile);
            Bytes body;
            // The expected body follows the fetch order. A row of three equal bytes becomes 82 and
            // the byte, as the packet byte is 0x80 plus the run length less one.
            for (int32_t i : c.indices) {
                if (format == TGA_RLE) {
                    body.push_back(0x82);
                    body.push_back(static_cast<uint8_t>(i + 1));
                } else {
                    body.insert(body.end(), host.rows[static_cast<size_t>(i)].begin(),
                                host.rows[static_cast<size_t>(i)].end());
                }
            }
            // At 8 bits the rows start at 786, after the 18 header bytes and the 768 of the colour
            // map.
            ASSERT_EQ(file.size(), 786u + body.size());
            EXPECT_EQ(hexBytes(&file[786], body.size()), hexBytes(body));
            EXPECT_EQ(file[17], 0x00) << "saved files are bottom-left, left to right";
        }
    }
}

// An image with no rows is a success and not an error. The 8-bit file still gets its colour map,
// and no output buffer is allocated even for the run-length format.
TEST_F(SaveImageTest, HeightZeroWritesTheHeaderAlone) {
    struct EmptyCase {
        int32_t bitsPerPixel;
        uint32_t format;
        std::vector<std::string> timeline;
    };
    const EmptyCase cases[] = {
        {8, TGA_PLAIN, {"prepare", "open(0x302,0x80)", "write(18)", "write(768)", "close", "finish"}},
        {8, TGA_RLE, {"prepare", "open(0x302,0x80)", "write(18)", "write(768)", "close", "finish"}},
        {24, TGA_PLAIN, {"prepare", "open(0x302,0x80)", "write(18)", "close", "finish"}},
        {32, TGA_RLE, {"prepare", "open(0x302,0x80)", "write(18)", "close", "finish"}},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + (c.format == TGA_RLE ? " run-length" : " plain"));
        kernelClearMemoryFiles();
        SaveHost host(6, 0, c.bitsPerPixel);
        EXPECT_EQ(host.save(kFile, c.bitsPerPixel, c.format), RESULT_OK);
        EXPECT_TRUE(host.getRowCalls.empty());
        EXPECT_EQ(joined(host.timeline()), joined(c.timeline));
        const Bytes file = SaveHost::memoryFile(kFile);
        ASSERT_EQ(file.size(), c.bitsPerPixel == 8 ? 786u : 18u);
        EXPECT_EQ(hexBytes(&file[12], 4), "06 00 00 00");
    }
}

// Plain files have no padding between rows and nothing after the last one, so the size can be
// computed exactly: 7 x 3 at 24 bits is 18 + 3 * 21 = 81 bytes.
TEST_F(SaveImageTest, PlainFilesHoldHeaderColourMapAndRowsExactly) {
    struct SizeCase {
        int32_t width;
        int32_t height;
        int32_t bitsPerPixel;
        uint32_t size;  // 18 + bytes per pixel x W x H, plus 768 at 8 bits
    };
    const SizeCase cases[] = {
        {1, 1, 24, 18 + 3},        {7, 3, 24, 18 + 3 * 21},   {640, 2, 24, 18 + 3 * 1280},
        {1, 1, 8, 786 + 1},        {7, 3, 8, 786 + 21},       {640, 2, 8, 786 + 1280},
        {7, 3, 16, 18 + 2 * 21},   {7, 3, 32, 18 + 4 * 21},   {129, 1, 32, 18 + 4 * 129},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.bitsPerPixel));
        kernelClearMemoryFiles();
        const uint32_t pixelBytes = static_cast<uint32_t>(c.bitsPerPixel) / 8;
        const uint32_t rowBytes = static_cast<uint32_t>(c.width) * pixelBytes;
        SaveHost host(c.width, c.height, c.bitsPerPixel);
        host.fillRows(rowBytes, pixelBytes, static_cast<uint32_t>(c.width * 31 + c.bitsPerPixel));
        ASSERT_EQ(host.save(kFile, c.bitsPerPixel, TGA_PLAIN), RESULT_OK);

        const Bytes file = SaveHost::memoryFile(kFile);
        ASSERT_EQ(file.size(), c.size) << "have " << file.size() << " bytes, want " << c.size;
        EXPECT_EQ(file[2], c.bitsPerPixel == 8 ? 1 : 2);
        EXPECT_EQ(get16le(&file[12]), c.width);
        EXPECT_EQ(get16le(&file[14]), c.height);
        EXPECT_EQ(file[16], c.bitsPerPixel);
        // Offset of the first row in the file: 18, or 786 once the colour map has been checked.
        size_t at = 18;
        if (c.bitsPerPixel == 8) {
            const Bytes map = colourMapOf(host.paletteBlock);
            EXPECT_TRUE(std::equal(map.begin(), map.end(), file.begin() + 18)) << "colour map differs";
            at = 786;
        }
        // With the host's default origin row 0 is fetched first, so the file holds the rows in the
        // same order as host.rows.
        for (int32_t r = 0; r < c.height; ++r, at += rowBytes) {
            const Bytes& row = host.rows[static_cast<size_t>(r)];
            EXPECT_TRUE(std::equal(row.begin(), row.end(), file.begin() + static_cast<ptrdiff_t>(at)))
                << "row " << r << " differs";
        }
        // One write per plain row.
        EXPECT_EQ(host.timeline({"write(" + std::to_string(rowBytes) + ")"}).size(),
                  static_cast<size_t>(c.height));
    }
}

// Any format code other than the run-length one gives a plain file. Unknown codes such as 0 are
// not refused.
TEST_F(SaveImageTest, OnlyTheRunLengthFormatCodeGivesPackets) {
    struct FormatCase {
        uint32_t format;
        bool runLength;
    };
    const FormatCase cases[] = {
        {TGA_PLAIN, false}, {0, false}, {261, false}, {263, false}, {0x10106, false},
        {0xFFFFFFFFu, false}, {TGA_RLE, true},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.format);
        kernelClearMemoryFiles();
        SaveHost host(4, 3, 24);
        // All rows are equal, so that a run carried across a row end would show: the 12 pixels
        // would then fit one packet starting with 8B, where three packets starting with 83 are
        // expected.
        host.rows.assign(3, solidRow(4, kPixel0));
        ASSERT_EQ(host.save(kFile, 24, c.format), RESULT_OK);
        const Bytes file = SaveHost::memoryFile(kFile);
        // Guards file[2], and also the subtraction of 18 below, which is unsigned and would wrap
        // for a shorter file.
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[2], c.runLength ? 10 : 2);
        // Every run-length row is encoded on its own: no packet spans rows.
        const Bytes body = c.runLength ? joinBytes({{0x83}, kPixel0, {0x83}, kPixel0, {0x83}, kPixel0})
                                       : joinBytes({host.rows[0], host.rows[1], host.rows[2]});
        EXPECT_EQ(hexBytes(file.data() + 18, file.size() - 18), hexBytes(body));
    }
}

// Fixes the exact packets. The row 41 41 42 becomes a run of two, 81 41, and a single raw pixel,
// 00 42. The row 07 08 09 becomes a raw packet of two, 01 07 08, and one more of a single pixel,
// 00 09. One raw packet, 02 07 08 09, would decode to the same row but fail here.
TEST_F(SaveImageTest, EightBitRunLengthFileHasTheColourMapThenPackets) {
    SaveHost host(3, 2, 8);
    host.rows = {{0x41, 0x41, 0x42}, {0x07, 0x08, 0x09}};
    ASSERT_EQ(host.save(kFile, 8, TGA_RLE), RESULT_OK);
    const Bytes file = SaveHost::memoryFile(kFile);
    const Bytes want = joinBytes({hexToBytes("00 01 09 00 00 00 01 18 00 00 00 00 03 00 02 00 08 00"),
                               colourMapOf(host.paletteBlock), hexToBytes("81 41 00 42 01 07 08 00 09")});
    EXPECT_EQ(hexBytes(file), hexBytes(want));
}

// ---- Sizes --------------------------------------------------------------------------

TEST_F(SaveImageTest, SizesBeyondTheHeaderAndHeightsThatDisagreeAreRefusedBeforeAnyFileIsOpened) {
    // A side left as nullopt keeps the host's default, so each case changes only the values it
    // names.
    struct SizeCase {
        const char* name;
        std::optional<int32_t> convertedWidth;
        std::optional<int32_t> convertedHeight;
        int32_t sourceHeight;
    };
    // The header stores each side in 16 bits, so 65536 is the first value that does not fit. The
    // last two cases have heights that would fit but differ by one between source and converted
    // bitmap, 31 or 29 against 30.
    const SizeCase cases[] = {
        {"converted width 65536", 65536, std::nullopt, 2},
        {"converted width -1", -1, std::nullopt, 2},
        {"converted width far too large", 0x7FFFFFFF, std::nullopt, 2},
        {"converted height 65536", std::nullopt, 65536, 2},
        {"converted height -2", std::nullopt, -2, 2},
        {"source height 65536", std::nullopt, 2, 65536},
        {"source height -1", std::nullopt, 2, -1},
        {"source height most negative", std::nullopt, 2, static_cast<int32_t>(0x80000000u)},
        {"converted height one above the source's", std::nullopt, 31, 30},
        {"converted height one below the source's", std::nullopt, 29, 30},
    };
    // The converted size is known only once prepare has run, so the refusal comes after it. That
    // is why finish is still expected, unlike for a refused depth.
    for (uint32_t format : {TGA_PLAIN, TGA_RLE}) {
        for (const SizeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (format == TGA_RLE ? ", run-length" : ""));
            kernelClearMemoryFiles();
            SaveHost host(2, c.sourceHeight, 24);
            host.convertedWidth = c.convertedWidth;
            host.convertedHeight = c.convertedHeight;
            const int32_t result = host.save(kFile, 24, format);
            EXPECT_EQ(result, RESULT_BAD_FORMAT) << "have " << result << ", want -9";
            EXPECT_EQ(joined(host.timeline()), "prepare finish") << "nothing but prepare and finish";
            expectOneMatchingFinish(host);
            bool exists = true;
            SaveHost::memoryFile(kFile, &exists);
            EXPECT_FALSE(exists);
        }
    }
}

// The counterpart of the refused sizes: 65535 is the largest side that 16 bits hold, and it must
// work as a width and as a height.
TEST_F(SaveImageTest, LargestSidesAreSaved) {
    {
        SCOPED_TRACE("65535 pixels wide");
        SaveHost host(65535, 2, 8);
        host.fillRows(65535, 1, 17);
        ASSERT_EQ(host.save(kFile, 8, TGA_PLAIN), RESULT_OK);
        const Bytes file = SaveHost::memoryFile(kFile);
        ASSERT_EQ(file.size(), 786u + 2 * 65535);
        // Width first, then height, both little-endian: 65535 and 2.
        EXPECT_EQ(hexBytes(&file[12], 4), "FF FF 02 00");
    }
    {
        SCOPED_TRACE("65535 rows high");
        kernelClearMemoryFiles();
        SaveHost host(1, 65535, 24);
        host.fillRows(3, 3, 19);
        ASSERT_EQ(host.save(kFile, 24, TGA_PLAIN), RESULT_OK);
        EXPECT_EQ(host.getRowCalls.size(), 65535u);
        const Bytes file = SaveHost::memoryFile(kFile);
        ASSERT_EQ(file.size(), 18u + 3 * 65535);
        EXPECT_EQ(hexBytes(&file[12], 4), "01 00 FF FF");
        // The last row starts at 18 + 3 * 65534 = 196620, three bytes before the end of the file.
        EXPECT_EQ(hexBytes(&file[18 + 3 * 65534], 3), hexBytes(host.rows[65534]));
    }
}

// The size allows for a row without any runs in which every pixel needs a packet byte of its own.
// One pixel at 32 bits takes 4 + 1 = 5 bytes, and ten pixels at 24 bits take 30 + 10 = 40.
TEST_F(SaveImageTest, RunLengthOutputBufferHoldsRowBytesPlusOneBytePerPixel) {
    {
        SCOPED_TRACE("one pixel wide at 32 bits");
        SaveHost host(1, 3, 32);
        host.fillRows(4, 4, 23);
        ASSERT_EQ(host.save(kFile, 32, TGA_RLE), RESULT_OK);
        // Each row gets its own buffer, freed before the next one is allocated, hence three pairs
        // for three rows.
        EXPECT_EQ(joined(host.timeline({"alloc(5)", "free(5)"})), "alloc(5) free(5) alloc(5) free(5) alloc(5) free(5)");
    }
    {
        // A prepare that hands out a wider bitmap than the source: the buffer
        // follows the converted row, not the source's width.
        SCOPED_TRACE("converted wider than the source");
        kernelClearMemoryFiles();
        SaveHost host(1, 2, 24);
        host.convertedWidth = 10;
        host.rows.clear();
        for (int r = 0; r < 2; ++r) {
            Bytes row;
            // The first byte changes from pixel to pixel, so the row has no runs and needs more
            // room than its 30 bytes.
            for (uint8_t i = 0; i < 10; ++i) row.insert(row.end(), {static_cast<uint8_t>(i + r), 0x10, 0x20});
            host.rows.push_back(row);
        }
        ASSERT_EQ(host.save(kFile, 24, TGA_RLE), RESULT_OK);
        EXPECT_EQ(host.timeline({"alloc(40)"}).size(), 2u) << joined(host.timeline({"alloc"}));
        const Bytes file = SaveHost::memoryFile(kFile);
        Bytes decoded;
        // Skips the header and decodes 20 pixels of 3 bytes, two rows of ten. Comparing decoded
        // pixels leaves open how the encoder splits them into packets.
        ASSERT_TRUE(referenceRleDecode(Bytes(file.begin() + 18, file.end()), 3, 20, &decoded));
        EXPECT_EQ(hexBytes(decoded), hexBytes(joinBytes({host.rows[0], host.rows[1]})));
        EXPECT_EQ(hexBytes(&file[12], 2), "0A 00");
    }
}

// ---- Saving over an existing file ----------------------------------------------------

TEST_F(SaveImageTest, SavingOverALongerMemoryFileLeavesOnlyTheNewImage) {
    // The old file is put back at the start of each pass. The new one is much shorter, 18 + 12 =
    // 30 bytes plain or 18 + 8 = 26 run-length, so a save that did not cut the file would leave
    // its size at 5000.
    for (uint32_t format : {TGA_PLAIN, TGA_RLE}) {
        SCOPED_TRACE(format);
        const Bytes old(5000, 0xAB);
        kernelPutMemoryFile(kFile, old.data(), static_cast<uint32_t>(old.size()));
        SaveHost host(2, 2, 24);
        host.rows = {solidRow(2, kPixel0), solidRow(2, kPixel1)};
        ASSERT_EQ(host.save(kFile, 24, format), RESULT_OK);
        const Bytes file = SaveHost::memoryFile(kFile);
        const Bytes body = format == TGA_RLE ? joinBytes({{0x81}, kPixel0, {0x81}, kPixel1})
                                             : joinBytes({host.rows[0], host.rows[1]});
        EXPECT_EQ(file.size(), 18 + body.size()) << "have " << file.size() << " bytes, want " << 18 + body.size();
        EXPECT_EQ(hexBytes(file.data() + 18, file.size() - 18), hexBytes(body));
    }
}

// The same check against a real file on disk, in a temporary directory.
TEST_F(SaveImageTest, SavingOverALongerDiskFileLeavesOnlyTheNewImage) {
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string name = dir.file("over.tga");
    {
        // The inner scope closes the stream, so all 10000 old bytes are in the file before the
        // save opens it.
        std::ofstream out(name, std::ios::binary);
        const std::string old(10000, '\x5A');
        out.write(old.data(), static_cast<std::streamsize>(old.size()));
    }
    SaveHost host(3, 2, 16);
    host.fillRows(6, 2, 29);
    const int32_t result = host.save(name.c_str(), 16, TGA_PLAIN);
    EXPECT_EQ(result, RESULT_OK);
    std::error_code ec;
    // With an error code argument file_size does not throw. If the file is missing it returns the
    // largest value of its type, and the size check below fails.
    const auto size = std::filesystem::file_size(name, ec);
    EXPECT_EQ(size, 18u + 12u) << "have " << size << " bytes, want 30";
    Bytes file;
    {
        std::ifstream in(name, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reads no pixels from a file shorter than the header, where the unsigned size less 18 would
    // wrap to a huge count.
    EXPECT_EQ(hexBytes(file.data() + 18, file.size() > 18 ? file.size() - 18 : 0),
              hexBytes(joinBytes({host.rows[0], host.rows[1]})));
}

}  // namespace
