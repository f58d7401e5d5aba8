/*
 * Tests the chunked row reader and the run-length decoder on files held in memory. readChunks and
 * decodeRows follow the same course: open the data, set the fault plan, set up the reader, fetch
 * rows until the count is reached or one fails, release the buffer and clear the plan. Expected
 * rows are cut straight from the input for the chunked reader; for the decoder they come from a
 * reference decoder or are built by hand. Where the size of a request matters, the tests compare
 * the kernel's service trace. Plan and trace are state shared with the kernel, so they are reset
 * around the runs.
 */
#include <gtest/gtest.h>

#include "read/chunk_reader.h"
#include "read/rle_decoder.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/read_support.h"

namespace {

using ChunkReaderTest = KernelTest;
using RleDecoderTest = KernelTest;

// Keeps the read entries of a trace in order. rfind with start position 0 can match only at the
// beginning, which makes it a prefix test.
std::vector<std::string> readsOf(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (const std::string& s : trace)
        if (s.rfind("read(", 0) == 0) out.push_back(s);
    return out;
}

// ---- Chunked reader ---------------------------------------------------------

struct ChunkRun {
    // When this is false no row was tried and endedShort stays false too, so a test that expects
    // rows must look at more than endedShort.
    bool setUp = false;
    std::vector<Bytes> rows;  // complete rows only
    // Set when a requested row could not be completed. The partly filled row is dropped, so
    // rows.size() tells how far the reader came.
    bool endedShort = false;
    // Entries such as "read(16)" give the size asked for, not the size delivered.
    std::vector<std::string> reads;
};

// Reads up to rowCount rows of rowBytes from a file holding `data`; the
// fault plan, when given, is set once the file is open.
ChunkRun readChunks(const Bytes& data, uint32_t bufferSize, uint32_t rowBytes, uint32_t rowCount,
                    const KernelFaultPlan* plan = nullptr) {
    OpenMemoryFile open(data, "mem:plain.bin");
    if (plan) kernelSetFaultPlan(*plan);
    // Cleared after the file is open, so that the trace covers the reader's own work alone.
    kernelClearTrace();
    kernelSetTracing(true);
    ChunkRun run;
    ChunkReader reader{};
    run.setUp = setUpChunkReader(reader, bufferSize);
    if (run.setUp) {
        for (uint32_t i = 0; i < rowCount; ++i) {
            // A fresh zeroed buffer for each row, so that bytes of an earlier row cannot hide ones
            // the reader failed to write.
            Bytes row(rowBytes);
            if (!readChunkedRow(reader, open.handle(), row.data(), rowBytes)) {
                run.endedShort = true;
                break;
            }
            run.rows.push_back(row);
        }
        reader.release();
    }
    kernelSetTracing(false);
    run.reads = readsOf(traceText());
    // A plan left in place would also act on the next run of the same test.
    kernelClearFaultPlan();
    return run;
}

// Cuts the input into the rows that the chunked reader should deliver, in the same form as
// ChunkRun::rows, so that the two compare directly.
std::vector<Bytes> splitRows(const Bytes& data, uint32_t rowBytes, uint32_t rowCount) {
    std::vector<Bytes> rows;
    for (uint32_t i = 0; i < rowCount; ++i) rows.push_back(fileRows(data, rowBytes, i, 1));
    return rows;
}

// ---- Run-length decoder -------------------------------------------------------

struct DecodeRun {
    bool setUp = false;
    // The size the decoder really holds, which can differ from the one asked for after limiting or
    // halving. It stays 0 when set-up fails.
    uint32_t bufferSize = 0;
    std::vector<Bytes> rows;  // complete rows only
    bool endedShort = false;
};

// One decoder serves all rows, because a packet may run past the end of a row and its rest belongs
// to the next. The reads are not traced here; a test that wants them drives the decoder itself.
DecodeRun decodeRows(const Bytes& packets, uint32_t pixelDepth, uint32_t width, uint32_t rowCount,
                     uint32_t bufferSize = 2048, const KernelFaultPlan* plan = nullptr) {
    OpenMemoryFile open(packets, "mem:packets.bin");
    if (plan) kernelSetFaultPlan(*plan);
    DecodeRun run;
    RleDecoder decoder{};
    run.setUp = setUpRleDecoder(decoder, bufferSize, pixelDepth);
    if (run.setUp) {
        run.bufferSize = decoder.size;
        // Depths are rounded up to whole bytes: 15 bits give (15 + 7) / 8 = 2 bytes, 255 bits give
        // 32. The decoder itself is told the width in pixels, not bytes.
        const uint32_t rowBytes = width * ((pixelDepth + 7) / 8);
        for (uint32_t i = 0; i < rowCount; ++i) {
            Bytes row(rowBytes);
            if (!decodeRleRow(decoder, open.handle(), row.data(), width)) {
                run.endedShort = true;
                break;
            }
            run.rows.push_back(row);
        }
        decoder.release();
    }
    kernelClearFaultPlan();
    return run;
}

// Pixels that a packet stream covers, counted from its headers.
uint32_t pixelsCovered(const Bytes& packets, uint32_t pixelBytes) {
    // Walks from header to header without looking at pixel values. It expects whole packets: a
    // stream cut inside a packet would still count that packet in full.
    uint32_t pixels = 0;
    for (size_t at = 0; at < packets.size();) {
        // The low seven bits hold the count less one, so 0x89 stands for 9 + 1 = 10 pixels.
        const uint32_t count = (packets[at] & 0x7Fu) + 1;
        // A run stores one pixel value, a raw packet stores them all. With 3-byte pixels, 0x89
        // takes 1 + 3 = 4 bytes and 0x02 takes 1 + 9 = 10.
        at += 1 + ((packets[at] & 0x80) ? pixelBytes : count * pixelBytes);
        pixels += count;
    }
    return pixels;
}

// Decodes the whole image and compares it, row by row, with the reference.
void expectDecodesLikeReference(const Bytes& packets, uint32_t pixelDepth, uint32_t width,
                                uint32_t rowCount, uint32_t bufferSize = 2048,
                                const KernelFaultPlan* plan = nullptr) {
    const uint32_t pixelBytes = (pixelDepth + 7) / 8;
    Bytes want;
    // The stream must cover width * rowCount pixels, which is why callers divide pixelsCovered()
    // by the width and drop the remainder. A failure here points at the fixture, not at the
    // decoder.
    ASSERT_TRUE(referenceRleDecode(packets, pixelBytes, width * rowCount, &want))
        << "fixture packets too short";
    const DecodeRun run = decodeRows(packets, pixelDepth, width, rowCount, bufferSize, plan);
    ASSERT_TRUE(run.setUp);
    // Not fatal, so the rows that did arrive are still compared and show whether the decoder had
    // gone wrong before it stopped.
    EXPECT_FALSE(run.endedShort) << "decoder gave up after " << run.rows.size() << " rows";
    const uint32_t rowBytes = width * pixelBytes;
    for (size_t r = 0; r < run.rows.size(); ++r) {
        const Bytes wantRow = fileRows(want, rowBytes, static_cast<uint32_t>(r), 1);
        if (run.rows[r] != wantRow) {
            // Stops at the first bad row: once a decoder is out of step the later rows tend to
            // differ as well and would bury the useful message.
            ADD_FAILURE() << "row " << r << ": have " << hexBytes(run.rows[r]) << ", want " << hexBytes(wantRow);
            return;
        }
    }
}

// These take 1, 2, 2, 3, 4, 5, 6 and 32 bytes per pixel. 15 and 16 share a size but reach the
// decoder as different depths.
const uint32_t kDepths[] = {8, 15, 16, 24, 32, 40, 48, 255};

}  // namespace

