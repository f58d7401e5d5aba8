// Every host fault at every point it can strike, over the samples of every
// type and storage: each allocation of a load made to fail (alone, and with
// all after it), each read cut short (to nothing included), each read
// reporting an error or more bytes than it was asked for, each seek
// failing, every truncation
// of each sample file, and each write and allocation of a save of every depth
// and storage. Each run must end with a code of its failure table, or with
// success where nothing was lost, hold nothing afterwards, and hand over
// only rows that precede the failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/result.h"
#include "tests/support/reference_model.h"
#include "tests/support/observing_host.h"
#include "samplegen/sample_set.h"
#include "tests/support/kernel_fixture.h"

namespace {

using reference::LoadParams;
using reference::LoadResult;
using reference::Observed;

using FaultWalkTest = KernelTest;

// One name serves all the runs, so each load replaces the file before it and each save has to
// remove it first.
constexpr const char* kName = "mem:walk.tga";

int32_t bitmapDepthFor(uint32_t pixelBytes) { return static_cast<int32_t>(pixelBytes * 8); }

// Asks for all rows from row 0 at the sample's own pixel size, 3 bytes giving depth 24. A fault's
// effect can then be read from the number of rows alone.
LoadParams wholeImage(const Sample& s, uint32_t bufferSize) {
    LoadParams p;
    p.bitmapDepth = bitmapDepthFor(s.pixelBytes);
    p.bitmapWidth = static_cast<int32_t>(s.width);
    p.bufferSize = bufferSize;
    p.firstRow = 0;
    p.rowCount = static_cast<int32_t>(s.height);
    return p;
}

// Runs one load under one fault plan and takes the plan away again, so no fault leaks into the
// next run. The allocation count is fetched while the plan is still in place; callers use it to
// learn how many allocations there are to fail.
Observed loadWith(const Bytes& file, const LoadParams& p, uint32_t rowBytes, const KernelFaultPlan& plan,
                  uint32_t* allocations = nullptr) {
    kernelPutMemoryFile(kName, file.data(), static_cast<uint32_t>(file.size()));
    kernelSetFaultPlan(plan);
    Observed got = reference::observeLoad(kName, p, rowBytes);
    if (allocations) *allocations = kernelServiceCalls(SERVICE_ALLOC);
    kernelClearFaultPlan();
    return got;
}

// Returns a copy, so the bytes outlive a later removal of the file. A missing file and an empty
// one both give no bytes; a caller that must tell them apart passes exists.
Bytes memoryFile(const char* name, bool* exists = nullptr) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const bool found = kernelGetMemoryFile(name, &data, &size);
    if (exists) *exists = found;
    return found ? Bytes(data, data + size) : Bytes();
}

// Byte 2 of a TGA header is the image type: 1 to 3 are stored plain and 9 to 11 are their
// run-length forms, 8 higher.
bool runLength(const Sample& s) { return s.file[2] > 8; }

// The two differ when the file ends inside a read: with 30 bytes left, a read of 4096 delivers 30.
// A fault only has an effect when it goes below what was delivered.
struct TracedRead {
    uint32_t asked;
    uint32_t delivered;
};

// The reads of a clean load, in order, and how many seeks it made.
std::vector<TracedRead> cleanReads(const Bytes& file, const LoadParams& p, uint32_t rowBytes,
                                   uint32_t* seeks = nullptr) {
    // The trace has to be empty before the load, because the positions of the reads found here
    // become the read numbers of the fault plans.
    kernelSetTracing(true);
    kernelClearTrace();
    loadWith(file, p, rowBytes, KernelFaultPlan{});
    kernelSetTracing(false);
    std::vector<TracedRead> reads;
    uint32_t seekCount = 0;
    for (uint32_t i = 0; i < kernelTraceSize(); ++i) {
        const KernelTraceEntry e = kernelTraceEntry(i);
        // The third argument of a read is the byte count asked for, the result the count
        // delivered.
        if (e.service == SERVICE_READ) reads.push_back({e.args[2], e.result});
        if (e.service == SERVICE_SEEK) ++seekCount;
    }
    kernelClearTrace();
    if (seeks) *seeks = seekCount;
    return reads;
}

