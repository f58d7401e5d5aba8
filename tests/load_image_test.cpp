/*
 * Loads whole TGA files from memory through fltLoad and checks the result code, the rows handed to
 * the callback and the exact list of kernel services used. Most tests go through tracedLoad, which
 * wraps loadBytes and its LoadOptions; those that need odd bands, their own bitmap or a look at
 * the request use loadInto, whose callback just counts rows. The trace strings carry much of the
 * proof: they show buffer sizes, which part of the file was read or skipped, and the order in
 * which buffers and file are released. Fault plans make a chosen open, read, seek or allocation
 * fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "samplegen/sample_set.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/read_support.h"

namespace {

using LoadImageTest = KernelTest;

// The rows and result of one load, with the services it called in order, such as
// "open(0x0,0x100)", "read(18)", "close".
struct TracedLoad {
    LoadOutcome outcome;
    std::vector<std::string> trace;
};

// A null plan runs without faults. A caller that passes bitmapOut gets the bitmap back and has to
// destroy it, as the colour map test does. The plan is cleared after the load, so that one case
// cannot make the next one fail.
TracedLoad tracedLoad(const Bytes& file, const LoadOptions& options = {},
                      const KernelFaultPlan* plan = nullptr, uint8_t** bitmapOut = nullptr) {
    if (plan) kernelSetFaultPlan(*plan);
    kernelClearTrace();
    kernelSetTracing(true);
    TracedLoad t;
    t.outcome = loadBytes(file, options, bitmapOut);
    kernelSetTracing(false);
    t.trace = traceText();
    kernelClearFaultPlan();
    return t;
}

// Keeps the entries that begin with the prefix, in their order. rfind with position 0 can match at
// the start alone, so "read" does not pick up an entry that merely contains it.
std::vector<std::string> only(const std::vector<std::string>& trace, const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& s : trace)
        if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
}

// The count is capped at the trace's length, so a trace shorter than n comes back whole and the
// comparison fails with a readable list instead of stepping before the first element.
std::vector<std::string> lastOf(const std::vector<std::string>& trace, size_t n) {
    return std::vector<std::string>(trace.end() - static_cast<std::ptrdiff_t>(std::min(n, trace.size())),
                                    trace.end());
}

using Trace = std::vector<std::string>;

// Row index and flag word of each row of a band of n rows.
Trace bandSummary(int n, bool plain) {
    Trace out;
    for (int i = 0; i < n; ++i) {
        // 0x03 is on every row, 0x04 is added to the first, 0x08 to the last and 0x20 to rows of a
        // plain file. Ten plain rows give 0x27, then 0x23, and 0x2B at the end; a band of one is
        // first and last at once and gives 0x2F.
        uint32_t flags = 0x03 | (i == 0 ? 0x04 : 0) | (i == n - 1 ? 0x08 : 0) | (plain ? 0x20 : 0);
        char text[32];
        std::snprintf(text, sizeof text, "%d:0x%02X", i, flags);
        out.push_back(text);
    }
    return out;
}

// Pixels with stretches of repeated values, so that an encoding has runs.
Bytes streakyPixels(uint32_t pixelCount, uint32_t pb, uint32_t seed) {
    // One random byte per pixel steers the sequence: a multiple of 5 changes the repeated value,
    // and a multiple of 7 puts in a single odd pixel. The repeated value outlives the odd pixel,
    // so a run is broken and then taken up again, giving the encoder both packet kinds to choose
    // from.
    const Bytes picks = patternBytes(pixelCount, seed);
    Bytes out;
    Bytes value = patternBytes(pb, seed + 1);
    for (uint32_t i = 0; i < pixelCount; ++i) {
        if (picks[i] % 5 == 0) value = patternBytes(pb, seed + 100 + i);
        if (picks[i] % 7 == 0) {
            const Bytes lone = patternBytes(pb, seed + 200 + i);
            out.insert(out.end(), lone.begin(), lone.end());
        } else {
            out.insert(out.end(), value.begin(), value.end());
        }
    }
    return out;
}

// ---- A load through a request built here --------------------------------------

struct CountingCallback {
    // Its address travels through the request as the callback's context, so it must outlive the
    // load.
    int32_t rows = 0;
};

// The context comes back as 32 bits and is turned into a pointer again, which works where object
// addresses fit in 32 bits. Returning 1 tells the load to go on; the stop table below shows other
// values ending it.
int32_t TGA_CALL countRow(uint32_t context, void*, const uint8_t*, uint32_t, int32_t, int32_t, uint32_t) {
    reinterpret_cast<CountingCallback*>(static_cast<uintptr_t>(context))->rows++;
    return 1;
}

// Loads `file` into `bitmap` through a request that the caller may inspect,
// with any band, negative ones included.
int32_t loadInto(const Bytes& file, uint8_t* bitmap, uint8_t* request, CountingCallback* counter,
                 int32_t firstRow, int32_t rowCount, uint32_t bufferSize = 4096) {
    // The name is fixed, so each call puts its own file under it just before loading. The caller
    // owns the bitmap and the request buffer, and the request stays readable after the call.
    const char* name = "mem:direct.tga";
    kernelPutMemoryFile(name, file.data(), static_cast<uint32_t>(file.size()));
    kernelInitLoadRequest(request, name, bitmap, countRow, 0x5151, bufferSize, firstRow, rowCount,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(counter)));
    return fltLoad(request);
}

// A small plain file used by the failure table: 4 x 3, 24 bits, top-left,
// so that its row buffer is 3 x (4 + 4) = 24 bytes.
const TgaHeader kSmall = tgaHeader(2, 4, 3, 24, 0x20);
// Three rows of 4 pixels at 3 bytes each, 12 bytes a row.
const Bytes kSmallPixels = patternBytes(36, 77);

}  // namespace

// ---- Which rows, in which order, with which arguments --------------------------

TEST_F(LoadImageTest, BottomLeftBandIsReachedWithOneSeekAndDeliveredInFileOrder) {
    // A bottom-left file stores its lowest row first, so the top ten of 100 rows are the last ten
    // in the file, rows 90 to 99. The band therefore starts 90 x 15 = 1350 bytes into the pixel
    // data.
    const uint32_t rowBytes = 5 * 3;
    const Bytes pixels = patternBytes(100 * rowBytes, 1);
    LoadOptions o;
    o.rowCount = 10;
    const TracedLoad t = tracedLoad(tgaFile(tgaHeader(2, 5, 100, 24), pixels), o);
    ASSERT_EQ(t.outcome.result, RESULT_OK);
    // The second number is the seek's origin: 0 counts from the start of the file, 1 from the
    // current position. The load goes to the pixel data first and then skips to the band from
    // there.
    EXPECT_EQ(only(t.trace, "seek"), (Trace{"seek(18,0)", "seek(1350,1)"}));
    EXPECT_EQ(rowSummary(t.outcome), (Trace{"0:0x27", "1:0x23", "2:0x23", "3:0x23", "4:0x23", "5:0x23",
                                            "6:0x23", "7:0x23", "8:0x23", "9:0x2B"}));
    EXPECT_TRUE(rowsJoined(t.outcome) == fileRows(pixels, rowBytes, 90, 10)) << "not file rows 90 to 99";
    EXPECT_EQ(t.outcome.problem, "") << "one row at a time, the request's bitmap and user data";
}

TEST_F(LoadImageTest, PlainBandTable) {
    struct BandCase {
        const char* name;
        uint8_t descriptor;
        int32_t firstRow;
        int32_t rowCount;
        // Index of the band's first row in file order. For a top-left file it equals firstRow; for
        // a bottom-left file it is height - firstRow - rowCount.
        uint32_t wantFirstFileRow;
        Trace wantSeeks;
    };
    const uint32_t rowBytes = 5 * 3;  // 24-bit, 5 wide, 100 rows
    // Bottom-left rows 30 to 39 start at file row 100 - 30 - 10 = 60, so 60 x 15 = 900 bytes are
    // skipped. When the band begins at file row 0 there is nothing to skip and the second seek
    // must not appear. Bit 5 of the descriptor alone picks the direction, so 0x30 acts as top-left
    // and 0x10 as bottom-left.
    const BandCase cases[] = {
        {"top-left, first ten", 0x20, 0, 10, 0, {"seek(18,0)"}},
        {"bottom-left, rows 30 to 39", 0x00, 30, 10, 60, {"seek(18,0)", "seek(900,1)"}},
        {"top-left, rows 30 to 39", 0x20, 30, 10, 30, {"seek(18,0)", "seek(450,1)"}},
        {"top-right 0x30 is top-left", 0x30, 0, 10, 0, {"seek(18,0)"}},
        {"0x28 is top-left", 0x28, 0, 10, 0, {"seek(18,0)"}},
        {"right-to-left 0x10 is bottom-left", 0x10, 0, 10, 90, {"seek(18,0)", "seek(1350,1)"}},
        {"0x08 is bottom-left", 0x08, 0, 10, 90, {"seek(18,0)", "seek(1350,1)"}},
        {"bottom-left, the last ten need no band seek", 0x00, 90, 10, 0, {"seek(18,0)"}},
        {"bottom-left, whole image", 0x00, 0, 100, 0, {"seek(18,0)"}},
        {"bottom-left, one row at the top", 0x00, 0, 1, 99, {"seek(18,0)", "seek(1485,1)"}},
        {"top-left, last row", 0x20, 99, 1, 99, {"seek(18,0)", "seek(1485,1)"}},
    };
    const Bytes pixels = patternBytes(100 * rowBytes, 2);
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadOptions o;
        o.firstRow = c.firstRow;
        o.rowCount = c.rowCount;
        const TracedLoad t = tracedLoad(tgaFile(tgaHeader(2, 5, 100, 24, c.descriptor), pixels), o);
        ASSERT_EQ(t.outcome.result, RESULT_OK);
        EXPECT_EQ(only(t.trace, "seek"), c.wantSeeks);
        EXPECT_EQ(rowSummary(t.outcome), bandSummary(c.rowCount, true));
        EXPECT_TRUE(rowsJoined(t.outcome) ==
                    fileRows(pixels, rowBytes, c.wantFirstFileRow, static_cast<uint32_t>(c.rowCount)))
            << "rows are not file rows " << c.wantFirstFileRow << " on";
    }
}

// Shows that the 90 rows outside the band are never read.
TEST_F(LoadImageTest, PlainLoadReadsOnlyTheBand) {
    const uint32_t rowBytes = 5 * 3;
    LoadOptions o;
    o.rowCount = 10;
    // A buffer of exactly one row turns every row into one read of 15 bytes, so the number of
    // reads equals the number of rows fetched.
    o.bufferSize = rowBytes;
    const TracedLoad t = tracedLoad(tgaFile(tgaHeader(2, 5, 100, 24), patternBytes(100 * rowBytes, 3)), o);
    ASSERT_EQ(t.outcome.result, RESULT_OK);
    Trace want{"read(18)"};
    for (int i = 0; i < 10; ++i) want.push_back("read(15)");
    EXPECT_EQ(only(t.trace, "read"), want);
}

// Run-length rows have no fixed size in the file, so a band cannot be found by arithmetic. The
// load ignores firstRow and rowCount, even values that a plain file would be refused for, and
// delivers all rows.
TEST_F(LoadImageTest, RunLengthFilesDeliverTheWholeImage) {
    struct RleBandCase {
        const char* name;
        uint16_t height;
        uint8_t descriptor;
        int32_t firstRow;
        int32_t rowCount;
        Trace want;
    };
    // The flag words lack the 0x20 of plain rows: 0x07 for the first row, 0x0B for the last and
    // 0x0F when one row is both.
    const RleBandCase cases[] = {
        {"band of one asked, three delivered", 3, 0x00, 1, 1, {"0:0x07", "1:0x03", "2:0x0B"}},
        {"top-left likewise", 3, 0x20, 1, 1, {"0:0x07", "1:0x03", "2:0x0B"}},
        {"one-row image", 1, 0x00, 0, 1, {"0:0x0F"}},
        {"a band outside the image is not looked at", 3, 0x00, -5, 100, {"0:0x07", "1:0x03", "2:0x0B"}},
        {"row count 0 is not looked at", 2, 0x00, 0, 0, {"0:0x07", "1:0x0B"}},
    };
    for (const RleBandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pixels = patternBytes(4 * 3 * c.height, c.height);
        LoadOptions o;
        o.firstRow = c.firstRow;
        o.rowCount = c.rowCount;
        const TracedLoad t =
            tracedLoad(tgaFile(tgaHeader(10, 4, c.height, 24, c.descriptor), rawPackets(pixels, 3)), o);
        ASSERT_EQ(t.outcome.result, RESULT_OK);
        EXPECT_EQ(rowSummary(t.outcome), c.want);
        EXPECT_TRUE(rowsJoined(t.outcome) == pixels) << "rows are not the file's rows in file order";
        EXPECT_EQ(only(t.trace, "seek"), Trace{"seek(18,0)"}) << "no band seek for run-length data";
    }
}

// The single row is both first and last, so its flags are 0x03, 0x04, 0x08 and 0x20 together,
// 0x2F.
TEST_F(LoadImageTest, OneRowBandOfAPlainFile) {
    LoadOptions o;
    o.firstRow = 2;
    o.rowCount = 1;
    const TracedLoad t = tracedLoad(tgaFile(tgaHeader(3, 4, 5, 8), patternBytes(20, 4)), o);
    ASSERT_EQ(t.outcome.result, RESULT_OK);
    EXPECT_EQ(rowSummary(t.outcome), Trace{"0:0x2F"});
}

// Covers an empty band at the start, in the middle and at 5, the height itself, which still counts
// as inside the image. The load succeeds without a callback or a pixel read.
TEST_F(LoadImageTest, EmptyBandReadsNoRow) {
    for (int32_t firstRow : {0, 2, 5}) {
        SCOPED_TRACE("firstRow " + std::to_string(firstRow));
        LoadOptions o;
        o.firstRow = firstRow;
        o.rowCount = 0;
        const TracedLoad t = tracedLoad(tgaFile(tgaHeader(2, 4, 5, 24), patternBytes(60, 5)), o);
        EXPECT_EQ(t.outcome.result, RESULT_OK);
        EXPECT_TRUE(t.outcome.rows.empty());
        EXPECT_EQ(only(t.trace, "read"), Trace{"read(18)"});
    }
}

// ---- The callback stops the load ---------------------------------------------------

TEST_F(LoadImageTest, CallbackValueStopsTheLoadUntranslated) {
    // stopAtRow counts from 0, and value is what the callback returns on that row. The load must
    // hand that value back unchanged, even when it equals one of the load's own failure codes.
    struct StopCase {
        const char* name;
        int32_t stopAtRow;
        int32_t value;
    };
    const StopCase cases[] = {
        {"0 at the second row", 1, 0},
        {"2 at the second row", 1, 2},
        {"-100 at the first row", 0, -100},
        {"a value that is also a result code", 2, RESULT_READ_FAILED},
        {"another code", 1, RESULT_BAD_FORMAT},
        {"the largest value", 0, 0x7FFFFFFF},
    };
    const uint32_t rowBytes = 4 * 3;
    for (const StopCase& c : cases) {
        for (bool runLength : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (runLength ? ", run-length" : ", plain"));
            const Bytes pixels = patternBytes(6 * rowBytes, 6);
            const Bytes file = runLength ? tgaFile(tgaHeader(10, 4, 6, 24, 0x20), rawPackets(pixels, 3))
                                         : tgaFile(tgaHeader(2, 4, 6, 24, 0x20), pixels);
            LoadOptions o;
            o.bufferSize = rowBytes;  // one read per plain row
            o.stopAtRow = c.stopAtRow;
            o.stopValue = c.value;
            const TracedLoad t = tracedLoad(file, o);
            EXPECT_EQ(t.outcome.result, c.value) << "have " << t.outcome.result << ", want " << c.value;
            // The row on which the callback stops has been delivered too, hence one more than its
            // index.
            EXPECT_EQ(t.outcome.rows.size(), static_cast<size_t>(c.stopAtRow + 1));
            // Both kinds are asked for 12 bytes: the plain reader takes that size, while the
            // run-length reader does not go below 2048. After a stop the input buffer is freed
            // first, then the row buffer of 24 bytes, then the file is closed, as after a full
            // load.
            const std::string reader = runLength ? "free(2048)" : "free(12)";
            EXPECT_EQ(lastOf(t.trace, 3), (Trace{reader, "free(24)", "close"}));
            if (!runLength) {
                // One read for the header and one for each delivered row; any more would mean a
                // row was fetched after the stop.
                EXPECT_EQ(only(t.trace, "read").size(), static_cast<size_t>(1 + c.stopAtRow + 1))
                    << "rows read after the callback stopped the load";
            }
        }
    }
}

// ---- Failures and what is released -------------------------------------------------

TEST_F(LoadImageTest, FailureTableResultsAndReleaseOrder) {
    // wantTrace is the complete list of services, not an extract, so an extra read or a release in
    // the wrong order fails the case even when the result is right.
    struct FailCase {
        const char* name;
        Bytes file;
        LoadOptions options;
        KernelFaultPlan plan;
        int32_t want;
        Trace wantTrace;
        size_t wantRows;
    };
    // A rowCount of -1 in LoadOptions stands for the whole image, as the case that delivers all
    // three rows shows.
    auto opts = [](uint32_t bufferSize, int32_t firstRow = 0, int32_t rowCount = -1) {
        LoadOptions o;
        o.bufferSize = bufferSize;
        o.firstRow = firstRow;
        o.rowCount = rowCount;
        return o;
    };
    // n counts allocations from 1: the first is the row buffer, the second the input buffer. With
    // `from` set, the later ones fail as well, which is needed to defeat the retries of the
    // run-length reader.
    auto failAlloc = [](uint32_t n, bool from) {
        KernelFaultPlan p;
        p.failAllocation = n;
        p.failAllocationsFrom = from;
        return p;
    };
    KernelFaultPlan failOpen;
    failOpen.failOpen = true;
    // A copy that differs just in the handle returned, to show that a negative handle other than
    // the default counts as a failed open too.
    KernelFaultPlan openGivesMinusTwo = failOpen;
    openGivesMinusTwo.failedOpenHandle = -2;
    const KernelFaultPlan none;
    // Read n returns `reported` whatever it read: -1 as a C runtime's read
    // gives on an I/O error, or more than was asked for.
    auto misreport = [](uint32_t n, uint32_t reported) {
        // Read 1 is the header. Read 2 is the next thing the load reads: the identification field,
        // the map, or the first refill when the file has neither.
        KernelFaultPlan p;
        p.misreportRead = n;
        p.misreportedReadCount = reported;
        return p;
    };
    // Seek 1 is the one that passes a skipped map or, without such a map, the one to the pixel
    // data; in the small file seek 2 is the band seek.
    auto failSeek = [](uint32_t n) {
        KernelFaultPlan p;
        p.failSeek = n;
        return p;
    };
    const uint32_t minusOne = 0xFFFFFFFFu;

    const Bytes small = tgaFile(kSmall, kSmallPixels);
    const Bytes smallRle = tgaFile(tgaHeader(10, 4, 3, 24, 0x20), rawPackets(kSmallPixels, 3));
    // 257 entries, one more than 8-bit pixels can index. The expected trace ends right after the
    // header read, so the map is refused before its bytes are touched.
    const Bytes bigMap = tgaFile(tgaHeaderWithMap(1, 4, 3, 8, 0, 257, 8), Bytes(12, 0), Bytes(257, 0));
    // Four entries of 3 bytes need 12 bytes, and the file holds 11.
    const Bytes shortMap = Bytes(tgaFile(tgaHeaderWithMap(1, 4, 3, 8, 0, 4, 24), {}, Bytes(11, 0)));
    TgaHeader withId = kSmall;
    withId.idLength = 20;
    // The header promises 20 bytes of identification field and 5 follow.
    const Bytes shortId = joinBytes({tgaFile(withId, {}), Bytes(5, 0)});
    const Bytes shortRows = Bytes(small.begin(), small.begin() + 18 + 18);  // a row and a half
    const Bytes mapped = tgaFile(tgaHeaderWithMap(1, 4, 3, 8, 0, 4, 24), Bytes(12, 0), Bytes(12, 0));
    // A true-colour file at 24 bits has no use for its map, so the load seeks over the 12 bytes
    // instead of reading them; that seek is what the failing case needs.
    const Bytes mapSkipped = tgaFile(tgaHeaderWithMap(2, 4, 3, 24, 0, 4, 24), kSmallPixels, Bytes(12, 0));
    TgaHeader withShortId = kSmall;
    withShortId.idLength = 3;
    const Bytes smallWithId = tgaFile(withShortId, kSmallPixels, {}, Bytes(3, 'i'));

    // The services of a small file without identification field or map, up to the row buffer.
    // Cases that fail later add just what follows.
    const Trace head{"open(0x0,0x100)", "read(18)", "seek(18,0)", "alloc(24)"};
    auto after = [&](Trace rest) {
        Trace t = head;
        t.insert(t.end(), rest.begin(), rest.end());
        return t;
    };

    // Once both buffers exist they are freed in reverse order and the file is closed last; if the
    // input buffer cannot be had, the file is closed before the row buffer is freed. The
    // run-length reader halves its request from 5000 down to 78, the first size under 128, and
    // then gives up. A short colour map is a bad format, while a faulty count for the same read is
    // a read failure. In the case with a row and a half, the first refill yields 18 bytes: 12 make
    // a row, and the remaining 6 cannot make another.
    const FailCase cases[] = {
        {"open fails", small, opts(64), failOpen, RESULT_OPEN_FAILED, {"open(0x0,0x100)"}, 0},
        {"file of 10 bytes", Bytes(small.begin(), small.begin() + 10), opts(64), none, RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "close"}, 0},
        {"header rejected", tgaFile(tgaHeader(7, 4, 3, 24), kSmallPixels), opts(64), none,
         RESULT_BAD_FORMAT, {"open(0x0,0x100)", "read(18)", "close"}, 0},
        {"identification field short", shortId, opts(64), none, RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "read(20)", "close"}, 0},
        {"colour map too large", bigMap, opts(64), none, RESULT_BAD_FORMAT,
         {"open(0x0,0x100)", "read(18)", "close"}, 0},
        {"colour map short", shortMap, opts(64), none, RESULT_BAD_FORMAT,
         {"open(0x0,0x100)", "read(18)", "read(12)", "close"}, 0},
        {"row buffer not allocated", small, opts(64), failAlloc(1, false), RESULT_NO_MEMORY,
         after({"close"}), 0},
        {"chunked reader buffer not allocated", small, opts(64), failAlloc(2, false), RESULT_FAILED,
         after({"alloc(64)", "close", "free(24)"}), 0},
        {"no run-length buffer of 128 bytes", smallRle, opts(5000), failAlloc(2, true), RESULT_FAILED,
         after({"alloc(5000)", "alloc(2500)", "alloc(1250)", "alloc(625)", "alloc(312)", "alloc(156)",
                "alloc(78)", "close", "free(24)"}),
         0},
        {"plain row short", shortRows, opts(64), none, RESULT_READ_FAILED,
         after({"alloc(64)", "read(64)", "read(18)", "free(64)", "free(24)", "close"}), 1},
        {"band outside the image", small, opts(64, 2, 2), none, RESULT_READ_FAILED,
         after({"alloc(64)", "free(64)", "free(24)", "close"}), 0},
        {"open returns another negative handle", small, opts(64), openGivesMinusTwo, RESULT_OPEN_FAILED,
         {"open(0x0,0x100)"}, 0},
        {"header read reports -1", small, opts(64), misreport(1, minusOne), RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "close"}, 0},
        {"header read reports more than asked", small, opts(64), misreport(1, 19), RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "close"}, 0},
        {"identification read reports -1", smallWithId, opts(64), misreport(2, minusOne), RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "read(3)", "close"}, 0},
        {"colour map read reports -1", mapped, opts(64), misreport(2, minusOne), RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "read(12)", "close"}, 0},
        {"colour map read reports more than asked", mapped, opts(64), misreport(2, 13), RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "read(12)", "close"}, 0},
        {"seek past a colour map fails", mapSkipped, opts(64), failSeek(1), RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "seek(12,1)", "close"}, 0},
        {"seek to the pixel data fails", small, opts(64), failSeek(1), RESULT_READ_FAILED,
         {"open(0x0,0x100)", "read(18)", "seek(18,0)", "close"}, 0},
        {"band seek fails", small, opts(64, 1, 2), failSeek(2), RESULT_READ_FAILED,
         after({"alloc(64)", "seek(12,1)", "free(64)", "free(24)", "close"}), 0},
        {"plain refill reports -1", small, opts(64), misreport(2, minusOne), RESULT_READ_FAILED,
         after({"alloc(64)", "read(64)", "free(64)", "free(24)", "close"}), 0},
        {"plain refill reports more than asked", small, opts(64), misreport(2, 65), RESULT_READ_FAILED,
         after({"alloc(64)", "read(64)", "free(64)", "free(24)", "close"}), 0},
        {"second plain refill reports -1", small, opts(12), misreport(3, minusOne), RESULT_READ_FAILED,
         after({"alloc(12)", "read(12)", "read(12)", "free(12)", "free(24)", "close"}), 1},
        {"run-length refill reports -1", smallRle, opts(64), misreport(2, minusOne), RESULT_READ_FAILED,
         after({"alloc(2048)", "read(2048)", "free(2048)", "free(24)", "close"}), 0},
        {"run-length refill reports more than asked", smallRle, opts(64), misreport(2, 2049),
         RESULT_READ_FAILED, after({"alloc(2048)", "read(2048)", "free(2048)", "free(24)", "close"}), 0},
        {"every row delivered", small, opts(64), none, RESULT_OK,
         after({"alloc(64)", "read(64)", "free(64)", "free(24)", "close"}), 3},
        {"every run-length row delivered", smallRle, opts(64), none, RESULT_OK,
         after({"alloc(2048)", "read(2048)", "free(2048)", "free(24)", "close"}), 3},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TracedLoad t = tracedLoad(c.file, c.options, &c.plan);
        EXPECT_EQ(t.outcome.result, c.want) << "have " << t.outcome.result << ", want " << c.want;
        // Compared as a whole, so the order of release is checked along with the calls themselves.
        EXPECT_EQ(t.trace, c.wantTrace);
        EXPECT_EQ(t.outcome.rows.size(), c.wantRows);
        EXPECT_EQ(kernelLiveAllocations(), 0) << "memory left allocated";
        EXPECT_EQ(kernelOpenHandles(), 0) << "file left open";
    }
}

// What the bitmap's depth and width let a load do. A depth that no bitmap
// has is refused before any service call; a row buffer whose size does not
// fit 32 bits, or that no host hands out, is no memory, and is never asked
// for at a wrapped, small size; any other bitmap takes the file's rows.
TEST_F(LoadImageTest, BitmapsThatCanAndCannotTakeTheImage) {
    // The file is the small 24-bit one throughout; the bitmap's depth and width alone decide the
    // result.
    struct BitmapCase {
        int32_t depth;
        int32_t width;
        int32_t want;
    };
    // The size is (width + 4) x bytes per pixel, and in 32 bits it could wrap to something tiny.
    // For depth 32 and width 0x3FFFFFFF it is 0x40000003 x 4 = 0x10000000C, which would wrap to
    // 12; for depth 24 and width 0x55555553 it is 0x55555557 x 3 = 0x100000005, which would wrap
    // to 5. A negative width is compared as signed, so the file's width of 4 wins and the load
    // succeeds.
    const BitmapCase cases[] = {
        {0, 4, RESULT_BAD_BPP},  {2, 4, RESULT_BAD_BPP},  {3, 4, RESULT_BAD_BPP},
        {12, 4, RESULT_BAD_BPP}, {15, 4, RESULT_BAD_BPP}, {33, 4, RESULT_BAD_BPP},
        {64, 4, RESULT_BAD_BPP}, {-1, 4, RESULT_BAD_BPP}, {-8, 4, RESULT_BAD_BPP},
        {1, 4, RESULT_OK},       {4, 4, RESULT_OK},       {8, 4, RESULT_OK},
        {16, 4, RESULT_OK},      {24, 4, RESULT_OK},      {32, 4, RESULT_OK},
        // Widths narrower than the file's: the row buffer keeps the file's.
        {32, 0, RESULT_OK},      {8, 1, RESULT_OK},       {8, -1, RESULT_OK},
        {24, INT32_MIN, RESULT_OK},
        // Sizes beyond 32 bits, some of which would wrap to a few bytes.
        {32, INT32_MAX, RESULT_NO_MEMORY},  {32, 0x7FFFFFFD, RESULT_NO_MEMORY},
        {32, 0x3FFFFFFF, RESULT_NO_MEMORY}, {24, 0x55555553, RESULT_NO_MEMORY},
        // Sizes that fit 32 bits but no host's allocation.
        {8, 0x7FFFFFFB, RESULT_NO_MEMORY},  {24, 0x40000000, RESULT_NO_MEMORY},
    };
    for (const BitmapCase& c : cases) {
        SCOPED_TRACE("bitmap depth " + std::to_string(c.depth) + ", width " + std::to_string(c.width));
        uint8_t* bitmap = kernelCreateBitmap(c.width, 3, c.depth);
        uint8_t request[LoadRequest::size];
        CountingCallback counter;
        kernelClearTrace();
        kernelSetTracing(true);
        const int32_t result = loadInto(tgaFile(kSmall, kSmallPixels), bitmap, request, &counter, 0, 3);
        kernelSetTracing(false);
        kernelDestroyBitmap(bitmap);
        const Trace trace = traceText();
        EXPECT_EQ(result, c.want);
        // The callback sees all three rows or none; a refused bitmap must not deliver part of the
        // image.
        EXPECT_EQ(counter.rows, c.want == RESULT_OK ? 3 : 0);
        if (c.want == RESULT_BAD_BPP) {
            EXPECT_TRUE(trace.empty()) << "a service was called";
        }
        if (c.want == RESULT_NO_MEMORY) {
            // back() below needs at least one entry. The file is open by the time the size is
            // found impossible, so the trace must finish by closing it.
            ASSERT_FALSE(trace.empty());
            EXPECT_EQ(trace.back(), "close");
            // substr(6) drops "alloc(" and stoull stops at the bracket, leaving the size. A size
            // too large for 32 bits need not be asked for at all, and then there is nothing to
            // check.
            for (const std::string& a : only(trace, "alloc"))
                EXPECT_GT(std::stoull(a.substr(6)), 0x40000000ull) << "a wrapped size was asked for: " << a;
        }
    }
}

// Builds the request itself because loadInto always supplies a name. The null name must be caught
// before the open, so no service may be called.
TEST_F(LoadImageTest, MissingFileNameIsRefusedWithoutOpening) {
    uint8_t* bitmap = kernelCreateBitmap(4, 3, 24);
    uint8_t request[LoadRequest::size];
    CountingCallback counter;
    kernelInitLoadRequest(request, nullptr, bitmap, countRow, 0, 4096, 0, 3,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counter)));
    kernelSetTracing(true);
    EXPECT_EQ(fltLoad(request), RESULT_NO_FILE_NAME);
    kernelSetTracing(false);
    // Nothing clears the trace beforehand, so this relies on it being empty when the test starts.
    EXPECT_EQ(kernelTraceSize(), 0u);
    EXPECT_EQ(counter.rows, 0);
    kernelDestroyBitmap(bitmap);
}

// The band of a plain load must lie in the image: a negative or overlong
// band is refused before any pixel is read or the band sought, an empty one
// inside the image (at either end) succeeds with no row.
TEST_F(LoadImageTest, PlainBandsInsideAndOutsideTheImage) {
    struct BandCase {
        const char* name;
        uint8_t descriptor;
        int32_t firstRow;
        int32_t rowCount;
        int32_t want;
        int32_t wantRows;
    };
    // A band is accepted when both numbers are non-negative and their sum is at most 3. For
    // INT32_MAX and 1 the sum would wrap to a negative number in 32 bits and look small enough, so
    // the check has to hold without trusting that sum. An empty band may start at 3, the end of
    // the image, but not at 4.
    const BandCase cases[] = {
        {"the whole image", 0x00, 0, 3, RESULT_OK, 3},
        {"the last row", 0x00, 2, 1, RESULT_OK, 1},
        {"empty band at the end", 0x00, 3, 0, RESULT_OK, 0},
        {"empty band at the start", 0x00, 0, 0, RESULT_OK, 0},
        {"negative first row", 0x00, -1, 2, RESULT_READ_FAILED, 0},
        {"negative first row, top-left", 0x20, -1, 2, RESULT_READ_FAILED, 0},
        {"negative row count", 0x00, 0, -1, RESULT_READ_FAILED, 0},
        {"negative row count, top-left", 0x20, 1, -1, RESULT_READ_FAILED, 0},
        {"one row too many", 0x00, 2, 2, RESULT_READ_FAILED, 0},
        {"one row too many, top-left", 0x20, 2, 2, RESULT_READ_FAILED, 0},
        {"starts below the image", 0x20, 3, 1, RESULT_READ_FAILED, 0},
        {"empty band beyond the end", 0x00, 4, 0, RESULT_READ_FAILED, 0},
        {"sum past the 32-bit range", 0x00, INT32_MAX, 1, RESULT_READ_FAILED, 0},
        {"sum past the 32-bit range, top-left", 0x20, 1, INT32_MAX, RESULT_READ_FAILED, 0},
        {"most negative first row", 0x00, INT32_MIN, 4, RESULT_READ_FAILED, 0},
        {"most negative row count", 0x00, 0, INT32_MIN, RESULT_READ_FAILED, 0},
        {"both at their most negative", 0x20, INT32_MIN, INT32_MIN, RESULT_READ_FAILED, 0},
    };
    // One bitmap serves all the cases and is destroyed after the loop; its size matches the small
    // file.
    uint8_t* bitmap = kernelCreateBitmap(4, 3, 24);
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        TgaHeader h = kSmall;
        h.imageDescriptor = c.descriptor;
        uint8_t request[LoadRequest::size];
        CountingCallback counter;
        kernelClearTrace();
        kernelSetTracing(true);
        const int32_t result = loadInto(tgaFile(h, kSmallPixels), bitmap, request, &counter, c.firstRow,
                                        c.rowCount, 64);
        kernelSetTracing(false);
        const Trace trace = traceText();
        EXPECT_EQ(result, c.want);
        EXPECT_EQ(counter.rows, c.wantRows);
        // Accepted or refused, the release is the same, because both buffers are already allocated
        // when the band is checked.
        EXPECT_EQ(lastOf(trace, 3), (Trace{"free(64)", "free(24)", "close"}));
        if (c.want != RESULT_OK) {
            EXPECT_EQ(only(trace, "read"), Trace{"read(18)"}) << "pixel data read";
            EXPECT_EQ(only(trace, "seek"), Trace{"seek(18,0)"}) << "band seek made";
        }
    }
    kernelDestroyBitmap(bitmap);
}

// Rows are 30 bytes and the buffer 50, so rows run across refills. The file holds 6 x 30 + 10 =
// 190 bytes of pixels: six rows can be completed, and the seventh has 10 bytes and must not be
// delivered.
TEST_F(LoadImageTest, PlainDataEndingInsideTheSeventhRow) {
    const uint32_t rowBytes = 10 * 3;
    const Bytes pixels = patternBytes(6 * rowBytes + 10, 8);
    LoadOptions o;
    o.rowCount = 12;
    o.bufferSize = 50;
    const TracedLoad t = tracedLoad(tgaFile(tgaHeader(2, 10, 12, 24, 0x20), pixels), o);
    EXPECT_EQ(t.outcome.result, RESULT_READ_FAILED);
    EXPECT_EQ(t.outcome.rows.size(), 6u);
    EXPECT_TRUE(rowsJoined(t.outcome) == fileRows(pixels, rowBytes, 0, 6));
    // 42 is the row buffer, (10 + 4) x 3.
    EXPECT_EQ(lastOf(t.trace, 3), (Trace{"free(50)", "free(42)", "close"}));
}

// ---- Run-length data that end early ------------------------------------------------

TEST_F(LoadImageTest, TruncatedRunLengthDataFailWithTheCompleteRowsDelivered) {
    const Bytes p{0x01, 0x02, 0x03};
    // Two complete rows of 4 pixels, one as a run packet and one as a raw packet, so the cases
    // start after both kinds have been decoded.
    const Bytes rows01 = joinBytes({runPacket(4, p), rawPacket(patternBytes(12, 9), 3)});
    struct TruncCase {
        const char* name;
        Bytes packets;
        uint16_t height;
        size_t wantRows;
    };
    // The top bit of a packet header marks a run and the low seven bits hold the count less one:
    // 0x83 is a run of 4 and 0x03 is 4 raw pixels. In the raw case 0x0A to 0x0C make one pixel and
    // 0x0D begins the next. The case of height 4 adds a full third row and then 2 of the 4 pixels
    // of the last.
    const TruncCase cases[] = {
        {"at a packet header", rows01, 3, 2},
        {"before a run value", joinBytes({rows01, {0x83}}), 3, 2},
        {"inside a run value", joinBytes({rows01, {0x83, 0x07}}), 3, 2},
        {"inside a raw pixel", joinBytes({rows01, {0x03, 0x0A, 0x0B, 0x0C, 0x0D}}), 3, 2},
        {"inside the last row", joinBytes({rows01, runPacket(4, p), runPacket(2, p)}), 4, 3},
        {"long image, early end", rows01, 200, 2},
    };
    for (const TruncCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TracedLoad t = tracedLoad(tgaFile(tgaHeader(10, 4, c.height, 24), c.packets));
        EXPECT_EQ(t.outcome.result, RESULT_READ_FAILED) << "have " << t.outcome.result << ", want -7";
        const size_t wantRows = c.wantRows;
        ASSERT_EQ(t.outcome.rows.size(), wantRows) << "rows delivered";
        Bytes want;
        // The expected rows come from a separate reference decoder run over the same packets,
        // limited to 4 pixels for each complete row, so the cut-off tail is not part of the
        // comparison.
        ASSERT_TRUE(referenceRleDecode(c.packets, 3, 4 * static_cast<uint32_t>(wantRows), &want));
        EXPECT_TRUE(rowsJoined(t.outcome) == want);
        EXPECT_EQ(lastOf(t.trace, 3), (Trace{"free(4096)", "free(24)", "close"}));
    }
}

// ---- Sizes of what is allocated ---------------------------------------------------------

TEST_F(LoadImageTest, RowBufferFitsTheDeeperAndWiderLayout) {
    struct RowBufferCase {
        const char* name;
        TgaHeader header;
        int32_t bitmapDepth;
        int32_t bitmapWidth;
        std::string wantAlloc;
    };
    // The row buffer has room for 4 pixels beyond the row. An 8-bit file in a 24-bit bitmap, both
    // 100 wide, needs (100 + 4) x 3 = 312; a bitmap 50 wide over a file of 10 gives (50 + 4) x 1 =
    // 54; a 40-bit file gives (10 + 4) x 5 = 70. A width of -5 loses to the file's 10 and leaves
    // 14 x 3 = 42.
    const RowBufferCase cases[] = {
        {"8-bit file into a 24-bit bitmap", tgaHeader(3, 100, 2, 8), 24, 100, "alloc(312)"},
        {"24-bit file into an 8-bit bitmap", tgaHeader(2, 10, 2, 24), 8, 10, "alloc(42)"},
        {"bitmap wider than the file", tgaHeader(3, 10, 2, 8), 8, 50, "alloc(54)"},
        {"1-bit bitmap of width 0", tgaHeader(2, 10, 2, 32), 1, 0, "alloc(56)"},
        {"4-bit bitmap", tgaHeader(3, 16, 2, 8), 4, 16, "alloc(20)"},
        {"40-bit file", tgaHeader(2, 10, 2, 40), 32, 10, "alloc(70)"},
        {"negative bitmap width compares signed", tgaHeader(2, 10, 2, 24), 24, -5, "alloc(42)"},
    };
    for (const RowBufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Depths are rounded up to whole bytes, so that a depth that is not a multiple of 8 would
        // still count its last bits.
        const uint32_t rowBytes = c.header.width * ((c.header.pixelDepth + 7u) / 8u);
        const Bytes pixels = patternBytes(rowBytes * c.header.height, 10);
        LoadOptions o;
        o.bitmapDepth = c.bitmapDepth;
        o.bitmapWidth = c.bitmapWidth;
        const TracedLoad t = tracedLoad(tgaFile(c.header, pixels), o);
        ASSERT_EQ(t.outcome.result, RESULT_OK);
        // The row buffer is allocated before the input buffer, so it is the first entry.
        const Trace allocs = only(t.trace, "alloc");
        ASSERT_FALSE(allocs.empty());
        EXPECT_EQ(allocs[0], c.wantAlloc);
        EXPECT_EQ(allocs.size(), 2u) << "one row buffer and one input buffer per load";
        // Rows carry the file's bytes, one row's worth, whatever the bitmap.
        EXPECT_TRUE(rowsJoined(t.outcome) == fileRows(pixels, rowBytes, 0, c.header.height));
    }
}

TEST_F(LoadImageTest, InputBufferSizes) {
    struct BufferCase {
        const char* name;
        uint8_t imageType;
        uint32_t bufferSize;
        std::string wantAlloc;
    };
    // For run-length files the requested size is held between 2048 and 8192: 0 and 100 become
    // 2048, 100000 becomes 8192 and 4096 stays. A plain file gets what was asked for, even a
    // single byte, in which case every row is put together from many refills.
    const BufferCase cases[] = {
        {"run-length, 0", 10, 0, "alloc(2048)"},
        {"run-length, 100", 10, 100, "alloc(2048)"},
        {"run-length, 4096", 10, 4096, "alloc(4096)"},
        {"run-length, 100000", 10, 100000, "alloc(8192)"},
        {"plain, 1", 2, 1, "alloc(1)"},
        {"plain, 100", 2, 100, "alloc(100)"},
        {"plain, 100000", 2, 100000, "alloc(100000)"},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pixels = patternBytes(36, 11);
        const Bytes data = c.imageType == 10 ? rawPackets(pixels, 3) : pixels;
        LoadOptions o;
        o.bufferSize = c.bufferSize;
        const TracedLoad t = tracedLoad(tgaFile(tgaHeader(c.imageType, 4, 3, 24, 0x20), data), o);
        ASSERT_EQ(t.outcome.result, RESULT_OK);
        EXPECT_EQ(only(t.trace, "alloc"), (Trace{"alloc(24)", c.wantAlloc}));
        EXPECT_TRUE(rowsJoined(t.outcome) == pixels);
    }
}

TEST_F(LoadImageTest, RunLengthLoadGoesOnWithAHalvedBuffer) {
    KernelFaultPlan plan;
    plan.failAllocation = 2;  // the decoder's first try
    // 2400 pixels of 3 bytes, chosen so that the packets need more than one refill of the smaller
    // buffer or at least one; the rows must come out complete either way.
    const Bytes pixels = streakyPixels(40 * 60, 3, 12);
    const TracedLoad t = tracedLoad(tgaFile(tgaHeader(10, 40, 60, 24, 0x20), packetStream(pixels, 3)), {}, &plan);
    ASSERT_EQ(t.outcome.result, RESULT_OK);
    // 132 is the row buffer, (40 + 4) x 3. The try at 4096 fails and the next asks for half.
    EXPECT_EQ(only(t.trace, "alloc"), (Trace{"alloc(132)", "alloc(4096)", "alloc(2048)"}));
    const Trace reads = only(t.trace, "read");
    ASSERT_GE(reads.size(), 2u);
    // Entry 0 is the header. Each refill must ask for the size that was really allocated; a read
    // of 4096 would run past the 2048-byte buffer.
    for (size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i], "read(2048)");
    EXPECT_TRUE(rowsJoined(t.outcome) == pixels);
}

// ---- Where the pixel data begin -------------------------------------------------------------

TEST_F(LoadImageTest, PixelDataFollowTheIdentificationFieldAndColourMap) {
    struct OffsetCase {
        const char* name;
        TgaHeader header;
        Bytes idField;
        Bytes colorMap;
        Trace wantSeeks;
    };
    // Map type 0 with a length of 5 on a true-colour file: the declared length must not count
    // towards the offset, so the pixels are expected at 18 + 3 = 21.
    TgaHeader declaredOnly = tgaHeader(2, 4, 3, 24, 0x20);
    declaredOnly.colorMapLength = 5;
    declaredOnly.colorMapEntrySize = 24;
    // Map type 0 on a colour-mapped file that declares a length: here the map does exist, and its
    // 16 x 3 = 48 bytes put the pixels at 18 + 48 = 66.
    TgaHeader corrected = tgaHeader(1, 4, 3, 8, 0x20);
    corrected.colorMapLength = 16;
    corrected.colorMapEntrySize = 24;
    // The pixel offset is 18 plus the identification field plus the map: 18 + 20 + 768 = 806 in
    // the first case. In the last, the map is not wanted, so its 900 bytes are passed with a
    // relative seek before the absolute one to 18 + 2 + 900 = 920.
    const OffsetCase cases[] = {
        {"20-byte id and a 256-entry 24-bit map", tgaHeaderWithMap(1, 4, 3, 8, 0, 256, 24, 0x20),
         patternBytes(20, 1), patternBytes(768, 2), {"seek(806,0)"}},
        {"id only", tgaHeader(2, 4, 3, 24, 0x20), patternBytes(5, 3), {}, {"seek(23,0)"}},
        {"id of 255 bytes", tgaHeader(3, 4, 3, 8, 0x20), patternBytes(255, 4), {}, {"seek(273,0)"}},
        {"map declared with map type 0 on true colour", declaredOnly, patternBytes(3, 5), {}, {"seek(21,0)"}},
        {"map type corrected from 0", corrected, {}, patternBytes(48, 6), {"seek(66,0)"}},
        {"skipped map", tgaHeaderWithMap(2, 4, 3, 24, 0, 300, 24, 0x20), patternBytes(2, 7),
         patternBytes(900, 8), {"seek(900,1)", "seek(920,0)"}},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t rowBytes = 4 * ((c.header.pixelDepth + 7u) / 8u);
        // The same pixels follow every kind of preamble, so an offset wrong by even a few bytes
        // would shift the rows and show up in the comparison.
        const Bytes pixels = patternBytes(3 * rowBytes, 99);
        const TracedLoad t = tracedLoad(tgaFile(c.header, pixels, c.colorMap, c.idField));
        ASSERT_EQ(t.outcome.result, RESULT_OK);
        EXPECT_EQ(only(t.trace, "seek"), c.wantSeeks);
        EXPECT_TRUE(rowsJoined(t.outcome) == pixels)
            << "have " << hexBytes(rowsJoined(t.outcome)) << ", want " << hexBytes(pixels);
    }
}

TEST_F(LoadImageTest, ColourMapIsReadOnceAndHandedOverOnce) {
    const Bytes map = patternBytes(768, 2);
    uint8_t* bitmap = nullptr;
    const TracedLoad t = tracedLoad(tgaFile(tgaHeaderWithMap(1, 4, 3, 8, 0, 256, 24, 0x20),
                                            patternBytes(12, 3), map, patternBytes(20, 1)),
                                    {}, nullptr, &bitmap);
    ASSERT_EQ(t.outcome.result, RESULT_OK);
    EXPECT_EQ(only(t.trace, "read").size(), 4u) << "header, id, map, one pixel refill";
    // The header and the identification field come first, so index 2 is the map: 256 x 3 = 768
    // bytes in a single read.
    EXPECT_EQ(only(t.trace, "read")[2], "read(768)");
    EXPECT_EQ(only(t.trace, "palette"), Trace{"palette(256)"});
    const uint8_t* palette = kernelBitmapPalette(bitmap);
    // A palette entry takes 4 bytes where the file has 3. Entry 200 lies at byte 800 of the
    // palette and comes from file map bytes 600 to 602, in the same order, with a zero added.
    EXPECT_EQ(hexBytes(palette + 4 * 200, 4), hexBytes(joinBytes({Bytes(map.begin() + 600, map.begin() + 603), {0}})));
    kernelDestroyBitmap(bitmap);
}

// ---- What the load writes --------------------------------------------------------------------

TEST_F(LoadImageTest, WritesOnlyTheFourBitmapFieldsAndNothingOfTheRequest) {
    // The fields expected in the bitmap afterwards. Every other byte ahead of the palette must
    // keep its value.
    struct BitmapCase {
        const char* name;
        Bytes file;
        uint32_t wantOrigin;
        uint32_t wantOrder;
        uint32_t wantCount;
    };
    TgaHeader declaredOnly = tgaHeader(2, 4, 3, 16);
    declaredOnly.colorMapLength = 5;
    // The colour count of a colour-mapped file is the first index plus the length, so a first
    // index of 2 with 4 entries gives 6. Other 8-bit files give 256 whatever map they declare. At
    // 16 bits the declared length of 5 is passed on although the map type is 0, and 24 bits
    // without a map gives 0.
    const BitmapCase cases[] = {
        {"colour-mapped, bottom-left", tgaFile(tgaHeaderWithMap(1, 4, 3, 8, 0, 4, 24), Bytes(12, 1), Bytes(12, 2)),
         ORIGIN_BOTTOM_LEFT, COLOR_ORDER_PALETTE, 4},
        {"colour-mapped, first 2", tgaFile(tgaHeaderWithMap(9, 4, 3, 8, 2, 4, 24, 0x20), rawPackets(Bytes(12, 1), 1), Bytes(12, 2)),
         ORIGIN_TOP_LEFT, COLOR_ORDER_PALETTE, 6},
        {"colour-mapped, map length 0", tgaFile(tgaHeaderWithMap(1, 4, 3, 8, 0, 0, 24), Bytes(12, 1)),
         ORIGIN_BOTTOM_LEFT, COLOR_ORDER_DIRECT, 0},
        {"8-bit true colour with a map", tgaFile(tgaHeaderWithMap(2, 4, 3, 8, 0, 4, 24, 0x30), Bytes(12, 1), Bytes(12, 2)),
         ORIGIN_TOP_LEFT, COLOR_ORDER_PALETTE, 256},
        {"grey", tgaFile(tgaHeader(3, 4, 3, 8, 0x28), Bytes(12, 1)), ORIGIN_TOP_LEFT, COLOR_ORDER_DIRECT, 256},
        {"24-bit", tgaFile(tgaHeader(2, 4, 3, 24, 0x10), Bytes(36, 1)), ORIGIN_BOTTOM_LEFT, COLOR_ORDER_DIRECT, 0},
        {"16-bit declaring a map length", tgaFile(declaredOnly, Bytes(24, 1)), ORIGIN_BOTTOM_LEFT,
         COLOR_ORDER_DIRECT, 5},
    };
    for (const BitmapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TgaHeader h = parseTgaHeader(c.file.data());
        // Depths up to 8 share an 8-bit bitmap; deeper files get a bitmap of their own depth.
        uint8_t* bitmap = kernelCreateBitmap(h.width, h.height, h.pixelDepth <= 8 ? 8 : h.pixelDepth);
        // Host fields the load has no business with hold a pattern.
        const Bytes pattern = patternBytes(KernelBitmap::size, 5);
        for (uint32_t at = 0x04; at < KernelBitmap::palette; ++at) {
            // Leaves the fields from the width to the end of the depth as created, since the load
            // works from them and a pattern there would change what it does.
            if (at >= BitmapDescriptor::width && at < BitmapDescriptor::bitsPerPixel + 4) continue;
            bitmap[at] = pattern[at];
        }
        // Taken after the pattern and before the load. It ends where the palette field starts, so
        // that field is left out of the comparison.
        const Bytes bitmapBefore(bitmap, bitmap + KernelBitmap::palette);

        uint8_t request[LoadRequest::size];
        CountingCallback counter;
        ASSERT_EQ(loadInto(c.file, bitmap, request, &counter, 0, h.height), RESULT_OK);
        EXPECT_EQ(counter.rows, 3);

        EXPECT_EQ(get32le(bitmap + BitmapDescriptor::viewOrigin), c.wantOrigin);
        EXPECT_EQ(get32le(bitmap + BitmapDescriptor::colorOrder), c.wantOrder);
        EXPECT_EQ(get32le(bitmap + BitmapDescriptor::colorCount), c.wantCount);
        // The snapshot with just the expected fields changed; comparing the whole stretch catches
        // a write to any neighbouring byte.
        Bytes wantBitmap = bitmapBefore;
        put32le(&wantBitmap[BitmapDescriptor::viewOrigin], c.wantOrigin);
        put32le(&wantBitmap[BitmapDescriptor::colorOrder], c.wantOrder);
        put32le(&wantBitmap[BitmapDescriptor::colorCount], c.wantCount);
        EXPECT_EQ(hexBytes(bitmap, KernelBitmap::palette), hexBytes(wantBitmap));

        uint8_t requestBefore[LoadRequest::size];
        // These arguments must match the ones loadInto uses, its user data and default buffer size
        // included. A change there has to be repeated here, or the comparison fails without the
        // load having written anything.
        kernelInitLoadRequest(requestBefore, "mem:direct.tga", bitmap, countRow, 0x5151, 4096, 0, h.height,
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counter)));
        EXPECT_EQ(hexBytes(request, LoadRequest::size), hexBytes(requestBefore, LoadRequest::size))
            << "the request was written";
        kernelDestroyBitmap(bitmap);
    }
}

// ---- Every accepted type decodes --------------------------------------------------------------

TEST_F(LoadImageTest, PlainAndRunLengthCopiesOfAnImageGiveTheSameRows) {
    struct TypeCase {
        const char* name;
        uint8_t plainType;
        uint8_t depth;
        bool colorMapped;
    };
    // The 15- and 40-bit depths are here because a load takes them, although the info query
    // refuses both. A 15-bit pixel occupies 2 bytes.
    const TypeCase cases[] = {
        {"colour-mapped", 1, 8, true}, {"grey", 3, 8, false},
        {"16-bit", 2, 16, false},      {"15-bit", 2, 15, false},
        {"24-bit", 2, 24, false},      {"32-bit", 2, 32, false},
        {"40-bit", 2, 40, false},      {"48-bit", 2, 48, false},
        {"8-bit true colour", 2, 8, false},
    };
    for (const TypeCase& c : cases) {
        for (uint8_t descriptor : {uint8_t{0x00}, uint8_t{0x20}}) {
            SCOPED_TRACE(std::string(c.name) + (descriptor ? ", top-left" : ", bottom-left"));
            const uint32_t pb = (c.depth + 7u) / 8u;
            // 23 is odd and prime, so at most depths a row's length is no multiple of the usual
            // block sizes.
            const uint16_t width = 23, height = 9;
            const Bytes pixels = streakyPixels(width * height, pb, c.depth);
            const Bytes map = c.colorMapped ? patternBytes(256 * 3, 1) : Bytes{};
            // The two copies of an image share this header and differ in the type alone, which is
            // 8 higher for run-length: 1, 2 and 3 become 9, 10 and 11.
            auto header = [&](uint8_t type) {
                return c.colorMapped ? tgaHeaderWithMap(type, width, height, 8, 0, 256, 24, descriptor)
                                     : tgaHeader(type, width, height, c.depth, descriptor);
            };
            // The plain load is first checked against the pixels themselves, after which its rows
            // can serve as the reference for the run-length copies.
            const TracedLoad plain = tracedLoad(tgaFile(header(c.plainType), pixels, map));
            ASSERT_EQ(plain.outcome.result, RESULT_OK);
            ASSERT_TRUE(rowsJoined(plain.outcome) == pixels) << "plain rows are not the file's";

            // Two encodings of the same pixels: one from packetStream, the other from rawPackets.
            // Both have to decode to the same rows.
            for (const Bytes& packets : {packetStream(pixels, pb), rawPackets(pixels, pb)}) {
                const TracedLoad rle = tracedLoad(tgaFile(header(c.plainType + 8), packets, map));
                ASSERT_EQ(rle.outcome.result, RESULT_OK);
                // Must hold before the loop, which indexes the rows up to the height.
                ASSERT_EQ(rle.outcome.rows.size(), height);
                for (uint32_t r = 0; r < height; ++r)
                    EXPECT_EQ(hexBytes(rle.outcome.rows[r].pixels), hexBytes(plain.outcome.rows[r].pixels))
                        << "row " << r;
            }
        }
    }
}
