/*
 * Drives the filter's load and save exports through callbacks, and works out how much memory a
 * traced run held. filterLoad and filterSave each create a bitmap, build a request, call the
 * filter and destroy the bitmap again. The row callbacks find their state through a 32-bit address
 * carried in the request, which points at a local record that must outlive the call. A load reads
 * and compares the rows it is given; a save takes its rows from getSaveRow, not from the bitmap's
 * pixels. finishHostTrace replays what the kernel recorded since startHostTrace.
 */
#include "bench/bench_host.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "kernel/kernel.h"

namespace {

// Keeps the low 32 bits, so fromAddress gives back the same pointer as long as the object lies
// below 4 GiB.
uint32_t address32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

template <typename T>
T* fromAddress(uint32_t a) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}

struct LoadSink {
    uint32_t rowBytes;
    const PixelRows* expected;
    uint32_t rows;
    uint32_t touched;
    // Starts true and is only ever cleared, so one differing row marks the whole load.
    bool matched;
};

// A host reads what it is given: one load per cache line, and the last byte.
int32_t TGA_CALL takeRow(uint32_t context, void*, const uint8_t* row, uint32_t, int32_t rowIndex,
                         int32_t, uint32_t) {
    LoadSink* sink = fromAddress<LoadSink>(context);
    uint32_t sum = sink->touched;
    // A row of 130 bytes is read at offsets 0, 64 and 128, and then at 129.
    for (uint32_t i = 0; i < sink->rowBytes; i += 64) sum += row[i];
    if (sink->rowBytes > 0) sum += row[sink->rowBytes - 1];
    sink->touched = sum;
    // The callback's row index picks the expected row, so the comparison does not depend on the
    // order of the calls.
    if (sink->expected != nullptr &&
        std::memcmp(row,
                    sink->expected->pixels +
                        static_cast<size_t>(rowIndex) * sink->expected->rowBytes,
                    sink->rowBytes) != 0)
        sink->matched = false;
    ++sink->rows;
    return 1;
}

struct SaveHost {
    const SaveSource* source;
    uint32_t rowBytes;
    // Lent to the filter through the palette slot; it lives inside filterSave's local record and
    // is not freed on its own.
    uint8_t paletteBlock[PALETTE_BLOCK_ENTRIES + 256 * 4];
};

int32_t TGA_CALL prepareSave(void*, void** convertedSlot, int32_t bitsPerPixel, uint32_t*,
                             void** rowBufferSlot, int32_t, uint32_t passThrough1, uint32_t,
                             void** paletteSlot) {
    SaveHost* host = fromAddress<SaveHost>(passThrough1);
    const SaveSource& s = *host->source;
    uint8_t* converted = kernelCreateBitmap(static_cast<int32_t>(s.width),
                                            static_cast<int32_t>(s.height), bitsPerPixel);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128, and an
    // empty row still gets 64.
    const size_t rounded = (host->rowBytes + 63) / 64 * 64;
    void* rowBuffer = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
    // One allocation may have succeeded where the other failed, so both are released and the slots
    // stay untouched.
    if (converted == nullptr || rowBuffer == nullptr) {
        kernelDestroyBitmap(converted);
        std::free(rowBuffer);
        return 0;
    }
    // The bytes ahead of the entries stay zero, and so do the entries when the source has no
    // palette.
    std::memset(host->paletteBlock, 0, sizeof host->paletteBlock);
    if (s.palette != nullptr)
        std::memcpy(host->paletteBlock + PALETTE_BLOCK_ENTRIES, s.palette, 256 * 4);
    *convertedSlot = converted;
    *rowBufferSlot = rowBuffer;
    *paletteSlot = host->paletteBlock;
    return 1;
}

int32_t TGA_CALL getSaveRow(void*, void*, void* rowBuffer, int32_t rowIndex, int32_t, uint32_t,
                            uint32_t passThrough1, uint32_t, void*) {
    SaveHost* host = fromAddress<SaveHost>(passThrough1);
    const SaveSource& s = *host->source;
    // Checked first because the index becomes an offset into the source's rows.
    if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= s.height) return 0;
    uint8_t* out = static_cast<uint8_t*>(rowBuffer);
    // A generator takes precedence over rows. It writes its own row length, so its width and depth
    // must match the source's.
    if (s.generator != nullptr)
        s.generator->row(static_cast<uint32_t>(rowIndex), out);
    else
        std::memcpy(out, s.rows.pixels + static_cast<size_t>(rowIndex) * s.rows.rowBytes,
                    host->rowBytes);
    return 1;
}