// ---- Chunked reader ---------------------------------------------------------------

TEST_F(ChunkReaderTest, RowsAndRefillsNeedNotLineUp) {
    // Relates buffer size to row size in both directions, since a row may need several refills and
    // a refill may serve several rows.
    struct ChunkCase {
        const char* name;
        uint32_t bufferSize;
        uint32_t rowBytes;
        uint32_t rowCount;
    };
    const ChunkCase cases[] = {
        {"one byte per refill", 1, 5, 4},
        {"refills longer than a row, not a multiple", 7, 5, 4},
        {"refill equals a row", 5, 5, 4},
        {"refill shorter than a row", 3, 8, 3},
        {"one refill holds the image", 4096, 6, 5},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = patternBytes(c.rowBytes * c.rowCount, c.bufferSize);
        const ChunkRun run = readChunks(data, c.bufferSize, c.rowBytes, c.rowCount);
        ASSERT_TRUE(run.setUp);
        EXPECT_FALSE(run.endedShort);
        EXPECT_EQ(run.rows, splitRows(data, c.rowBytes, c.rowCount));
        // Every refill asks for the buffer size, and no more refills happen
        // than the image needs.
        const uint32_t total = c.rowBytes * c.rowCount;
        // Rounded up: 20 bytes through a buffer of 7 take (20 + 6) / 7 = 3 reads. The third still
        // asks for 7 although 6 bytes are left, so the expected entries are all alike.
        const size_t wantReads = (total + c.bufferSize - 1) / c.bufferSize;
        EXPECT_EQ(run.reads, std::vector<std::string>(wantReads, "read(" + std::to_string(c.bufferSize) + ")"));
    }
}

