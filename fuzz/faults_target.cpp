// Loads and saves with the host failing them: an allocation (or all from one
// on), the open, one read or one write cut short (to 0 included), and reads
// served in pieces, all taken from the input. Whatever fails, a call must
// end with a code of its failure table, release everything it holds, hand
// over only rows that are right, and never report success for a load that
// lost data or a save whose write came up short.

#include <algorithm>

#include "fuzz/harness.h"

using namespace fuzz;

namespace {

uint32_t countChoice(uint8_t b) { return b < 0x80 ? b : (b & 0x7Fu) * 64u; }

KernelFaultPlan faultPlan(Input& in) {
    KernelFaultPlan plan;
    plan.failAllocation = in.byte() & 0x3F;
    const uint8_t flags = in.byte();
    plan.failAllocationsFrom = (flags & 1) != 0;
    plan.failOpen = (flags & 0x0E) == 0x0E;
    plan.shortRead = in.byte();
    plan.shortReadCount = countChoice(in.byte());
    plan.shortWrite = in.byte();
    plan.shortWriteCount = countChoice(in.byte());
    const uint8_t pieces = in.byte();
    const uint8_t seed = in.byte();
    if (pieces != 0 && (pieces & 0x80) == 0) {
        plan.readPieceLimit = 1u + (pieces & 0x3Fu) * 73u;
        plan.readPieceSeed = (pieces & 0x40) ? 0u : seed + 1u;
    }
    return plan;
}

// Under faults a stop value must not look like one of the filter's own codes.
void distinctStop(reference::LoadParams& p) {
    if (p.stopValue == 0) p.stopValue = 2;
    if (p.stopValue == -7) p.stopValue = -100;
}

void loadUnderFaults(const char* name, const KernelFaultPlan& plan, const reference::LoadParams& p,
                     const Bytes& file) {
    const reference::LoadResult want = reference::load(file, p);
    const Held before = held();
    kernelSetFaultPlan(plan);
    const reference::Observed got = runLoad(name, p, want.rowBytes);
    kernelClearFaultPlan();
    checkReleased(before, "fltLoad under faults");
    agree(reference::compareUnderFaults(want, got), "fltLoad under faults");
}

void saveUnderFaults(const char* name, const KernelFaultPlan& plan, const SaveImage& image,
                     uint16_t loadBuffer) {
    kernelRemoveMemoryFile(name);
    const Held before = held();
    kernelSetTracing(true);
    kernelClearTrace();
    kernelSetFaultPlan(plan);
    const SaveObserved saved = runSave(name, image);
    kernelClearFaultPlan();
    kernelSetTracing(false);
    checkReleased(before, "fltSave under faults");

    // The first fault that took effect decides the result.
    int32_t expected = reference::OK;
    const uint32_t calls = kernelTraceSize();
    for (uint32_t i = 0; i < calls && expected == reference::OK; ++i) {
        const KernelTraceEntry e = kernelTraceEntry(i);
        if (e.service == SERVICE_OPEN && static_cast<int32_t>(e.result) == HOST_INVALID_HANDLE)
            expected = reference::CREATE_FAILED;
        else if (e.service == SERVICE_ALLOC && e.result == 0)
            expected = reference::NO_MEMORY;
        else if (e.service == SERVICE_WRITE && e.result != e.args[2])
            expected = reference::WRITE_FAILED;
    }
    kernelClearTrace();
    const bool fits = image.width >= 0 && image.width <= 65535 && image.height >= 0 && image.height <= 65535;
    if (!fits || expected == reference::OK) {
        checkCleanRoundTrip(name, image, saved, loadBuffer);
        return;
    }
    if (saved.result != expected) fail(reference::describe("fltSave under faults", expected, saved.result));
    // What reached the file is the start of what a clean save writes.
    const Bytes want = reference::savedFile(image);
    const Bytes file = memoryFile(name);
    check(file.size() <= want.size() && std::equal(file.begin(), file.end(), want.begin()),
          "a failed save wrote bytes a clean save does not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t mode = in.byte() % 3;
    const KernelFaultPlan plan = faultPlan(in);
    const char* name = "mem:fuzz-faults.tga";

    if (mode == 0) {
        const Bytes rest = in.rest();
        const size_t paramBytes = rest.size() < kLoadParamBytes ? rest.size() : kLoadParamBytes;
        const Bytes file(rest.begin() + paramBytes, rest.end());
        Input params(rest.data(), paramBytes);
        reference::LoadParams p = loadParams(params, file);
        distinctStop(p);
        kernelPutMemoryFile(name, file.data(), static_cast<uint32_t>(file.size()));
        loadUnderFaults(name, plan, p, file);
        kernelRemoveMemoryFile(name);
        return 0;
    }

    const uint16_t loadBuffer = in.u16();
    const SaveImage image = saveImage(in);
    if (mode == 1) {
        saveUnderFaults(name, plan, image, loadBuffer);
        kernelRemoveMemoryFile(name);
        return 0;
    }

    kernelRemoveMemoryFile(name);
    const Held before = held();
    const SaveObserved saved = runSave(name, image);
    checkReleased(before, "fltSave");
    checkCleanRoundTrip(name, image, saved, loadBuffer);
    if (saved.result == reference::OK) {
        const Bytes file = memoryFile(name);
        reference::LoadParams p;
        p.bitmapDepth = image.bitsPerPixel;
        p.bitmapWidth = image.width;
        p.bufferSize = loadBuffer == 0 ? 1 : loadBuffer;
        p.firstRow = 0;
        p.rowCount = image.height;
        loadUnderFaults(name, plan, p, file);
    }
    kernelRemoveMemoryFile(name);
    return 0;
}
