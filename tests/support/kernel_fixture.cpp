#include "tests/support/kernel_fixture.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"

void KernelTest::SetUp() {
    kernelClearFaultPlan();
    kernelSetTracing(false);
    kernelClearTrace();
    kernelClearMemoryFiles();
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

namespace {

struct Capture {
    LoadOutcome* outcome;
    const uint8_t* bitmap;
    uint32_t rowBytes;
    int32_t stopAtRow;
    int32_t stopValue;
};

int32_t TGA_CALL captureRow(uint32_t context, void* bitmap, const uint8_t* row, uint32_t flags,
                            int32_t rowIndex, int32_t rowsInBuffer, uint32_t userData) {
    Capture* c = reinterpret_cast<Capture*>(static_cast<uintptr_t>(context));
    DeliveredRow r;
    r.pixels.assign(row, row + c->rowBytes);
    r.flags = flags;
    r.index = rowIndex;
    r.rowsInBuffer = rowsInBuffer;
    r.context = context;
    r.userData = userData;
    r.bitmapMatches = bitmap == c->bitmap;
    c->outcome->rows.push_back(std::move(r));
    if (rowIndex == c->stopAtRow) return c->stopValue;
    return 1;
}


}  // namespace

LoadOutcome loadBytes(const Bytes& file, const LoadOptions& o, uint8_t** bitmapOut,
                      const char* name) {
    TgaHeader h{};
    if (file.size() >= TGA_HEADER_SIZE) h = parseTgaHeader(file.data());
    kernelPutMemoryFile(name, file.data(), static_cast<uint32_t>(file.size()));

    const int32_t depth = o.bitmapDepth ? o.bitmapDepth : kernelBitmapDepthFor(h.pixelDepth);
    const int32_t width = o.bitmapWidth >= 0 ? o.bitmapWidth : h.width;
    uint8_t* bitmap = kernelCreateBitmap(width, h.height, depth);

    LoadOutcome outcome;
    Capture capture{&outcome, bitmap,
                    o.rowBytes ? o.rowBytes : h.width * ((h.pixelDepth + 7u) / 8u), o.stopAtRow,
                    o.stopValue};
    uint8_t request[LoadRequest::size];
    kernelInitLoadRequest(request, name, bitmap, captureRow, 0xC0FFEE,
                          o.bufferSize, o.firstRow, o.rowCount >= 0 ? o.rowCount : h.height,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&capture)));
    outcome.result = fltLoad(request);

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