// The index of a clean load's first read of pixel data: after the header's,
// the identification field's and a colour map's that is read.
size_t firstPixelRead(const Sample& s) {
    reference::Header h = reference::parse(s.file.data());
    reference::accept(h);
    const bool idRead = h.idLength > 0;
    const bool mapRead = h.mapType == 1 && h.mapLength > 0 && h.depth <= 8;
    // The header is read 0, so a file with both an identification field and a colour map has its
    // first pixel read at index 3, and one with neither at index 1.
    return 1 + (idRead ? 1 : 0) + (mapRead ? 1 : 0);
}

// Counts what the whole kernel holds, so the calling test must have no allocation or handle of its
// own open. The checks do not abort, and the walk goes on to its next case.
void expectNothingHeld() {
    EXPECT_EQ(kernelLiveAllocations(), 0) << "allocation left behind";
    EXPECT_EQ(kernelOpenHandles(), 0) << "handle left open";
}

// Prints how many cases ran, so a walk that silently shrank, say through an empty sample set,
// shows in the log.
void report(const char* walk, size_t cases) { std::printf("[ walk     ] %s: %zu cases\n", walk, cases); }

// Learns the number of allocations from a clean load, then fails them one by one. Each faulty run
// is held both to the reference model and to the result code worked out for that allocation.
TEST_F(FaultWalkTest, EveryAllocationOfEveryLoadFails) {
    size_t cases = 0;
    for (const Sample& s : makeSampleSet()) {
        for (uint32_t bufferSize : {4096u, 1u}) {
            SCOPED_TRACE(s.name + " bufferSize " + std::to_string(bufferSize));
            const LoadParams p = wholeImage(s, bufferSize);
            const LoadResult want = reference::load(s.file, p);
            ASSERT_EQ(want.result, RESULT_OK);
            const uint32_t rowBytes = want.rowBytes;

            uint32_t allocations = 0;
            loadWith(s.file, p, rowBytes, KernelFaultPlan{}, &allocations);
            ASSERT_EQ(allocations, 2u) << "the row buffer, then the reader's buffer";

            // Goes one past the last allocation of a clean load. With two of them, n = 3 strikes
            // nothing, and the load must succeed exactly as if no plan were set.
            for (uint32_t n = 1; n <= allocations + 1; ++n) {
                for (bool from : {false, true}) {
                    SCOPED_TRACE("allocation " + std::to_string(n) + (from ? " and all after" : ""));
                    KernelFaultPlan plan;
                    plan.failAllocation = n;
                    plan.failAllocationsFrom = from;
                    const Observed got = loadWith(s.file, p, rowBytes, plan);
                    ++cases;
                    EXPECT_EQ(got.problem, "");
                    EXPECT_EQ(reference::compareUnderFaults(want, got), "");
                    // The row buffer: -1. The plain reader's buffer: 0. The
                    // decoder halves its buffer and gets on, unless every
                    // smaller one fails too.
                    int32_t expected = 1;
                    if (n == 1) expected = -1;
                    if (n == 2) expected = runLength(s) && !from ? 1 : 0;
                    EXPECT_EQ(got.result, expected);
                    if (expected == 1) {
                        EXPECT_EQ(reference::compareExact(want, got), "");
                    } else {
                        // Both buffers are needed before any pixel is decoded, so a failure of
                        // either cannot come after a row.
                        EXPECT_TRUE(got.rows.empty());
                    }
                    expectNothingHeld();
                }
            }
        }
    }
    report("allocation failures of loads", cases);
}

