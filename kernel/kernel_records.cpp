/*
 * Builds bitmap and request records as raw bytes and keeps the palettes that belong to bitmaps. A
 * bitmap from kernelCreateBitmap is registered with its palette block until kernelDestroyBitmap;
 * any other address counts as a record of the host's own, and its palette sits in a second map
 * until kernelForgetBitmapPalette. setBitmapPalette and the two palette getters search the first
 * map and then the second, under one lock. The request initialisers share no state.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "host/bytes.h"
#include "kernel/kernel_internal.h"

namespace kernel_detail {
namespace {

constexpr uint32_t paletteCapacity = 256;
constexpr uint32_t paletteBytes = paletteCapacity * 4;

// Bitmaps are looked up here before their bytes are read, so that a stray
// pointer handed to hostSetPalette is refused rather than dereferenced. A
// record of the host's own is never read or written at all: its palette is
// kept here, by the record's address, until the host gives it up.
struct HeldPalette {
    uint8_t entries[paletteBytes];
    uint32_t count;
};

// The palettes map holds raw pointers, which kernelDestroyBitmap frees together with the record.
// hostPalettes owns its values, so erasing an entry also frees its palette.
struct Bitmaps {
    Lock lock;
    std::unordered_map<const uint8_t*, uint8_t*> palettes;
    std::unordered_map<const uint8_t*, std::unique_ptr<HeldPalette>> hostPalettes;
};

Bitmaps& bitmaps() {
    static Bitmaps* state = new Bitmaps;
    return *state;
}

// Runs with the caller's lock held. It uses the record's address only as a key and copies the
// entries into storage of its own.
int32_t keepHostPalette(Bitmaps& b, const uint8_t* record, const void* entries, uint32_t count) {
    try {
        std::unique_ptr<HeldPalette>& held = b.hostPalettes[record];
        if (held == nullptr) held = std::make_unique<HeldPalette>();
        // Clearing first makes the entries past a shorter palette read as zero: 16 entries set
        // over 256 leave the last 960 bytes zero.
        std::memset(held->entries, 0, paletteBytes);
        std::memcpy(held->entries, entries, count * 4);
        held->count = count;
        return 1;
    } catch (const std::bad_alloc&) {
        // The lookup above inserts a null pointer for a new record. If the palette then cannot be
        // allocated, that entry has to go, because the getters dereference whatever they find.
        b.hostPalettes.erase(record);
        return 0;
    }
}

}  // namespace

// Returns 1 when the palette was stored and 0 when it was refused.
int32_t setBitmapPalette(void* bitmap, const void* entries, uint32_t count) {
    if (bitmap == nullptr || entries == nullptr) return 0;
    // This bound also keeps count * 4 within the 1024 bytes of either kind of palette.
    if (count < 1 || count > paletteCapacity) return 0;
    uint8_t* record = static_cast<uint8_t*>(bitmap);
    Bitmaps& b = bitmaps();
    Guard guard(b.lock);
    const auto found = b.palettes.find(record);
    if (found == b.palettes.end()) return keepHostPalette(b, record, entries, count);
    // Only a registered record gets this far, so its bytes may be read. One whose magic was
    // overwritten is refused with nothing changed.
    if (get32le(record + KernelBitmap::magic) != KERNEL_BITMAP_MAGIC) return 0;
    std::memcpy(found->second, entries, count * 4);
    put32le(record + KernelBitmap::paletteEntries, count);
    return 1;
}

}  // namespace kernel_detail

using namespace kernel_detail;

uint8_t* kernelCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
    auto* record = static_cast<uint8_t*>(std::calloc(1, KernelBitmap::size));
    auto* palette = static_cast<uint8_t*>(std::calloc(1, paletteBytes));
    // Either allocation may have failed alone. free ignores a null pointer, so both can be
    // released without asking which one it was.
    if (record == nullptr || palette == nullptr) {
        std::free(record);
        std::free(palette);
        return nullptr;
    }
    put32le(record + KernelBitmap::magic, KERNEL_BITMAP_MAGIC);
    put32le(record + BitmapDescriptor::width, static_cast<uint32_t>(width));
    put32le(record + BitmapDescriptor::height, static_cast<uint32_t>(height));
    put32le(record + BitmapDescriptor::bitsPerPixel, static_cast<uint32_t>(bitsPerPixel));
    putPointer(record + KernelBitmap::palette, palette);
    Bitmaps& b = bitmaps();
    try {
        Guard guard(b.lock);
        // From here on the services recognise the address as a kernel bitmap. If the map cannot
        // grow, both blocks are released and the caller gets null.
        b.palettes.emplace(record, palette);
    } catch (const std::bad_alloc&) {
        std::free(record);
        std::free(palette);
        return nullptr;
    }
    return record;
}

void kernelDestroyBitmap(uint8_t* bitmap) {
    if (bitmap == nullptr) return;
    // Stays null when the bitmap is not registered, since a registered palette is never null.
    uint8_t* palette = nullptr;
    {
        Bitmaps& b = bitmaps();
        Guard guard(b.lock);
        const auto found = b.palettes.find(bitmap);
        if (found != b.palettes.end()) {
            palette = found->second;
            // The entry leaves the map before the memory is freed, so no lookup can return a freed
            // palette and a reused address starts unregistered.
            b.palettes.erase(found);
        }
    }
    if (palette == nullptr) fatal("kernelDestroyBitmap of a bitmap the kernel did not make", bitmap);
    std::free(palette);
    std::free(bitmap);
}

// The pointer outlives the lock: it is good until the bitmap is destroyed or its host palette
// forgotten, and a later hostSetPalette changes the bytes behind it. An address without a palette
// gives null.
const uint8_t* kernelBitmapPalette(const uint8_t* bitmap) {
    Bitmaps& b = bitmaps();
    Guard guard(b.lock);
    const auto found = b.palettes.find(bitmap);
    if (found != b.palettes.end()) return found->second;
    const auto held = b.hostPalettes.find(bitmap);
    return held == b.hostPalettes.end() ? nullptr : held->second->entries;
}

// A kernel bitmap carries its count in the record. For a host record the count comes from the held
// copy, and an unknown address gives 0.
uint32_t kernelBitmapPaletteEntries(const uint8_t* bitmap) {
    Bitmaps& b = bitmaps();
    Guard guard(b.lock);
    if (b.palettes.find(bitmap) != b.palettes.end())
        return get32le(bitmap + KernelBitmap::paletteEntries);
    const auto held = b.hostPalettes.find(bitmap);
    return held == b.hostPalettes.end() ? 0 : held->second->count;
}

// Call this before the address is used for another record, which would otherwise seem to have the
// old palette. Kernel bitmaps and unknown addresses are unaffected.
void kernelForgetBitmapPalette(const uint8_t* bitmap) {
    Bitmaps& b = bitmaps();
    Guard guard(b.lock);
    b.hostPalettes.erase(bitmap);
}

void kernelInitInfoRequest(uint8_t* record, HostHandle file, uint8_t* fileInfo) {
    if (record == nullptr) return;
    // The whole record is zeroed first, so fields not set below read as 0. The caller supplies at
    // least InfoRequest::size bytes.
    std::memset(record, 0, InfoRequest::size);
    put32le(record + InfoRequest::fileHandle, static_cast<uint32_t>(file));
    putPointer(record + InfoRequest::fileInfo, fileInfo);
}

void kernelInitLoadRequest(uint8_t* record, const char* fileName, uint8_t* bitmap,
                           RowCallback callback, uint32_t userData, uint32_t bufferSize,
                           int32_t firstRow, int32_t rowCount, uint32_t context) {
    if (record == nullptr) return;
    std::memset(record, 0, LoadRequest::size);
    putPointer(record + LoadRequest::fileName, fileName);
    putPointer(record + LoadRequest::bitmap, bitmap);
    putFunction(record + LoadRequest::rowCallback, callback);
    put32le(record + LoadRequest::callbackUserData, userData);
    put32le(record + LoadRequest::bufferSize, bufferSize);
    put32le(record + LoadRequest::firstRow, static_cast<uint32_t>(firstRow));
    put32le(record + LoadRequest::rowCount, static_cast<uint32_t>(rowCount));
    put32le(record + LoadRequest::callbackContext, context);
}

void kernelInitSaveRequest(uint8_t* record, const char* fileName, uint8_t* bitmap,
                           int32_t bitsPerPixel, uint32_t format, uint32_t flags,
                           uint32_t passThrough1, uint32_t passThrough2, SavePrepare prepare,
                           SaveFinish finish, SaveGetRow getRow) {
    if (record == nullptr) return;
    std::memset(record, 0, SaveRequest::size);
    putPointer(record + SaveRequest::fileName, fileName);
    putPointer(record + SaveRequest::bitmap, bitmap);
    put32le(record + SaveRequest::bitsPerPixel, static_cast<uint32_t>(bitsPerPixel));
    put32le(record + SaveRequest::format, format);
    put32le(record + SaveRequest::flags, flags);
    put32le(record + SaveRequest::passThrough1, passThrough1);
    put32le(record + SaveRequest::passThrough2, passThrough2);
    putFunction(record + SaveRequest::prepare, prepare);
    putFunction(record + SaveRequest::finish, finish);
    putFunction(record + SaveRequest::getRow, getRow);
}

// Rounds up to the next listed depth: 0 gives 1, 2 gives 4, 15 gives 16, and anything above 24
// gives 32.
int32_t kernelBitmapDepthFor(uint32_t pixelDepth) {
    for (int32_t depth : {1, 4, 8, 16, 24}) {
        if (pixelDepth <= static_cast<uint32_t>(depth)) return depth;
    }
    return 32;
}
