// fltLoad on arbitrary bytes, with the bitmap's depth and width, bufferSize,
// the band and the callback's answer taken from the input: the result, every
// row and flag word, and the bitmap's fields exactly as the reference gives
// them, and nothing left allocated or open.

#include "fuzz/harness.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t paramBytes = size < kLoadParamBytes ? size : kLoadParamBytes;
    const Bytes file(data + paramBytes, data + size);
    Input in(data, paramBytes);
    const reference::LoadParams p = loadParams(in, file);
    const reference::LoadResult want = reference::load(file, p);

    const char* name = "mem:fuzz-load.tga";
    kernelPutMemoryFile(name, file.data(), static_cast<uint32_t>(file.size()));
    const Held before = held();
    const reference::Observed got = runLoad(name, p, want.rowBytes);
    checkReleased(before, "fltLoad");
    kernelRemoveMemoryFile(name);
    agree(reference::compareExact(want, got), "fltLoad");
    return 0;
}