// Cuts each read of a clean load in turn. What must follow depends on which part of the file the
// read was for, so the branches below go by the read's index and, among pixel reads, by whether
// anything was delivered.
TEST_F(FaultWalkTest, EveryReadOfEveryLoadComesUpShort) {
    size_t cases = 0;
    for (const Sample& s : makeSampleSet()) {
        for (uint32_t bufferSize : {4096u, 100u}) {
            SCOPED_TRACE(s.name + " bufferSize " + std::to_string(bufferSize));
            const LoadParams p = wholeImage(s, bufferSize);
            const LoadResult want = reference::load(s.file, p);
            ASSERT_EQ(want.result, RESULT_OK);
            const std::vector<TracedRead> reads = cleanReads(s.file, p, want.rowBytes);

            reference::Header h = reference::parse(s.file.data());
            reference::accept(h);
            const bool idRead = h.idLength > 0;
            const size_t firstDataRead = firstPixelRead(s);
            // Without at least one pixel read, the branches for pixel data below would never run
            // and the test would pass without testing them.
            ASSERT_GT(reads.size(), firstDataRead);

            // Counts pixel bytes only, those of reads before the current one. Divided by the row
            // size it gives the complete rows a plain load can have handed over: 100 bytes at 30 a
            // row make 3, and the last 10 are lost.
            uint64_t deliveredBefore = 0;
            for (size_t r = 0; r < reads.size(); ++r) {
                // The set drops duplicates: a read of 18 is cut to 0, 1, 9 and 17, a read of 2
                // only to 0 and 1. For a read of 0 the last value wraps to the largest 32-bit
                // number, which the check below discards.
                std::set<uint32_t> cuts = {0, 1, reads[r].asked / 2, reads[r].asked - 1};
                for (uint32_t cut : cuts) {
                    if (cut >= reads[r].delivered) continue;  // a cut that changes nothing
                    SCOPED_TRACE("read " + std::to_string(r + 1) + " of " + std::to_string(reads[r].asked) +
                                 " cut to " + std::to_string(cut));
                    KernelFaultPlan plan;
                    // The plan counts reads from 1, while r counts from 0.
                    plan.shortRead = static_cast<uint32_t>(r + 1);
                    plan.shortReadCount = cut;
                    const Observed got = loadWith(s.file, p, want.rowBytes, plan);
                    ++cases;
                    EXPECT_EQ(got.problem, "");
                    EXPECT_EQ(reference::compareUnderFaults(want, got), "");
                    expectNothingHeld();
                    // These two parts are not asked for again: even one missing byte ends the
                    // load, whereas a pixel read that delivers something is simply continued.
                    if (r == 0 || (idRead && r == 1)) {
                        // The header or the identification field.
                        EXPECT_EQ(got.result, RESULT_READ_FAILED);
                        EXPECT_TRUE(got.rows.empty());
                    } else if (r < firstDataRead) {
                        EXPECT_EQ(got.result, RESULT_BAD_FORMAT) << "the colour map read short";
                        EXPECT_TRUE(got.rows.empty());
                    } else if (cut > 0) {
                        // Fewer bytes than asked, but more to come: nothing lost.
                        EXPECT_EQ(reference::compareExact(want, got), "");
                    } else if (!runLength(s)) {
                        // A pixel read that delivers nothing counts as the end of the file, so a
                        // plain load stops there and keeps the rows it has already handed over.
                        EXPECT_EQ(got.result, RESULT_READ_FAILED);
                        EXPECT_EQ(got.rows.size(), deliveredBefore / want.rowBytes);
                    } else {
                        // No exact row count is demanded from the decoder, as one read need not
                        // correspond to a fixed number of rows. Its rows are left to the
                        // comparison under faults above.
                        EXPECT_TRUE(got.result == RESULT_OK || got.result == RESULT_READ_FAILED) << got.result;
                    }
                }
                // Added only after all cuts of this read, so that during them the sum still covers
                // just the reads before it.
                if (r >= firstDataRead) deliveredBefore += reads[r].delivered;
            }
        }
    }
    report("short reads of loads", cases);
}

