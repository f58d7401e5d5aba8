/*
 * Compares kernel allocation and handle counts before and after a test, and shows tests what the
 * filter did. A load goes from a byte vector to a memory file, through fltLoad with takeRow as row
 * callback, and comes back as a LoadOutcome built from that callback's capture. The kernel's call
 * trace can also be read as text; SetUp switches tracing off, so a test must switch it on before
 * the calls it wants to see.
 */
#include "tests/support/kernel_fixture.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "tests/support/observing_host.h"
#include "tga/tga_format.h"

void KernelTest::SetUp() {
    kernelClearFaultPlan();
    kernelSetTracing(false);
    kernelClearTrace();
    kernelClearMemoryFiles();
    // TearDown compares with this baseline instead of zero, so what was already live before the
    // test does not fail it.
    allocationsBefore_ = kernelLiveAllocations();
    handlesBefore_ = kernelOpenHandles();
}

void KernelTest::TearDown() {
    kernelClearFaultPlan();
    kernelSetTracing(false);
    EXPECT_EQ(kernelLiveAllocations(), allocationsBefore_) << "allocations left behind";
    EXPECT_EQ(kernelOpenHandles(), handlesBefore_) << "handles left open";
    kernelClearMemoryFiles();
}

LoadOutcome loadBytes(const Bytes& file, const LoadOptions& o, uint8_t** bitmapOut,
                      const char* name) {
    TgaHeader h{};
    // A file too short for a header leaves h all zero, so the outcome still comes from fltLoad.
    if (file.size() >= TGA_HEADER_SIZE) h = parseTgaHeader(file.data());
    kernelPutMemoryFile(name, file.data(), static_cast<uint32_t>(file.size()));

    const int32_t depth = o.bitmapDepth ? o.bitmapDepth : kernelBitmapDepthFor(h.pixelDepth);
    const int32_t width = o.bitmapWidth >= 0 ? o.bitmapWidth : h.width;
    uint8_t* bitmap = kernelCreateBitmap(width, h.height, depth);

    const uint32_t rowBytes = o.rowBytes ? o.rowBytes : h.width * bytesPerPixelOf(h.pixelDepth);
    reference::Observed seen;
    // Sets how many bytes takeRow copies from each row; the capture's own rowBytes only decides
    // whether a null row is a problem.
    seen.rows.rowBytes = rowBytes;
    reference::watch::LoadCapture capture{&seen, bitmap, rowBytes, o.stopAtRow, o.stopValue};
    uint8_t request[LoadRequest::size];
    // The callback context is 32 bits wide, so the capture's address has to fit in it; takeRow
    // casts it back.
    kernelInitLoadRequest(request, name, bitmap, reference::watch::takeRow,
                          reference::watch::kUserData, o.bufferSize, o.firstRow,
                          o.rowCount >= 0 ? o.rowCount : h.height,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&capture)));

    LoadOutcome outcome;
    outcome.result = fltLoad(request);
    outcome.problem = seen.problem;
    for (size_t i = 0; i < seen.rows.size(); ++i) {
        const uint8_t* row = seen.rows.row(i);
        outcome.rows.push_back({Bytes(row, row + rowBytes), seen.flags[i], seen.indices[i]});
    }

    if (bitmapOut)
        *bitmapOut = bitmap;
    else
        kernelDestroyBitmap(bitmap);
    return outcome;
}

std::vector<std::string> traceText(const std::vector<KernelService>& which) {
    std::vector<std::string> out;
    // A free names the block by the size it was allocated with.
    std::map<uint32_t, uint32_t> sizeOfBlock;
    const uint32_t n = kernelTraceSize();
    for (uint32_t i = 0; i < n; ++i) {
        const KernelTraceEntry e = kernelTraceEntry(i);
        // Done before the `which` test, so frees find their size even when allocations are not
        // asked for. A reused address keeps its latest size; a block allocated before the trace
        // began prints as free(0).
        if (e.service == SERVICE_ALLOC && e.result != 0) sizeOfBlock[e.result] = e.args[0];
        bool wanted = which.empty();
        for (KernelService s : which) wanted = wanted || s == e.service;
        if (!wanted) continue;
        const std::string a2 = std::to_string(e.args[2]);
        switch (e.service) {
            case SERVICE_OPEN: {
                char text[40];
                std::snprintf(text, sizeof text, "open(0x%X,0x%X)", e.args[1], e.args[2]);
                out.push_back(text);
                break;
            }
            case SERVICE_CLOSE: out.push_back("close"); break;
            case SERVICE_READ: out.push_back("read(" + a2 + ")"); break;
            case SERVICE_SEEK:
                // Shown as signed, so a move of -4 does not read as 4294967292.
                out.push_back("seek(" + std::to_string(static_cast<int32_t>(e.args[1])) + "," + a2 + ")");
                break;
            case SERVICE_WRITE: out.push_back("write(" + a2 + ")"); break;
            case SERVICE_ALLOC: out.push_back("alloc(" + std::to_string(e.args[0]) + ")"); break;
            case SERVICE_FREE: out.push_back("free(" + std::to_string(sizeOfBlock[e.args[0]]) + ")"); break;
            case SERVICE_SET_PALETTE: out.push_back("palette(" + a2 + ")"); break;
            default: out.push_back("?"); break;
        }
    }
    return out;
}