// The reader takes the size of a short delivery as its new request size. Here the first read gives
// 3 of 16 bytes, and the remaining 37 are then asked for 3 at a time.
TEST_F(ChunkReaderTest, AfterAShortRefillAsksForWhatItDelivered) {
    const Bytes data = patternBytes(40, 1);
    KernelFaultPlan plan;
    plan.shortRead = 1;
    plan.shortReadCount = 3;
    const ChunkRun run = readChunks(data, 16, 8, 5, &plan);
    ASSERT_FALSE(run.endedShort);
    EXPECT_EQ(run.rows, splitRows(data, 8, 5));
    // Without a second read the loop below would have nothing to check and would pass.
    ASSERT_GE(run.reads.size(), 2u);
    EXPECT_EQ(run.reads[0], "read(16)");
    for (size_t i = 1; i < run.reads.size(); ++i) EXPECT_EQ(run.reads[i], "read(3)") << "read " << i;
}

TEST_F(ChunkReaderTest, DeliversEveryRowFromPiecesOfAnySize) {
    const Bytes data = patternBytes(7 * 13, 2);
    for (uint32_t seed : {0u, 5u}) {
        KernelFaultPlan plan;
        // Pieces of at most 6 bytes are shorter than a row of 7, so no row can be filled by a
        // single read.
        plan.readPieceLimit = 6;
        plan.readPieceSeed = seed;
        const ChunkRun run = readChunks(data, 32, 7, 13, &plan);
        EXPECT_FALSE(run.endedShort) << "seed " << seed;
        EXPECT_EQ(run.rows, splitRows(data, 7, 13)) << "seed " << seed;
    }
}

// Four rows of 30 bytes need 120, and each case holds less. Ending on a row boundary is no
// exception: with 60 bytes, two rows arrive and the request for the third must fail.
TEST_F(ChunkReaderTest, ReportsARowThatTheDataDoNotComplete) {
    struct ShortCase {
        const char* name;
        uint32_t dataBytes;
        size_t wantRows;
    };
    const ShortCase cases[] = {
        {"data end 10 bytes into the third row", 2 * 30 + 10, 2},
        {"data end on a row boundary", 2 * 30, 2},
        {"no data at all", 0, 0},
        {"one byte short of the last row", 4 * 30 - 1, 3},
    };
    for (const ShortCase& c : cases) {
        // The three sizes meet the end differently. With 1, a refill is either full or empty; with
        // 4096, the first refill already comes back short; 16 lies between, so full refills can
        // come before a short one.
        for (uint32_t bufferSize : {1u, 16u, 4096u}) {
            SCOPED_TRACE(std::string(c.name) + ", bufferSize " + std::to_string(bufferSize));
            const Bytes data = patternBytes(c.dataBytes, 3);
            const ChunkRun run = readChunks(data, bufferSize, 30, 4);
            EXPECT_TRUE(run.endedShort);
            EXPECT_EQ(run.rows.size(), c.wantRows) << "have " << run.rows.size() << " rows, want " << c.wantRows;
            EXPECT_EQ(run.rows, splitRows(data, 30, static_cast<uint32_t>(c.wantRows)));
        }
    }
}

// A row of no bytes must succeed even though the file is empty. Had the reader tried a refill, it
// would have got nothing and taken that for the end of the data.
TEST_F(ChunkReaderTest, EmptyRowNeedsNoRead) {
    const ChunkRun run = readChunks({}, 64, 0, 3);
    EXPECT_FALSE(run.endedShort);
    EXPECT_EQ(run.rows.size(), 3u);
    EXPECT_TRUE(run.reads.empty());
}