// A read that reports -1, or a count beyond what was asked, is a failed
// read wherever it comes: the load stops with -7 having handed over only
// rows made of bytes read before it, and never takes the count as data. A
// failed seek stops the load the same way, before any row it would misplace.
TEST_F(FaultWalkTest, EveryReadAndSeekOfEveryLoadReportsAFailure) {
    size_t cases = 0;
    for (const Sample& s : makeSampleSet()) {
        for (uint32_t bufferSize : {4096u, 100u}) {
            SCOPED_TRACE(s.name + " bufferSize " + std::to_string(bufferSize));
            const LoadParams p = wholeImage(s, bufferSize);
            const LoadResult want = reference::load(s.file, p);
            ASSERT_EQ(want.result, RESULT_OK);
            uint32_t seeks = 0;
            const std::vector<TracedRead> reads = cleanReads(s.file, p, want.rowBytes, &seeks);
            // The seek loop further down runs from 1 to this count and would be empty at 0.
            ASSERT_GT(seeks, 0u);
            const size_t firstDataRead = firstPixelRead(s);

            uint64_t deliveredBefore = 0;
            for (size_t r = 0; r < reads.size(); ++r) {
                const uint32_t asked = reads[r].asked;
                // Taken as signed numbers, the first two are -1 and the lowest 32-bit value. The
                // others exceed the request by one byte and by far: for a read of 18 they are 19
                // and 4114.
                for (uint32_t reported : {0xFFFFFFFFu, 0x80000000u, asked + 1, asked + 4096}) {
                    SCOPED_TRACE("read " + std::to_string(r + 1) + " of " + std::to_string(asked) +
                                 " reports " + std::to_string(reported));
                    KernelFaultPlan plan;
                    plan.misreportRead = static_cast<uint32_t>(r + 1);
                    plan.misreportedReadCount = reported;
                    const Observed got = loadWith(s.file, p, want.rowBytes, plan);
                    ++cases;
                    EXPECT_EQ(got.problem, "");
                    // The same code for each read, the colour map's included. This differs from a
                    // map that merely comes up short, which is a bad format.
                    EXPECT_EQ(got.result, RESULT_READ_FAILED);
                    EXPECT_EQ(reference::compareUnderFaults(want, got), "");
                    if (!runLength(s)) {
                        EXPECT_EQ(got.rows.size(), deliveredBefore / want.rowBytes);
                    }
                    expectNothingHeld();
                }
                if (r >= firstDataRead) deliveredBefore += reads[r].delivered;
            }
            // The count comes from the clean load, so each n names a seek that really happens.
            for (uint32_t n = 1; n <= seeks; ++n) {
                SCOPED_TRACE("seek " + std::to_string(n) + " fails");
                KernelFaultPlan plan;
                plan.failSeek = n;
                const Observed got = loadWith(s.file, p, want.rowBytes, plan);
                ++cases;
                EXPECT_EQ(got.problem, "");
                EXPECT_EQ(got.result, RESULT_READ_FAILED);
                // Holds for each seek of the load, which means they all come before the first row
                // is handed over.
                EXPECT_TRUE(got.rows.empty());
                expectNothingHeld();
            }
        }
    }
    report("failed reads and seeks of loads", cases);
}

