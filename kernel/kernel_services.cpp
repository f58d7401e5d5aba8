/*
 * Provides the C entry points the host calls and the aligned block allocator behind hostAlloc and
 * hostFree. Each entry point puts its work between startCall and finishCall: the first may refuse
 * the call or cut its byte count, and the second records what the caller receives. Outstanding
 * blocks are kept in a locked set, which lets hostFree recognise its own blocks and liveBlockCount
 * report how many remain.
 */
#include <cstdlib>
#include <new>
#include <unordered_set>

#if defined(_WIN32)
#  include <malloc.h>
#endif

#include "kernel/kernel_internal.h"

namespace kernel_detail {
namespace {

// posix_memalign requires a power of two that is also a multiple of the pointer size.
constexpr uint32_t blockAlignment = 64;
// Far beyond any image the host takes; refusing here keeps a runaway size
// from reaching the C heap (which under the address sanitizer would stop
// the test instead of letting the caller see the failure).
constexpr uint32_t largestBlock = 0x40000000;

struct Blocks {
    Lock lock;
    std::unordered_set<const void*> live;
};

Blocks& blocks() {
    static Blocks* state = new Blocks;
    return *state;
}

void* alignedAllocate(uint32_t size) {
    // Every block is distinct, even an empty one.
    const size_t bytes = size == 0 ? 1 : size;
#if defined(_WIN32)
    return _aligned_malloc(bytes, blockAlignment);
#else
    void* block = nullptr;
    // Failure is reported through the return value, so that is tested rather than the pointer.
    if (posix_memalign(&block, blockAlignment, bytes) != 0) return nullptr;
    return block;
#endif
}

void alignedFree(void* block) {
#if defined(_WIN32)
    // Memory from _aligned_malloc must go back through _aligned_free; the plain free does not
    // accept it.
    _aligned_free(block);
#else
    std::free(block);
#endif
}

void* allocateBlock(uint32_t size) {
    if (size > largestBlock) return nullptr;
    void* block = alignedAllocate(size);
    if (block == nullptr) return nullptr;
    Blocks& b = blocks();
    try {
        Guard guard(b.lock);
        b.live.insert(block);
    } catch (const std::bad_alloc&) {
        // An unrecorded block would make hostFree stop the process later, so it is given back and
        // the allocation fails instead.
        alignedFree(block);
        return nullptr;
    }
    return block;
}

void releaseBlock(void* block) {
    if (block == nullptr) fatal("hostFree of a null pointer", block);
    Blocks& b = blocks();
    bool known;
    {
        Guard guard(b.lock);
        // Erasing comes before freeing. In the other order another thread could receive the same
        // address while it was still listed, and this erase would then remove the new block's
        // entry.
        known = b.live.erase(block) == 1;
    }
    if (!known) fatal("hostFree of a block that hostAlloc did not hand out, or freed twice", block);
    alignedFree(block);
}

}  // namespace

int32_t liveBlockCount() {
    Blocks& b = blocks();
    Guard guard(b.lock);
    return static_cast<int32_t>(b.live.size());
}

}  // namespace kernel_detail

using namespace kernel_detail;

extern "C" {

KERNEL_SERVICE HostHandle TGA_CALL hostOpen(const char* name, uint32_t flags, uint32_t permission) {
    const Call call = startCall(SERVICE_OPEN, address32(name), flags, permission);
    // A refused open never reaches openFile. The handle returned is the plan's choice and need not
    // be HOST_INVALID_HANDLE.
    const HostHandle handle = call.fail ? call.failedHandle : openFile(name, flags, permission);
    finishCall(call, static_cast<uint32_t>(handle));
    return handle;
}

KERNEL_SERVICE int32_t TGA_CALL hostClose(HostHandle handle) {
    const Call call = startCall(SERVICE_CLOSE, static_cast<uint32_t>(handle), 0, 0);
    const int32_t result = closeFile(handle);
    finishCall(call, static_cast<uint32_t>(result));
    return result;
}

KERNEL_SERVICE uint32_t TGA_CALL hostRead(HostHandle handle, void* buffer, uint32_t count) {
    const Call call = startCall(SERVICE_READ, static_cast<uint32_t>(handle), address32(buffer), count);
    // With count 4096 and a limit of 100, only 100 bytes are requested.
    const uint32_t read = readFile(handle, buffer, count < call.limit ? count : call.limit);
    // Misreporting changes only the returned count; the read itself has already happened.
    const uint32_t done = call.misreport ? call.misreportedCount : read;
    finishCall(call, done);
    return done;
}

KERNEL_SERVICE int32_t TGA_CALL hostSeek(HostHandle handle, int32_t offset, uint32_t origin) {
    const Call call = startCall(SERVICE_SEEK, static_cast<uint32_t>(handle),
                                static_cast<uint32_t>(offset), origin);
    // A refused seek leaves the file position where it was, because seekFile is not called.
    const int32_t position = call.fail ? -1 : seekFile(handle, offset, origin);
    finishCall(call, static_cast<uint32_t>(position));
    return position;
}

KERNEL_SERVICE uint32_t TGA_CALL hostWrite(HostHandle handle, const void* buffer, uint32_t count) {
    const Call call = startCall(SERVICE_WRITE, static_cast<uint32_t>(handle), address32(buffer), count);
    const uint32_t done = writeFile(handle, buffer, count < call.limit ? count : call.limit);
    finishCall(call, done);
    return done;
}

KERNEL_SERVICE void* TGA_CALL hostAlloc(uint32_t size) {
    const Call call = startCall(SERVICE_ALLOC, size, 0, 0);
    void* block = call.fail ? nullptr : allocateBlock(size);
    // The trace holds 32-bit values, so on a 64-bit build it keeps only the low half of the
    // address.
    finishCall(call, address32(block));
    return block;
}

KERNEL_SERVICE void TGA_CALL hostFree(void* block) {
    const Call call = startCall(SERVICE_FREE, address32(block), 0, 0);
    releaseBlock(block);
    finishCall(call, 0);
}

KERNEL_SERVICE int32_t TGA_CALL hostSetPalette(void* bitmap, const void* entries, uint32_t count) {
    // The fault plan has no case for this service, so startCall only counts and traces it.
    const Call call = startCall(SERVICE_SET_PALETTE, address32(bitmap), address32(entries), count);
    const int32_t result = setBitmapPalette(bitmap, entries, count);
    finishCall(call, static_cast<uint32_t>(result));
    return result;
}

}  // extern "C"