TEST_F(ChunkReaderTest, BufferIsExactlyTheRequestedSize) {
    for (uint32_t size : {1u, 100u, 5000u, 100000u}) {
        kernelClearTrace();
        kernelSetTracing(true);
        ChunkReader reader{};
        ASSERT_TRUE(setUpChunkReader(reader, size));
        reader.release();
        // The whole trace is compared, so besides the two expected calls no other traced service
        // may be used. Unlike the decoder, this reader applies no limits to the size.
        kernelSetTracing(false);
        EXPECT_EQ(traceText(), (std::vector<std::string>{"alloc(" + std::to_string(size) + ")",
                                                         "free(" + std::to_string(size) + ")"}));
    }
}

TEST_F(ChunkReaderTest, SetUpFailsWhenTheBufferCannotBeHad) {
    KernelFaultPlan plan;
    // Just the first allocation fails, so a second attempt would succeed and show up in both
    // checks below.
    plan.failAllocation = 1;
    kernelSetFaultPlan(plan);
    ChunkReader reader{};
    EXPECT_FALSE(setUpChunkReader(reader, 4096));
    EXPECT_EQ(kernelServiceCalls(SERVICE_ALLOC), 1u) << "no second try for the chunked reader";
}

// ---- Run-length decoder: set-up -------------------------------------------------------

TEST_F(RleDecoderTest, BufferSizeIsKeptBetween2048And8192) {
    struct SizeCase {
        uint32_t bufferSize;
        uint32_t want;
    };
    // Covers both limits and their neighbours. The values from 0x80000000 up would be negative as
    // signed numbers and end at the lower limit, so they show that the comparison is unsigned.
    const SizeCase cases[] = {
        {0, 2048},       {100, 2048},      {2047, 2048},       {2048, 2048},
        {4096, 4096},    {5000, 5000},     {8192, 8192},       {8193, 8192},
        {100000, 8192},  {0x80000000u, 8192}, {0xFFFFFFFFu, 8192},
    };
    for (const SizeCase& c : cases) {
        kernelClearTrace();
        kernelSetTracing(true);
        RleDecoder decoder{};
        ASSERT_TRUE(setUpRleDecoder(decoder, c.bufferSize, 24)) << "bufferSize " << c.bufferSize;
        decoder.release();
        kernelSetTracing(false);
        // The sizes are read from the trace, which shows what was really allocated and that the
        // same block went back.
        EXPECT_EQ(traceText(), (std::vector<std::string>{"alloc(" + std::to_string(c.want) + ")",
                                                         "free(" + std::to_string(c.want) + ")"}))
            << "bufferSize " << c.bufferSize;
    }
}

// Set-up first limits the size and then halves it after each failed allocation, giving up rather
// than asking for less than 64 bytes.
TEST_F(RleDecoderTest, HalvesTheBufferWhileAllocationsFail) {
    struct HalvingCase {
        const char* name;
        uint32_t bufferSize;
        bool allFail;  // otherwise the first failRun allocations fail
        std::vector<std::string> wantAllocs;
        bool wantSetUp;
        // How many allocations in a row fail, starting with the first. It is ignored in effect
        // when allFail is set.
        uint32_t failRun = 1;
        std::vector<std::string> wantFrees = {};
    };
    // Halving rounds down: 5000 goes 2500, 1250, 625, 312, 156, 78, and the next step, 39, is
    // below 64 and is not tried. The 100000 case starts at 8192 because the limit is applied
    // before the first attempt.
    const HalvingCase cases[] = {
        {"5000, all fail", 5000, true,
         {"alloc(5000)", "alloc(2500)", "alloc(1250)", "alloc(625)", "alloc(312)", "alloc(156)", "alloc(78)"},
         false},
        {"2048, all fail", 2048, true,
         {"alloc(2048)", "alloc(1024)", "alloc(512)", "alloc(256)", "alloc(128)", "alloc(64)"}, false},
        {"100000, all fail", 100000, true,
         {"alloc(8192)", "alloc(4096)", "alloc(2048)", "alloc(1024)", "alloc(512)", "alloc(256)",
          "alloc(128)", "alloc(64)"},
         false},
        {"4096, first fails", 4096, false, {"alloc(4096)", "alloc(2048)"}, true},
        {"5000, first fails", 5000, false, {"alloc(5000)", "alloc(2500)"}, true},
        // A buffer of 64 bytes is had but too small to use: it goes back.
        {"2048, only 64 succeeds", 2048, false,
         {"alloc(2048)", "alloc(1024)", "alloc(512)", "alloc(256)", "alloc(128)", "alloc(64)"}, false,
         5, {"free(64)"}},
    };
    for (const HalvingCase& c : cases) {
        SCOPED_TRACE(c.name);
        KernelFaultPlan plan;
        plan.failAllocation = 1;
        plan.failAllocationsFrom = c.allFail;
        plan.failAllocationRun = c.failRun;
        kernelSetFaultPlan(plan);
        kernelClearTrace();
        kernelSetTracing(true);
        // Taken before set-up so that a failed one can be shown to leave the number of live blocks
        // as it was.
        const int32_t liveBefore = kernelLiveAllocations();
        RleDecoder decoder{};
        const bool ok = setUpRleDecoder(decoder, c.bufferSize, 8);
        kernelSetTracing(false);
        EXPECT_EQ(ok, c.wantSetUp);
        EXPECT_EQ(traceText({SERVICE_ALLOC}), c.wantAllocs);
        EXPECT_EQ(traceText({SERVICE_FREE}), c.wantFrees);
        if (ok) {
            // Holds because both successful cases start within the limits and get their buffer on
            // the second attempt: 4096 gives 2048 and 5000 gives 2500.
            EXPECT_EQ(decoder.size, c.bufferSize / 2);
            decoder.release();
        } else {
            EXPECT_EQ(kernelLiveAllocations(), liveBefore) << "a failed set-up holds memory";
        }
        kernelClearFaultPlan();
    }
}

