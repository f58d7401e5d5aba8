// Mutation sweeps: every value of every header byte of every sample, each
// file loaded as the reference model (tests/support/reference_model.h) says
// it must be, and reads served in pieces of one byte, fixed and random sizes,
// which must give the same rows as a one-shot read or fail before the first
// row.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "host/result.h"
#include "tests/support/reference_model.h"
#include "tests/support/observing_host.h"
#include "samplegen/sample_set.h"
#include "tests/support/kernel_fixture.h"

namespace {

using reference::LoadParams;
using reference::LoadResult;
using reference::Observed;

using MutationTest = KernelTest;

constexpr const char* kName = "mem:mutant.tga";


// What a host asks of a file it knows only by its header: the whole image
// into a bitmap of the header's width and the nearest depth.
LoadParams requestFor(const Bytes& file) {
    const reference::Header h = reference::parse(file.data());
    LoadParams p;
    p.bitmapDepth = kernelBitmapDepthFor(h.depth);
    p.bitmapWidth = h.width;
    p.bufferSize = 4096;
    p.firstRow = 0;
    p.rowCount = h.height;
    return p;
}

Observed loadWith(const Bytes& file, const LoadParams& p, uint32_t rowBytes, const KernelFaultPlan& plan) {
    kernelPutMemoryFile(kName, file.data(), static_cast<uint32_t>(file.size()));
    kernelSetFaultPlan(plan);
    Observed got = reference::observeLoad(kName, p, rowBytes);
    kernelClearFaultPlan();
    return got;
}

// Served in pieces, a load must match the one-shot load, or fail on the
// header, identification field or colour map read before any row.
std::string compareInPieces(const Observed& oneShot, const Observed& pieces) {
    if (pieces.result == oneShot.result && pieces.rows == oneShot.rows && pieces.flags == oneShot.flags)
        return {};
    if ((pieces.result == -7 || pieces.result == -9) && pieces.rows.empty()) return {};
    return "one-shot read: " + std::to_string(oneShot.result) + " with " + std::to_string(oneShot.rows.size()) +
           " rows; in pieces: " + std::to_string(pieces.result) + " with " + std::to_string(pieces.rows.size());
}

const char* const kFieldOf[18] = {
    "idLength",       "colorMapType",   "imageType", "colorMapFirst", "colorMapFirst", "colorMapLength",
    "colorMapLength", "colorMapEntrySize", "xOrigin", "xOrigin",     "yOrigin",       "yOrigin",
    "width",          "width",          "height",    "height",        "pixelDepth",    "imageDescriptor",
};

TEST_F(MutationTest, EveryValueOfEveryHeaderByte) {
    size_t cases = 0, inPieces = 0, refused = 0, succeeded = 0;
    for (const Sample& s : makeSampleSet()) {
        for (uint32_t offset = 0; offset < 18; ++offset) {
            uint32_t failures = 0;
            for (uint32_t value = 0; value < 256 && failures < 3; ++value) {
                Bytes file = s.file;
                file[offset] = static_cast<uint8_t>(value);
                const LoadParams p = requestFor(file);
                const LoadResult want = reference::load(file, p);
                const Observed got = loadWith(file, p, want.rowBytes, KernelFaultPlan{});
                ++cases;
                const std::string where = s.name + " " + kFieldOf[offset] + " byte " + std::to_string(offset) +
                                          " = " + std::to_string(value) + ": ";
                std::string difference = got.problem.empty() ? reference::compareExact(want, got) : got.problem;
                if (!difference.empty()) {
                    ADD_FAILURE() << where << difference;
                    ++failures;
                    continue;
                }
                if (got.result == RESULT_OK) ++succeeded;
                if (got.result == -9) ++refused;
                if (kernelLiveAllocations() != 0 || kernelOpenHandles() != 0) {
                    ADD_FAILURE() << where << "allocation or handle left behind";
                    ++failures;
                    continue;
                }

                // The same file with reads of random sizes (1 to 4096 bytes),
                // where the load gets as far as the pixel data: for one value
                // in four, a different quarter for each byte, which keeps the
                // sweep within seconds under the sanitizers.
                if (!want.described || value % 4 != offset % 4) continue;
                KernelFaultPlan plan;
                plan.readPieceLimit = 4096;
                plan.readPieceSeed = static_cast<uint32_t>(cases);
                const Observed pieces = loadWith(file, p, want.rowBytes, plan);
                ++inPieces;
                difference = pieces.problem.empty() ? compareInPieces(got, pieces) : pieces.problem;
                if (!difference.empty()) {
                    ADD_FAILURE() << where << difference;
                    ++failures;
                }
            }
        }
    }
    std::printf("[ sweep    ] %zu header mutations (%zu loaded, %zu refused as bad format), %zu in pieces\n", cases,
                succeeded, refused, inPieces);
}

TEST_F(MutationTest, ReadsInPiecesGiveTheSameRows) {
    size_t cases = 0;
    for (const Sample& s : makeSampleSet()) {
        SCOPED_TRACE(s.name);
        const LoadParams p = requestFor(s.file);
        const LoadResult want = reference::load(s.file, p);
        ASSERT_EQ(want.result, RESULT_OK);
        const Observed oneShot = loadWith(s.file, p, want.rowBytes, KernelFaultPlan{});
        ASSERT_EQ(reference::compareExact(want, oneShot), "");

        // One byte at a time: the 18-byte header read alone comes up short.
        KernelFaultPlan bytewise;
        bytewise.readPieceLimit = 1;
        const Observed single = loadWith(s.file, p, want.rowBytes, bytewise);
        ++cases;
        EXPECT_EQ(single.result, RESULT_READ_FAILED);
        EXPECT_TRUE(single.rows.empty());

        // Fixed pieces no shorter than the header, identification field and
        // colour map: the pixel reads alone are cut, and nothing may change.
        for (uint32_t piece : {1024u, 1025u, 3000u}) {
            KernelFaultPlan fixed;
            fixed.readPieceLimit = piece;
            const Observed got = loadWith(s.file, p, want.rowBytes, fixed);
            ++cases;
            EXPECT_EQ(reference::compareExact(want, got), "") << "pieces of " << piece;
        }
        // Random pieces of 1 to n bytes, for many seeds.
        for (uint32_t limit : {64u, 700u, 4096u, 9000u}) {
            for (uint32_t seed = 1; seed <= 40; ++seed) {
                KernelFaultPlan random;
                random.readPieceLimit = limit;
                random.readPieceSeed = seed;
                const Observed got = loadWith(s.file, p, want.rowBytes, random);
                ++cases;
                EXPECT_EQ(got.problem, "");
                EXPECT_EQ(compareInPieces(oneShot, got), "") << "pieces of 1 to " << limit << ", seed " << seed;
            }
        }
        EXPECT_EQ(kernelLiveAllocations(), 0);
        EXPECT_EQ(kernelOpenHandles(), 0);
    }
    std::printf("[ sweep    ] %zu loads with reads in pieces\n", cases);
}

// The information query on every header mutation: exactly the reference's
// answer, and the query reads the header alone.
TEST_F(MutationTest, InformationQueryOnEveryHeaderMutation) {
    size_t cases = 0;
    for (const Sample& s : makeSampleSet()) {
        for (uint32_t offset = 0; offset < 18; ++offset) {
            for (uint32_t value = 0; value < 256; ++value) {
                Bytes file = s.file;
                file[offset] = static_cast<uint8_t>(value);
                kernelPutMemoryFile(kName, file.data(), static_cast<uint32_t>(file.size()));
                const HostHandle handle = hostOpen(kName, HOST_OPEN_READ_ONLY, HOST_PERMIT_READ);
                uint8_t info[FileInfo::size] = {};
                uint8_t request[InfoRequest::size];
                kernelInitInfoRequest(request, handle, info);
                const int32_t result = fltInfo(request);
                const reference::InfoResult want = reference::info(file);
                hostClose(handle);
                ++cases;
                if (result != want.result) {
                    ADD_FAILURE() << s.name << " " << kFieldOf[offset] << " = " << value << ": want " << want.result
                                  << ", got " << result;
                    continue;
                }
                if (result != 1) continue;
                EXPECT_EQ(get32le(info + FileInfo::width), want.width);
                EXPECT_EQ(get32le(info + FileInfo::height), want.height);
                EXPECT_EQ(get32le(info + FileInfo::bitsPerPixel), want.bitsPerPixel);
                EXPECT_EQ(get32le(info + FileInfo::imageSize), want.imageSize);
                EXPECT_EQ(get32le(info + FileInfo::format), want.format);
                EXPECT_EQ(getSigned32le(info + FileInfo::viewOrigin), want.viewOrigin);
                EXPECT_EQ(getSigned32le(info + FileInfo::colorOrder), want.colorOrder);
            }
        }
    }
    std::printf("[ sweep    ] %zu information queries\n", cases);
}

}  // namespace
