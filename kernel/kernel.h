#pragma once

// The host kernel stand-in: the eight services of host/host_services.h over
// the operating system (and over in-memory files), the helpers that a host
// program uses to make bitmaps and request records, and the instrumentation
// that the tests drive. Thread-safe: a host may run loads on several threads.

#include <cstdint>

#include "host/host_records.h"
#include "host/host_services.h"
#include "include/tgakernel.h"
#include "kernel/kernel_api.h"

// ---- Files kept in memory ----------------------------------------------
// A name that starts with "mem:" opens an in-memory file instead of a file of
// the operating system. Opening with create makes it; truncate empties it.

KERNEL_API void kernelPutMemoryFile(const char* name, const uint8_t* data, uint32_t size);
// Points *data at the file's bytes (valid until the file changes) and returns
// true, or returns false when there is no such file.
KERNEL_API bool kernelGetMemoryFile(const char* name, const uint8_t** data, uint32_t* size);
KERNEL_API void kernelRemoveMemoryFile(const char* name);
KERNEL_API void kernelClearMemoryFiles();

// ---- Bitmaps -------------------------------------------------------------
// The C functions of include/tgakernel.h, and the layout of the kernel's
// own records as constants of its own.
namespace KernelBitmap {
constexpr uint32_t magic = TGAKERNEL_BITMAP_MAGIC_OFFSET;      // KERNEL_BITMAP_MAGIC
constexpr uint32_t palette = TGAKERNEL_BITMAP_PALETTE;         // pointer to 1024 bytes
constexpr uint32_t paletteEntries = TGAKERNEL_BITMAP_PALETTE_ENTRIES;
constexpr uint32_t size = TGAKERNEL_BITMAP_SIZE;
}  // namespace KernelBitmap
constexpr uint32_t KERNEL_BITMAP_MAGIC = TGAKERNEL_BITMAP_MAGIC;

// ---- Request records -------------------------------------------------------
// Each zeroes the record (of the size in host/host_records.h) and sets the
// fields that the filter reads.
KERNEL_API void kernelInitInfoRequest(uint8_t* record, HostHandle file, uint8_t* fileInfo);
KERNEL_API void kernelInitLoadRequest(uint8_t* record, const char* fileName, uint8_t* bitmap,
                                      RowCallback callback, uint32_t userData,
                                      uint32_t bufferSize, int32_t firstRow, int32_t rowCount,
                                      uint32_t context);
KERNEL_API void kernelInitSaveRequest(uint8_t* record, const char* fileName, uint8_t* bitmap,
                                      int32_t bitsPerPixel, uint32_t format, uint32_t flags,
                                      uint32_t passThrough1, uint32_t passThrough2,
                                      SavePrepare prepare, SaveFinish finish, SaveGetRow getRow);

// ---- Instrumentation -------------------------------------------------------

// Blocks handed out by hostAlloc and not yet freed; handles opened by
// hostOpen and not yet closed. These are never reset.
KERNEL_API int32_t kernelLiveAllocations();
KERNEL_API int32_t kernelOpenHandles();

enum KernelService : int32_t {
    SERVICE_OPEN = 1,
    SERVICE_CLOSE,
    SERVICE_READ,
    SERVICE_SEEK,
    SERVICE_WRITE,
    SERVICE_ALLOC,
    SERVICE_FREE,
    SERVICE_SET_PALETTE,
};

// One service call: its arguments as 32-bit values in call order (unused
// ones 0) and its result (0 for hostFree).
struct KernelTraceEntry {
    int32_t service;
    uint32_t args[3];
    uint32_t result;
};

KERNEL_API void kernelSetTracing(bool on);
KERNEL_API void kernelClearTrace();
KERNEL_API uint32_t kernelTraceSize();
KERNEL_API KernelTraceEntry kernelTraceEntry(uint32_t index);

// Faults to inject. Call numbers count from 1 and are counted per service
// from the moment the plan is set.
struct KernelFaultPlan {
    uint32_t failAllocation = 0;        // this hostAlloc returns 0 (0: none)
    bool failAllocationsFrom = false;   // ... and every later one too
    bool failOpen = false;              // every hostOpen returns -1
    uint32_t shortRead = 0;             // this hostRead delivers at most shortReadCount
    uint32_t shortReadCount = 0;
    uint32_t shortWrite = 0;            // this hostWrite writes at most shortWriteCount
    uint32_t shortWriteCount = 0;
    uint32_t readPieceLimit = 0;        // every hostRead delivers at most this (0: no limit)
    uint32_t readPieceSeed = 0;         // non-zero: pieces of random size 1..readPieceLimit
    uint32_t failAllocationRun = 0;     // with failAllocation: this many calls fail from it
    // A kernel that breaks the services' contracts, as real ones do on an
    // I/O error: this hostRead reads what it may but returns
    // misreportedReadCount instead (0xFFFFFFFF is the -1 of a C runtime's
    // read); this hostSeek moves nothing and returns -1; every hostOpen
    // that failOpen fails returns failedOpenHandle.
    uint32_t misreportRead = 0;
    uint32_t misreportedReadCount = 0;
    uint32_t failSeek = 0;
    HostHandle failedOpenHandle = HOST_INVALID_HANDLE;
};

KERNEL_API void kernelSetFaultPlan(const KernelFaultPlan& plan);
KERNEL_API void kernelClearFaultPlan();

// Calls of each service since the fault plan was last set or cleared.
KERNEL_API uint32_t kernelServiceCalls(KernelService service);