// The decoder differs from the chunked reader here: after a short delivery it goes on asking for
// its full buffer size instead of the size it last received.
TEST_F(RleDecoderTest, EveryRefillAsksForTheWholeBuffer) {
    const Bytes packets = mixedPackets(20000, 3, 4);
    // Makes sure that the stream is longer than three buffers, so that refills really are
    // repeated.
    ASSERT_GT(packets.size(), 3 * 4096u);
    for (uint32_t seed : {0u, 1u}) {
        KernelFaultPlan plan;
        // Seed 0 leaves the reads whole; seed 1 cuts them into varying pieces of up to 1000 bytes,
        // far below the 4096 asked for.
        plan.readPieceLimit = seed ? 1000 : 0;
        plan.readPieceSeed = seed;
        OpenMemoryFile open(packets, "mem:refill.bin");
        kernelSetFaultPlan(plan);
        RleDecoder decoder{};
        ASSERT_TRUE(setUpRleDecoder(decoder, 4096, 24));
        kernelClearTrace();
        kernelSetTracing(true);
        Bytes row(100 * 3);
        // 150 rows of 100 pixels take 15000 pixels, which the stream has to cover, as a row cut
        // short fails the test.
        for (int i = 0; i < 150; ++i) ASSERT_TRUE(decodeRleRow(decoder, open.handle(), row.data(), 100));
        kernelSetTracing(false);
        decoder.release();
        kernelClearFaultPlan();
        const std::vector<std::string> reads = readsOf(traceText());
        ASSERT_FALSE(reads.empty());
        for (const std::string& r : reads) EXPECT_EQ(r, "read(4096)") << "seed " << seed;
    }
}

// ---- Run-length decoder: packets ------------------------------------------------------

TEST_F(RleDecoderTest, HeaderByteGivesKindAndCount) {
    const Bytes p{0x11, 0x22, 0x33};
    struct PacketCase {
        const char* name;
        Bytes packet;
        uint32_t wantPixels;
        Bytes wantRow;
    };
    const Bytes abc = patternBytes(9, 1);
    const Bytes raw128 = patternBytes(128 * 3, 2);
    Bytes run128;
    for (int i = 0; i < 128; ++i) run128.insert(run128.end(), p.begin(), p.end());
    // The high bit selects a run and the low seven bits give the count less one: 0x82 is a run of
    // 2 + 1 = 3. The pairs 0x00 and 0x80, 0x7F and 0xFF are the smallest and largest counts of
    // both kinds.
    const PacketCase cases[] = {
        {"0x82 and P give P P P", joinBytes({{0x82}, p}), 3, joinBytes({p, p, p})},
        {"0x02 and A B C give A B C", joinBytes({{0x02}, abc}), 3, abc},
        {"0x00 is one raw pixel", joinBytes({{0x00}, p}), 1, p},
        {"0x80 is one run pixel", joinBytes({{0x80}, p}), 1, p},
        {"0x7F is 128 raw pixels", joinBytes({{0x7F}, raw128}), 128, raw128},
        {"0xFF is 128 run pixels", joinBytes({{0xFF}, p}), 128, run128},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A second row from a marker packet shows that the packet covered
        // exactly its count.
        const Bytes marker{0xEE, 0xEE, 0xEE};
        const Bytes packets = joinBytes({c.packet, runPacket(c.wantPixels, marker)});
        // The width equals the packet's count, so the packet should fill row 0 and the marker row
        // 1. A packet read too short would let marker pixels into row 0; one read too long would
        // push its own into row 1.
        const DecodeRun run = decodeRows(packets, 24, c.wantPixels, 2);
        ASSERT_EQ(run.rows.size(), 2u);
        EXPECT_EQ(hexBytes(run.rows[0]), hexBytes(c.wantRow));
        Bytes wantMarkers;
        for (uint32_t i = 0; i < c.wantPixels; ++i) wantMarkers.insert(wantMarkers.end(), marker.begin(), marker.end());
        EXPECT_EQ(hexBytes(run.rows[1]), hexBytes(wantMarkers)) << "the packet did not cover exactly its count";
    }
}