// Cuts each sample at each possible length and predicts the result from the reference model's row
// ends. No fault plan is used, since the file itself is short.
TEST_F(FaultWalkTest, EveryTruncationOfEverySample) {
    size_t cases = 0;
    for (const Sample& s : makeSampleSet()) {
        // The plain samples get a small buffer so that cuts also fall between and inside separate
        // reads of the pixel data.
        const LoadParams p = wholeImage(s, runLength(s) ? 2048 : 100);
        const LoadResult whole = reference::load(s.file, p);
        ASSERT_EQ(whole.result, RESULT_OK);
        reference::Header h = reference::parse(s.file.data());
        reference::accept(h);
        const size_t idEnd = 18u + h.idLength;
        const bool mapRead = h.mapType == 1 && h.mapLength > 0 && h.depth <= 8;

        // The upper bound is included: the last round loads the uncut file and must succeed, while
        // the first loads an empty one.
        for (size_t length = 0; length <= s.file.size(); ++length) {
            const Bytes cut(s.file.begin(), s.file.begin() + length);
            const Observed got = loadWith(cut, p, whole.rowBytes, KernelFaultPlan{});
            ++cases;
            // What the cut leaves: the rows whose bytes all lie before it.
            size_t rows = 0;
            while (rows < whole.rowEnd.size() && whole.rowEnd[rows] <= length) ++rows;
            // The later conditions override this one. With a 5-byte identification field and a
            // 768-byte map, lengths 0 to 22 give -7, 23 to 790 give -9, and from 791 on the number
            // of complete rows decides.
            int32_t expected = rows == s.height ? 1 : -7;
            if (length < idEnd) expected = -7;
            else if (mapRead && length < whole.pixelDataStart) expected = -9;

            // Keeps only the first difference found. Each later check runs only while the text is
            // empty, so one bad length gives one message naming its root and not a string of
            // consequences.
            std::string difference = got.problem;
            if (difference.empty()) difference = reference::compareRows(whole, got);
            if (difference.empty() && got.result != expected)
                difference = reference::describe("result", expected, got.result);
            if (difference.empty() && got.rows.size() != rows)
                difference = reference::describe("rows handed over", (long long)rows, (long long)got.rows.size());
            // Needs samples that end with their last pixel byte. A sample with a trailer would
            // fail here, because cutting only the trailer leaves all rows intact and the load
            // succeeds.
            if (difference.empty() && length < s.file.size() && got.result == RESULT_OK)
                difference = "success for a file that lost bytes";
            if (difference.empty() && (kernelLiveAllocations() != 0 || kernelOpenHandles() != 0))
                difference = "allocation or handle left behind";
            if (!difference.empty()) {
                ADD_FAILURE() << s.name << " cut to " << length << " bytes: " << difference;
                // Leaves only this sample's lengths, as the next ones would likely repeat the
                // message; the walk continues with the next sample.
                break;
            }
        }
    }
    report("truncations", cases);
}

// A small image with runs and literal stretches for each depth and storage.
reference::SaveImage saveImageFor(int32_t bitsPerPixel, bool rle, int32_t viewOrigin) {
    reference::SaveImage image;
    image.width = 9;
    image.height = 4;
    image.bitsPerPixel = bitsPerPixel;
    image.rle = rle;
    image.viewOrigin = viewOrigin;
    const uint32_t pb = static_cast<uint32_t>(bitsPerPixel / 8);
    const Bytes noise = patternBytes(image.width * pb * image.height, static_cast<uint32_t>(bitsPerPixel));
    for (int32_t r = 0; r < image.height; ++r) {
        Bytes row(noise.begin() + r * image.width * pb, noise.begin() + (r + 1) * image.width * pb);
        // Copies pixel 0 over columns 3 to 6, giving a run of four equal pixels with noise on both
        // sides. At 3 bytes a pixel, bytes 9 to 20 of the row repeat bytes 0 to 2.
        for (uint32_t x = 3; x < 7; ++x) std::copy(row.begin(), row.begin() + pb, row.begin() + x * pb);
        image.rows.push_back(row);
    }
    // An 8-byte prefix and 256 entries of 4 bytes make 1032. The block is supplied at each depth,
    // also where no colour map is written.
    image.paletteBlock = patternBytes(1032, 77);
    return image;
}

