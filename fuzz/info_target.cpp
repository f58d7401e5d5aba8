// fltInfo on arbitrary bytes: the result and every FileInfo field as the
// reference gives them, every other byte of FileInfo as the host left it,
// nothing allocated, opened or written, and the handle just past the header.

#include <cstring>

#include "filter/exports.h"
#include "fuzz/harness.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "tga/tga_format.h"

using namespace fuzz;

// Runs the information query on a memory file and compares its result, the record it filled and
// the position of the handle with the reference model. The first two input bytes set where the
// handle starts and what the record is filled with; the rest is the file. Service counts and the
// handle's position must be read before the handle is closed. The expected record is built from a
// copy of the bytes the host put there, so a stray write shows up as well as a wrong field.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t where = in.byte();
    const uint8_t fill = in.byte();
    const Bytes file = in.rest();
    const char* name = "mem:fuzz-info.tga";
    kernelPutMemoryFile(name, file.data(), static_cast<uint32_t>(file.size()));

    const Held before = held();
    const HostHandle handle = hostOpen(name, HOST_OPEN_READ_ONLY, HOST_PERMIT_READ);
    check(handle != HOST_INVALID_HANDLE, "memory file did not open");
    // The host may leave the handle anywhere; the header is read from 0.
    const int32_t size32 = static_cast<int32_t>(file.size());
    hostSeek(handle, where % 3 == 0 ? 0 : where % 3 == 1 ? size32 : size32 / 2, HOST_SEEK_START);

    uint8_t fileInfo[FileInfo::size];
    std::memset(fileInfo, fill, sizeof fileInfo);
    uint8_t was[FileInfo::size];
    std::memcpy(was, fileInfo, sizeof was);
    uint8_t request[InfoRequest::size];
    kernelInitInfoRequest(request, handle, fileInfo);

    kernelClearFaultPlan();
    const int32_t result = fltInfo(request);
    // The counts have to cover the query alone: the open above or the close below would break
    // these checks.
    check(kernelServiceCalls(SERVICE_ALLOC) == 0 && kernelServiceCalls(SERVICE_OPEN) == 0 &&
              kernelServiceCalls(SERVICE_CLOSE) == 0 && kernelServiceCalls(SERVICE_WRITE) == 0,
          "the information query allocated, opened, closed or wrote");

    const reference::InfoResult want = reference::info(file);
    if (result != want.result)
        fail(reference::describe("fltInfo result", want.result, result));

    // A move of 0 from the current place reports the position without changing it. A 10-byte file
    // must leave it at 10, its end.
    const int32_t position = hostSeek(handle, 0, HOST_SEEK_CURRENT);
    const int32_t headerEnd = static_cast<int32_t>(TGA_HEADER_SIZE);
    check(position == (file.size() < TGA_HEADER_SIZE ? size32 : headerEnd), "handle not left just past the header");
    hostClose(handle);
    checkReleased(before, "fltInfo");
    kernelRemoveMemoryFile(name);

    // On a failing result nothing is added to this copy, so the filter must have left the whole
    // record alone.
    uint8_t expect[FileInfo::size];
    std::memcpy(expect, was, sizeof expect);
    if (want.result == reference::OK) {
        put32le(expect + FileInfo::format, want.format);
        put32le(expect + FileInfo::width, want.width);
        put32le(expect + FileInfo::height, want.height);
        put32le(expect + FileInfo::bitsPerPixel, want.bitsPerPixel);
        put32le(expect + FileInfo::imageSize, want.imageSize);
        put32le(expect + FileInfo::viewOrigin, static_cast<uint32_t>(want.viewOrigin));
        put32le(expect + FileInfo::colorOrder, static_cast<uint32_t>(want.colorOrder));
        if (want.runLengthText) {
            const char* text = "Run Length";
            // Each character becomes a 16-bit unit, low byte first: R is stored as 52 00.
            for (uint32_t i = 0; i < FileInfo::compressionUnits; ++i)
                put16le(expect + FileInfo::compression + 2 * i, static_cast<uint8_t>(text[i]));
        }
        // The bit is added to the flags already there: with a fill of 0x10 they go from 0x10101010
        // to 0x10101810.
        if (want.flag16) put32le(expect + FileInfo::flags, get32le(expect + FileInfo::flags) | 0x800);
    }
    for (uint32_t i = 0; i < FileInfo::size; ++i)
        if (fileInfo[i] != expect[i])
            fail("FileInfo byte " + std::to_string(i) + ": want " + std::to_string(expect[i]) +
                 ", got " + std::to_string(fileInfo[i]));
    return 0;
}