TEST_F(RleDecoderTest, PacketsCarryOverFromRowToRow) {
    const Bytes p{0x01, 0x02, 0x03};
    const Bytes a{0xA1, 0xA2, 0xA3}, b{0xB1, 0xB2, 0xB3}, c{0xC1, 0xC2, 0xC3}, d{0xD1, 0xD2, 0xD3};
    const Bytes e{0xE1, 0xE2, 0xE3}, f{0xF1, 0xF2, 0xF3};
    struct CarryCase {
        const char* name;
        Bytes packets;
        std::vector<Bytes> wantRows;
    };
    // Rows are 4 pixels wide. In the first case 0x89 is a run of 10, which splits into 4 + 4 + 2,
    // and the raw pixels a and b complete the third row. In the second, two run pixels leave room
    // for a and b, and c to f must wait for the next row.
    const CarryCase cases[] = {
        {"a run of 10 covers two rows and half the third",
         joinBytes({{0x89}, p, rawPacket(joinBytes({a, b}), 3)}),
         {joinBytes({p, p, p, p}), joinBytes({p, p, p, p}), joinBytes({p, p, a, b})}},
        {"a raw packet of 6 is split at the row end",
         joinBytes({runPacket(2, p), rawPacket(joinBytes({a, b, c, d, e, f}), 3), runPacket(4, p)}),
         {joinBytes({p, p, a, b}), joinBytes({c, d, e, f}), joinBytes({p, p, p, p})}},
        {"a run covering a whole row exactly leaves nothing pending",
         joinBytes({runPacket(4, p), runPacket(4, a), rawPacket(joinBytes({b, c, d, e}), 3)}),
         {joinBytes({p, p, p, p}), joinBytes({a, a, a, a}), joinBytes({b, c, d, e})}},
    };
    for (const CarryCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        const DecodeRun run = decodeRows(cc.packets, 24, 4, 3);
        // Also covers a failed set-up, which leaves no rows, and must hold before the rows are
        // indexed.
        ASSERT_EQ(run.rows.size(), 3u);
        for (size_t r = 0; r < 3; ++r)
            EXPECT_EQ(hexBytes(run.rows[r]), hexBytes(cc.wantRows[r])) << "row " << r;
    }
}

TEST_F(RleDecoderTest, PacketsStraddlingTheBufferEndDecodeAsIfEndless) {
    // The packet under test starts `shift` bytes before the end of the
    // 2048-byte buffer, so that its header, its run value or its raw pixels
    // fall on either side, for every split.
    for (uint32_t depth : kDepths) {
        const uint32_t pb = (depth + 7) / 8;
        // The largest shift reaches into the second packet when the run comes first. With 3-byte
        // pixels it is 9: the run takes 4 bytes, and the other 5 are the raw header, one pixel and
        // one byte of the next.
        for (uint32_t shift = 0; shift <= 2 * pb + 3; ++shift) {
            for (bool runFirst : {true, false}) {
                SCOPED_TRACE("depth " + std::to_string(depth) + ", shift " + std::to_string(shift) +
                             (runFirst ? ", run first" : ", raw first"));
                const Bytes filler = fillerPackets(2048 - shift, pb, shift);
                // The split depends on this exact length: a filler one byte off would put the
                // boundary elsewhere than the trace message says.
                ASSERT_EQ(filler.size(), 2048 - shift);
                const Bytes run = runPacket(5, patternBytes(pb, 70 + shift));
                const Bytes raw = rawPacket(patternBytes(5 * pb, 80 + shift), pb);
                // The mixed packets behind the pair show that the decoder is still in step after
                // the boundary, not just that the pair itself came out right.
                const Bytes packets = joinBytes({filler, runFirst ? run : raw, runFirst ? raw : run,
                                              mixedPackets(40, pb, depth)});
                const uint32_t width = 7;
                const uint32_t rowCount = pixelsCovered(packets, pb) / width;
                expectDecodesLikeReference(packets, depth, width, rowCount);
            }
        }
    }
}