// The size has to be compared first: std::equal is given no end for the whole and would run past
// it if the part were longer. An empty part is a prefix of anything.
bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Records the writes and allocations of a clean save, then fails each of them and finally the
// open. A failed save may leave a file behind, but only one that begins like the clean file.
TEST_F(FaultWalkTest, EveryWriteAndAllocationOfEverySave) {
    size_t cases = 0;
    for (int32_t bpp : {8, 16, 24, 32}) {
        for (bool rle : {false, true}) {
            SCOPED_TRACE(std::to_string(bpp) + (rle ? " bits, run-length" : " bits, plain"));
            // Ties the row order to the storage, so both origins are exercised without another
            // loop level.
            const reference::SaveImage image = saveImageFor(bpp, rle, rle ? ORIGIN_TOP_LEFT : ORIGIN_BOTTOM_LEFT);
            const Bytes want = reference::savedFile(image);

            kernelRemoveMemoryFile(kName);
            kernelSetTracing(true);
            kernelClearTrace();
            kernelSetFaultPlan(KernelFaultPlan{});
            const reference::SaveObserved clean = reference::observeSave(kName, image);
            const uint32_t allocations = kernelServiceCalls(SERVICE_ALLOC);
            kernelSetTracing(false);
            std::vector<uint32_t> writes;
            // Keeps the size of each write in order, so that element w describes the write which a
            // plan calls number w + 1.
            for (uint32_t i = 0; i < kernelTraceSize(); ++i)
                if (kernelTraceEntry(i).service == SERVICE_WRITE) writes.push_back(kernelTraceEntry(i).args[2]);
            kernelClearTrace();
            ASSERT_EQ(clean.result, RESULT_OK);
            ASSERT_EQ(memoryFile(kName), want);
            // Four allocations for each row, 16 for the 4 rows here. A plain save makes none, so
            // the allocation loop below has nothing to do for it.
            EXPECT_EQ(allocations, rle ? 4u * image.height : 0u);

            // Removes the file before each run, otherwise bytes of an earlier save could satisfy
            // the prefix checks. It also demands exactly one finish call however the save ends, a
            // failed open included.
            auto saveWith = [&](const KernelFaultPlan& plan) {
                kernelRemoveMemoryFile(kName);
                kernelSetFaultPlan(plan);
                reference::SaveObserved got = reference::observeSave(kName, image);
                kernelClearFaultPlan();
                ++cases;
                EXPECT_EQ(got.problem, "");
                EXPECT_EQ(got.finishCalls, 1);
                expectNothingHeld();
                return got;
            };

            for (size_t w = 0; w < writes.size(); ++w) {
                // An 18-byte write is cut to 0, 1 and 17. For a 1-byte write the set holds 0 and
                // 1, and the next line skips the 1 because it would cut nothing.
                for (uint32_t cut : std::set<uint32_t>{0, 1, writes[w] - 1}) {
                    if (cut >= writes[w]) continue;
                    SCOPED_TRACE("write " + std::to_string(w + 1) + " of " + std::to_string(writes[w]) +
                                 " cut to " + std::to_string(cut));
                    KernelFaultPlan plan;
                    plan.shortWrite = static_cast<uint32_t>(w + 1);
                    plan.shortWriteCount = cut;
                    const reference::SaveObserved got = saveWith(plan);
                    EXPECT_EQ(got.result, RESULT_WRITE_FAILED);
                    const Bytes file = memoryFile(kName);
                    EXPECT_TRUE(isPrefix(file, want)) << "a failed save wrote what a clean one does not";
                    // Even when the last write is the one cut, at least one byte is missing, so
                    // the file must be strictly shorter than the clean one.
                    EXPECT_LT(file.size(), want.size());
                }
            }
            for (uint32_t n = 1; n <= allocations; ++n) {
                for (bool from : {false, true}) {
                    SCOPED_TRACE("allocation " + std::to_string(n) + (from ? " and all after" : ""));
                    KernelFaultPlan plan;
                    plan.failAllocation = n;
                    plan.failAllocationsFrom = from;
                    const reference::SaveObserved got = saveWith(plan);
                    // Unlike the decoder of a load, a save has no smaller buffer to fall back on,
                    // so one failed allocation is as fatal as all of them failing.
                    EXPECT_EQ(got.result, RESULT_NO_MEMORY);
                    EXPECT_TRUE(isPrefix(memoryFile(kName), want));
                }
            }
            // -1 is the documented failure; any negative handle is one.
            for (HostHandle failed : {HOST_INVALID_HANDLE, -2, INT32_MIN}) {
                SCOPED_TRACE("open returns " + std::to_string(failed));
                KernelFaultPlan noOpen;
                noOpen.failOpen = true;
                noOpen.failedOpenHandle = failed;
                EXPECT_EQ(saveWith(noOpen).result, RESULT_CREATE_FAILED);
                // Starts as true so that the check below can only pass if the lookup really
                // reported the file as missing.
                bool exists = true;
                memoryFile(kName, &exists);
                EXPECT_FALSE(exists) << "a save that could not open made a file";
            }
        }
    }
    report("short writes and allocation failures of saves", cases);
}

}  // namespace
