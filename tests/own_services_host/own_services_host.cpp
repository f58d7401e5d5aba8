// A host program that provides the eight services itself, over stdio, and
// loads the filter module at run time: the filter must bind to whichever
// program or library offers the services, not to the kernel stand-in.
//
// own_services_host FILTER.so SAMPLE.tga

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "host/host_services.h"
#include "host/result.h"

namespace {

constexpr int kMaxFiles = 8;
// The index is the handle, and a null entry marks a free slot.
std::FILE* files[kMaxFiles];
// Counted in each service, before its arguments are checked, so failing calls count too.
int calls = 0;

// Gives null both for a handle out of range and for a slot that is not open, so the services need
// a single test.
std::FILE* fileOf(HostHandle h) { return h >= 0 && h < kMaxFiles ? files[h] : nullptr; }

}  // namespace

// C linkage keeps the names unmangled and default visibility lets them be exported, so that the
// dynamic linker can find them for the module.
#define OWN_SERVICE extern "C" __attribute__((visibility("default")))

// Takes the lowest free slot. If fopen fails the slot stays null and so remains free; with eight
// files open the call fails.
OWN_SERVICE HostHandle hostOpen(const char* name, uint32_t flags, uint32_t) {
    ++calls;
    for (int h = 0; h < kMaxFiles; ++h) {
        if (files[h]) continue;
        files[h] = std::fopen(name, flags == 0 ? "rb" : "r+b");
        return files[h] ? h : HOST_INVALID_HANDLE;
    }
    return HOST_INVALID_HANDLE;
}
// The slot is freed before fclose, so it can be reused whatever fclose returns.
OWN_SERVICE int32_t hostClose(HostHandle h) {
    ++calls;
    std::FILE* f = fileOf(h);
    if (!f) return -1;
    files[h] = nullptr;
    return std::fclose(f);
}
OWN_SERVICE uint32_t hostRead(HostHandle h, void* buffer, uint32_t count) {
    ++calls;
    std::FILE* f = fileOf(h);
    return f ? static_cast<uint32_t>(std::fread(buffer, 1, count, f)) : 0;
}
// Returns the new position from the start of the file, or -1. An origin other than HOST_SEEK_START
// counts from the current position.
OWN_SERVICE int32_t hostSeek(HostHandle h, int32_t offset, uint32_t origin) {
    ++calls;
    std::FILE* f = fileOf(h);
    if (!f || std::fseek(f, offset, origin == HOST_SEEK_START ? SEEK_SET : SEEK_CUR) != 0) return -1;
    return static_cast<int32_t>(std::ftell(f));
}
OWN_SERVICE uint32_t hostWrite(HostHandle h, const void* buffer, uint32_t count) {
    ++calls;
    std::FILE* f = fileOf(h);
    return f ? static_cast<uint32_t>(std::fwrite(buffer, 1, count, f)) : 0;
}
// malloc(0) may return null, which a caller could take for lack of memory, so one byte is asked
// for instead.
OWN_SERVICE void* hostAlloc(uint32_t size) {
    ++calls;
    return std::malloc(size ? size : 1);
}
OWN_SERVICE void hostFree(void* block) {
    ++calls;
    std::free(block);
}
OWN_SERVICE int32_t hostSetPalette(void*, const void*, uint32_t) {
    ++calls;
    return 1;
}

// Exits with 0 on success, 1 on a failed step or check, and 2 on wrong usage.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: own_services_host FILTER.so SAMPLE.tga\n");
        return 2;
    }
    // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the load
    // instead of a later call.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto info = reinterpret_cast<FilterEntryFn>(dlsym(module, "fltInfo"));
    if (!info) {
        std::fprintf(stderr, "fltInfo not exported\n");
        return 1;
    }

    const HostHandle h = hostOpen(argv[2], 0, HOST_PERMIT_READ);
    if (h == HOST_INVALID_HANDLE) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    uint8_t fileInfo[FileInfo::size] = {};
    uint8_t request[InfoRequest::size] = {};
    put32le(request + InfoRequest::fileHandle, static_cast<uint32_t>(h));
    putPointer(request + InfoRequest::fileInfo, fileInfo);

    // Taken after hostOpen and compared before hostClose, so the difference counts just the calls
    // made during the query.
    const int before = calls;
    const int32_t result = info(request);
    const int used = calls - before;
    hostClose(h);

    std::printf("fltInfo: %d, width %u, height %u, bits %u, service calls %d\n", result,
                get32le(fileInfo + FileInfo::width), get32le(fileInfo + FileInfo::height),
                get32le(fileInfo + FileInfo::bitsPerPixel), used);
    // The query seeks to the start and reads the header: both through the
    // services defined here.
    const bool ok = result == RESULT_OK && used == 2 && get32le(fileInfo + FileInfo::width) > 0;
    // info points into the module, so unloading has to wait until after the last call through it.
    dlclose(module);
    return ok ? 0 : 1;
}