TEST_F(RleDecoderTest, MixedStreamsMatchTheReferenceWhateverTheReadPieces) {
    struct PieceCase {
        const char* name;
        uint32_t limit;
        uint32_t seed;
    };
    // A limit of 0 leaves the reads uncut. With a limit of 1 each byte arrives by itself, so
    // headers, run values and raw pixels of more than one byte are split at every possible place.
    const PieceCase pieces[] = {
        {"whole refills", 0, 0}, {"one byte per read", 1, 0}, {"three bytes per read", 3, 0},
        {"100 bytes per read", 100, 0}, {"random pieces up to 50", 50, 9},
    };
    for (uint32_t depth : kDepths) {
        const uint32_t pb = (depth + 7) / 8;
        const Bytes packets = mixedPackets(3000, pb, depth + 1);
        // Packets and rows do not line up: a packet of 128 pixels starting at a row's beginning
        // fills three rows of 37 and leaves 17 pixels for the fourth.
        const uint32_t width = 37;
        const uint32_t rowCount = pixelsCovered(packets, pb) / width;
        for (const PieceCase& piece : pieces) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", " + piece.name);
            KernelFaultPlan plan;
            plan.readPieceLimit = piece.limit;
            plan.readPieceSeed = piece.seed;
            expectDecodesLikeReference(packets, depth, width, rowCount, 2048, &plan);
        }
    }
}

TEST_F(RleDecoderTest, WideRowsMatchTheReferenceForEveryPacketMix) {
    // Rows far wider than a packet are where packets are written in whole
    // words and chunks; their ends, and refills, are where they must not be.
    // Packets of one to nine pixels come in a mix of kinds that no branch
    // predicts, as photographs and dithered images give.
    const uint32_t widths[] = {193, 700, 4099};
    for (uint32_t depth : kDepths) {
        const uint32_t pb = (depth + 7) / 8;
        for (uint32_t width : widths) {
            for (bool shortOnes : {true, false}) {
                SCOPED_TRACE("depth " + std::to_string(depth) + ", width " + std::to_string(width) +
                             (shortOnes ? ", short packets" : ", packets of any length"));
                // The last argument caps the packet length, at 9 pixels or at the format's full
                // 128.
                const Bytes packets = mixedPackets(6 * width, pb, width + depth, shortOnes ? 9 : 128);
                const uint32_t rowCount = pixelsCovered(packets, pb) / width;
                expectDecodesLikeReference(packets, depth, width, rowCount, 8192);
            }
        }
    }
}

TEST_F(RleDecoderTest, SmallBufferAfterHalvingStillDecodes) {
    KernelFaultPlan plan;
    plan.failAllocation = 1;  // 2048 fails, 1024 is taken
    const Bytes packets = mixedPackets(2000, 3, 12);
    const DecodeRun run = decodeRows(packets, 24, 10, pixelsCovered(packets, 3) / 10, 2048, &plan);
    ASSERT_TRUE(run.setUp);
    // The lower limit of 2048 applies to the requested size, not to what is left after a failed
    // allocation, so 1024 bytes must do.
    EXPECT_EQ(run.bufferSize, 1024u);
    Bytes want;
    // The reference decodes as many rows as arrived. Missing rows would therefore not show in the
    // comparison, and endedShort is checked for them.
    ASSERT_TRUE(referenceRleDecode(packets, 3, 10 * static_cast<uint32_t>(run.rows.size()), &want));
    EXPECT_FALSE(run.endedShort);
    EXPECT_TRUE(joinBytes(run.rows) == want);
}

// ---- Run-length decoder: the data end early -----------------------------------------

