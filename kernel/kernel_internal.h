#pragma once

// Shared between the kernel's own sources; nothing here leaves the library.

#include <cstdint>

#include "kernel/kernel.h"

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
// The DLL's .def file exports the services by ordinal.
#  define KERNEL_SERVICE
#else
#  include <mutex>
// The library is built with hidden visibility, and host_services.h carries
// no export marking of its own.
#  define KERNEL_SERVICE __attribute__((visibility("default")))
#endif

namespace kernel_detail {

// A MinGW runtime built with the win32 thread model has no std::mutex.
#if defined(_WIN32)
class Lock {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
class Lock {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};
#endif

class Guard {
public:
    explicit Guard(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~Guard() { lock_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Lock& lock_;
};

inline uint32_t address32(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Misuse that a test must not be able to miss: report it and stop.
[[noreturn]] void fatal(const char* what, const void* pointer);

// ---- Instrumentation ------------------------------------------------------
// What the fault plan decided for one service call, and where its trace
// entry waits for the result.
struct Call {
    uint32_t number = 0;
    uint32_t limit = UINT32_MAX;  // most bytes a read or write may move
    bool fail = false;            // open, allocation or seek refused
    HostHandle failedHandle = HOST_INVALID_HANDLE;  // what a refused open returns
    bool misreport = false;       // a read returns misreportedCount, not its count
    uint32_t misreportedCount = 0;
    bool traced = false;
    uint32_t traceSlot = 0;
    uint32_t traceEpoch = 0;
};

Call startCall(KernelService service, uint32_t arg0, uint32_t arg1, uint32_t arg2);
void finishCall(const Call& call, uint32_t result);

// ---- Files -------------------------------------------------------------------
HostHandle openFile(const char* name, uint32_t flags, uint32_t permission);
int32_t closeFile(HostHandle handle);
uint32_t readFile(HostHandle handle, void* buffer, uint32_t count);
int32_t seekFile(HostHandle handle, int32_t offset, uint32_t origin);
uint32_t writeFile(HostHandle handle, const void* buffer, uint32_t count);
int32_t openFileCount();

// ---- Memory blocks and bitmaps -------------------------------------------
int32_t liveBlockCount();
int32_t setBitmapPalette(void* bitmap, const void* entries, uint32_t count);

}  // namespace kernel_detail
