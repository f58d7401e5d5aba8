#pragma once

#include <cstdint>

#include "bench/bench_images.h"

// The benchmark as a host of the filter: loads and saves through the exports
// and the kernel stand-in, the way an imaging program drives them.

// Rows in file order, rowBytes apart: what a load must deliver, or what a
// save hands to the filter.
struct PixelRows {
    const uint8_t* pixels = nullptr;
    uint32_t rowBytes = 0;
};

struct LoadOutcome {
    int32_t result = 0;
    uint32_t rows = 0;        // rows the callback received
    bool matched = true;      // every row (and the palette) as expected
    uint32_t touched = 0;     // keeps the callback's reads alive
};

// fltLoad of the whole file into a bitmap of the file's own width and depth.
// With expected set, every row is compared; with palette set (256 entries of
// four bytes), the first three bytes of each bitmap palette entry too.
LoadOutcome filterLoad(const char* path, uint32_t width, uint32_t height, int32_t bitsPerPixel,
                       uint32_t bufferSize, const PixelRows* expected, const uint8_t* palette);

// What the host's prepare and getRow hand out: rows copied from memory, or
// made on demand by a generator when the image is too large to hold.
struct SaveSource {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t bitsPerPixel = 0;
    PixelRows rows;                          // used when generator is null
    const ImageGenerator* generator = nullptr;
    const uint8_t* palette = nullptr;        // 256 entries of four bytes, for 8 bits
};

// fltSave into path, plain or run-length. Returns fltSave's result.
int32_t filterSave(const char* path, const SaveSource& source, bool runLength);

// The most bytes held at once in blocks that hostAlloc handed out, replayed
// from the kernel's trace of what ran between startHostTrace and
// finishHostTrace.
struct HostMemory {
    uint64_t peakLiveBytes = 0;
    uint32_t allocations = 0;
};
void startHostTrace();
HostMemory finishHostTrace();