TEST_F(RleDecoderTest, StopsWhereThePacketDataEnd) {
    const Bytes p{0x01, 0x02, 0x03}, q{0x04, 0x05, 0x06};
    // Eight pixels that fill the first two rows exactly. What a case adds behind them belongs to
    // the third row, so the cut is met with no pixels pending.
    const Bytes rows01 = joinBytes({runPacket(4, p), rawPacket(patternBytes(12, 5), 3)});
    struct TruncCase {
        const char* name;
        Bytes packets;
        // Counts complete rows; pixels of a row that was begun but not finished are not expected
        // in the result.
        size_t wantRows;  // of 3, each 4 pixels wide
        bool wantComplete;
    };
    const TruncCase cases[] = {
        {"nothing at all", {}, 0, false},
        {"end where a packet header is due", rows01, 2, false},
        {"end after a run header", joinBytes({rows01, {0x83}}), 2, false},
        {"end inside a run value", joinBytes({rows01, {0x83, 0x04, 0x05}}), 2, false},
        {"end after a raw header", joinBytes({rows01, {0x03}}), 2, false},
        {"end inside a raw pixel", joinBytes({rows01, {0x03, 0x0A, 0x0B, 0x0C, 0x0D}}), 2, false},
        {"end after two of four raw pixels", joinBytes({rows01, rawPacket(patternBytes(6, 6), 3)}), 2, false},
        {"end inside the first row", {0x03, 0x0A, 0x0B}, 0, false},
        // Not truncated: the pending run needs no more bytes.
        {"a pending run covers the last rows at the end of the data",
         joinBytes({runPacket(4, p), runPacket(8, q)}), 3, true},
        {"data end with the last pixel", joinBytes({rows01, runPacket(4, q)}), 3, true},
    };
    for (const TruncCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeRun run = decodeRows(c.packets, 24, 4, 3);
        ASSERT_TRUE(run.setUp);
        EXPECT_EQ(run.rows.size(), c.wantRows) << "have " << run.rows.size() << " rows, want " << c.wantRows;
        // Three rows are requested in every case, so a run ends short exactly when fewer than
        // three can be completed. The pending run shows the other side: its 8 pixels fill rows two
        // and three although the file has no bytes left.
        EXPECT_EQ(run.endedShort, !c.wantComplete);
        Bytes want;
        // Asks the reference for the expected rows alone, so that it succeeds on cut streams too.
        // For the cases without a complete row that means zero pixels and an empty result.
        ASSERT_TRUE(referenceRleDecode(c.packets, 3, 4 * static_cast<uint32_t>(c.wantRows), &want));
        EXPECT_EQ(hexBytes(joinBytes(run.rows)), hexBytes(want));
    }
}

TEST_F(RleDecoderTest, NeverDecodesStaleBytesOfAnEarlierRefill) {
    // The first refill fills the whole buffer; the data then end a few bytes
    // into the second. The buffer still holds the first refill's bytes
    // behind them, which must not be taken for packets.
    for (uint32_t depth : {8u, 24u, 48u}) {
        const uint32_t pb = (depth + 7) / 8;
        // With 3-byte pixels, a tail of 0 ends before the header, 1 is the header alone, and 3 is
        // the header with two bytes of the first pixel, so no raw pixel is complete.
        for (uint32_t tail : {0u, 1u, 2u, pb}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", bytes into the second refill " +
                         std::to_string(tail));
            const Bytes filler = fillerPackets(2048, pb, depth);
            // A raw packet of 100 pixels, cut `tail` bytes after the boundary.
            const Bytes longRaw = rawPacket(patternBytes(100 * pb, 1), pb);
            const Bytes cut(longRaw.begin(), longRaw.begin() + tail);
            const Bytes packets = joinBytes({filler, cut});
            const uint32_t width = 4;
            const uint32_t fillerPixels = pixelsCovered(filler, pb);
            // The extra 30 rows ask for 120 pixels, more than the 100 that the cut packet's header
            // announces. A decoder that went on into old bytes would have room to deliver further
            // rows and be caught by the row count.
            const uint32_t rowCount = fillerPixels / width + 30;
            const DecodeRun run = decodeRows(packets, depth, width, rowCount);
            EXPECT_TRUE(run.endedShort);
            // Rounded down, as filler pixels left over at the end do not make a complete row.
            EXPECT_EQ(run.rows.size(), fillerPixels / width);
        }
    }
}