// Releases what prepareSave allocated. The palette slot is only cleared, since its block belongs
// to SaveHost.
int32_t TGA_CALL finishSave(void*, void** convertedSlot, uint32_t*, void** rowBufferSlot,
                            void** paletteSlot) {
    kernelDestroyBitmap(static_cast<uint8_t*>(*convertedSlot));
    std::free(*rowBufferSlot);
    *convertedSlot = nullptr;
    *rowBufferSlot = nullptr;
    *paletteSlot = nullptr;
    return 1;
}

}  // namespace

LoadOutcome filterLoad(const char* path, uint32_t width, uint32_t height, int32_t bitsPerPixel,
                       uint32_t bufferSize, const PixelRows* expected, const uint8_t* palette) {
    LoadOutcome outcome;
    uint8_t* bitmap = kernelCreateBitmap(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                         bitsPerPixel);
    // This early return leaves result and rows at 0 but matched at true, so matched means
    // something only together with the other two.
    if (bitmap == nullptr) return outcome;
    // Rows are counted without padding: 100 pixels of 24 bits give 300 bytes to read and compare.
    LoadSink sink{width * static_cast<uint32_t>(bitsPerPixel) / 8, expected, 0, 0, true};
    uint8_t request[LoadRequest::size];
    kernelInitLoadRequest(request, path, bitmap, takeRow, 0, bufferSize, 0,
                          static_cast<int32_t>(height), address32(&sink));
    outcome.result = fltLoad(request);
    outcome.rows = sink.rows;
    outcome.touched = sink.touched;
    outcome.matched = sink.matched;
    if (palette != nullptr) {
        const uint8_t* got = kernelBitmapPalette(bitmap);
        // The fourth byte of an entry is not compared. A missing palette skips the loop and is
        // caught by the check after it.
        for (uint32_t i = 0; i < 256 && got != nullptr; ++i)
            if (std::memcmp(got + 4 * i, palette + 4 * i, 3) != 0) outcome.matched = false;
        if (got == nullptr || kernelBitmapPaletteEntries(bitmap) != 256) outcome.matched = false;
    }
    kernelDestroyBitmap(bitmap);
    return outcome;
}

int32_t filterSave(const char* path, const SaveSource& source, bool runLength) {
    uint8_t* bitmap = kernelCreateBitmap(static_cast<int32_t>(source.width),
                                         static_cast<int32_t>(source.height), source.bitsPerPixel);
    if (bitmap == nullptr) return 0;
    // getRow index 0 is then the bottom row, the file's first.
    put32le(bitmap + BitmapDescriptor::viewOrigin, ORIGIN_BOTTOM_LEFT);

    SaveHost host;
    host.source = &source;
    host.rowBytes = source.width * static_cast<uint32_t>(source.bitsPerPixel) / 8;
    uint8_t request[SaveRequest::size];
    kernelInitSaveRequest(request, path, bitmap, source.bitsPerPixel, runLength ? TGA_RLE : TGA_PLAIN,
                          0, address32(&host), 0, prepareSave, finishSave, getSaveRow);
    const int32_t result = fltSave(request);
    kernelDestroyBitmap(bitmap);
    return result;
}

void startHostTrace() {
    // Clearing first keeps the entries of earlier work out of the replay.
    kernelClearTrace();
    kernelSetTracing(true);
}

HostMemory finishHostTrace() {
    kernelSetTracing(false);
    HostMemory memory;
    // Live blocks by address, because a free is matched by address and the size has to be looked
    // up.
    std::unordered_map<uint32_t, uint32_t> live;
    uint64_t liveBytes = 0;
    const uint32_t n = kernelTraceSize();
    for (uint32_t i = 0; i < n; ++i) {
        const KernelTraceEntry e = kernelTraceEntry(i);
        // Allocations of 100 and 50 bytes, a free of the first and an allocation of 70 give a peak
        // of 150 and a count of 3, with 120 bytes live at the end. Failed allocations, whose
        // result is 0, are left out.
        if (e.service == SERVICE_ALLOC && e.result != 0) {
            live[e.result] = e.args[0];
            liveBytes += e.args[0];
            ++memory.allocations;
            if (liveBytes > memory.peakLiveBytes) memory.peakLiveBytes = liveBytes;
        } else if (e.service == SERVICE_FREE) {
            const auto found = live.find(e.args[0]);
            // Blocks allocated before tracing began are not in the map; skipping them keeps the
            // unsigned liveBytes from wrapping below zero.
            if (found != live.end()) {
                liveBytes -= found->second;
                live.erase(found);
            }
        }
    }
    kernelClearTrace();
    return memory;
}
