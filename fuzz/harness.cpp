/*
 * Turns fuzz bytes into load parameters and save images, runs the filter on them through the
 * observing host, and aborts as soon as the outcome departs from the reference model. The decoders
 * take bytes in a fixed order, and that order is the input format that the encoders in seeds.cpp
 * must follow. Saved files live in the kernel's memory files, so the round-trip check has to run
 * while the file still exists under its name. Leaks are found by comparing the kernel's counts
 * from before and after a call.
 */
#include "fuzz/harness.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "tga/tga_format.h"

namespace fuzz {

// The flush comes first because abort does not promise to write out buffered text. No destructors
// run, so memory files and handles stay as the broken call left them.
void fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

Held held() { return Held{kernelLiveAllocations(), kernelOpenHandles()}; }

// Counts are compared with the earlier snapshot, not with zero, so a caller may hold things of its
// own across the call. A negative number in the message means the call gave back more than it
// took.
void checkReleased(const Held& before, const char* call) {
    const Held now = held();
    if (now.allocations != before.allocations)
        fail(std::string(call) + " left " + std::to_string(now.allocations - before.allocations) +
             " allocation(s) behind");
    if (now.handles != before.handles)
        fail(std::string(call) + " left " + std::to_string(now.handles - before.handles) +
             " handle(s) open");
}

// The result is a copy, so it stays valid after the file is removed or written again. An empty
// result can mean an empty file or no file; exists tells the two apart.
Bytes memoryFile(const char* name, bool* exists) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const bool found = kernelGetMemoryFile(name, &data, &size);
    if (exists) *exists = found;
    return found ? Bytes(data, data + size) : Bytes();
}

// ---- Loads ------------------------------------------------------------------

namespace {


}  // namespace

// Takes 14 bytes whatever the choices are, reading a value even where its choice ignores it. That
// keeps each field at a fixed offset, so changing one byte does not shift the meaning of the
// others.
reference::LoadParams loadParams(Input& in, const Bytes& file) {
    // A file too short for a header counts as 0 by 0 with depth 0, which keeps the field reads
    // inside the buffer.
    const bool whole = file.size() >= TGA_HEADER_SIZE;
    const uint32_t fileWidth = whole ? get16le(&file[TgaField::width]) : 0;
    const int32_t height = whole ? get16le(&file[TgaField::height]) : 0;
    const uint32_t fileDepth = whole ? file[TgaField::pixelDepth] : 0;

    reference::LoadParams p;
    // The -2 entries are a marker, replaced below by the depth the kernel picks for the file. They
    // fill 4 of the 16 slots, so matching depths come up often; choice 6 is one of them.
    static const int32_t depths[16] = {8, 16, 24, 32, 1, 4, -2, -2, -2, -2, 0, 2, 15, 64, -1, 33};
    p.bitmapDepth = depths[in.byte() & 15];
    if (p.bitmapDepth == -2) p.bitmapDepth = kernelBitmapDepthFor(fileDepth);

    const uint8_t widthChoice = in.byte();
    const uint16_t widthValue = in.u16();
    static const int32_t extremes[4] = {INT32_MIN, INT32_MAX, 0x40000000, 70000};
    // Choices 0 and 7 both fall to the default, the file's own width. Choice 1 makes the bitmap up
    // to 7 pixels wider and choice 2 one pixel narrower, which is -1 for a file of width 0.
    switch (widthChoice & 7) {
        case 1: p.bitmapWidth = static_cast<int32_t>(fileWidth + (widthValue & 7)); break;
        case 2: p.bitmapWidth = static_cast<int32_t>(fileWidth) - 1; break;
        case 3: p.bitmapWidth = widthValue; break;
        case 4: p.bitmapWidth = 0; break;
        case 5: p.bitmapWidth = -1; break;
        case 6: p.bitmapWidth = extremes[widthValue & 3]; break;
        default: p.bitmapWidth = static_cast<int32_t>(fileWidth); break;
    }

    const uint8_t bufferChoice = in.byte();
    const uint16_t bufferValue = in.u16();
    switch (bufferChoice & 7) {
        case 0: p.bufferSize = bufferValue; break;
        case 1: p.bufferSize = bufferValue & 0xFF; break;
        case 2: p.bufferSize = 4096; break;
        case 3: p.bufferSize = 0; break;
        case 4: p.bufferSize = 1; break;
        case 5: p.bufferSize = 0xFFFFFFFFu; break;
        case 6: p.bufferSize = uint32_t(bufferValue) * 4; break;
        default: p.bufferSize = 100000; break;
    }

    const uint8_t bandChoice = in.byte();
    const uint16_t first = in.u16();
    const uint16_t count = in.u16();
    switch (bandChoice & 3) {
        case 1:
            // The band stays inside the picture: the height is at most 65535 and not negative, so
            // neither divisor can be 0. With height 7, first 2 and count 3, firstRow is 2 % 8 = 2
            // and rowCount is 3 % 6 = 3.
            p.firstRow = first % (height + 1);
            p.rowCount = count % (height - p.firstRow + 1);
            break;
        case 2:
            // The same 16 bits read as signed, so 0xFFFF becomes row -1 and the band may lie
            // outside the picture.
            p.firstRow = static_cast<int16_t>(first);
            p.rowCount = static_cast<int16_t>(count);
            break;
        default:
            p.firstRow = 0;
            p.rowCount = height;
            break;
    }

    const uint8_t stopChoice = in.byte();
    const uint8_t stopRow = in.byte();
    static const int32_t stops[4] = {0, 2, -100, -7};
    // Bit 0 turns the stop on and bits 1 and 2 pick its value: 3 stops with 2, and 5 stops with
    // -100. With bit 0 clear the defaults of LoadParams stand.
    if (stopChoice & 1) {
        p.stopRow = stopRow;
        p.stopValue = stops[(stopChoice >> 1) & 3];
    }
    // Needs the top five bits set, 8 of the 256 values, so that most inputs get past the name.
    p.nullName = (stopChoice & 0xF8) == 0xF8;
    return p;
}

// rowBytes comes from the reference's result, so the reference has to run before the filter. A
// problem seen by the host ends the run before results are compared.
reference::Observed runLoad(const char* name, const reference::LoadParams& p, uint32_t rowBytes) {
    reference::Observed seen = reference::observeLoad(name, p, rowBytes);
    if (!seen.problem.empty()) fail(seen.problem);
    return seen;
}

// ---- Saves ------------------------------------------------------------------

using reference::sideFits;

SaveObserved runSave(const char* name, const SaveImage& image) {
    SaveObserved seen = reference::observeSave(name, image);
    if (!seen.problem.empty()) fail(seen.problem);
    return seen;
}

// The shape byte holds the depth in bits 0 and 1, run-length in bit 2, the origin in bits 3 and 4
// and the kind of size in bits 5 to 7. So 0xA5 is 16 bits, run-length, origin 4, wide rows.
SaveImage saveImage(Input& in) {
    SaveImage image;
    const uint8_t shape = in.byte();
    static const int32_t depths[4] = {8, 16, 24, 32};
    static const int32_t origins[4] = {4, 1, 0, 2};
    image.bitsPerPixel = depths[shape & 3];
    image.rle = (shape & 4) != 0;
    image.viewOrigin = origins[(shape >> 3) & 3];
    const uint8_t a = in.byte();
    const uint8_t b = in.byte();
    switch (shape >> 5) {
        case 5:  // one or two very wide rows
            // Sizes 0x9C and 0x3F give 0x9C3F + 1 = 40000 pixels. This kind takes one more input
            // byte than the others, for the height.
            image.width = static_cast<int32_t>(std::min<uint32_t>((uint32_t(a) << 8 | b) + 1, 65535));
            image.height = 1 + (in.byte() & 1);
            break;
        case 6:  // nothing to a side
            image.width = (a & 1) ? 0 : 1 + b;
            image.height = (a & 1) ? 1 + (b & 7) : 0;
            break;
        case 7: {  // a side the header cannot hold
            static const int32_t sides[5] = {-1, 65536, 70000, INT32_MIN, INT32_MAX};
            image.width = (a & 1) ? sides[b % 5] : 1 + (b & 15);
            image.height = (a & 1) ? 1 + (b & 3) : sides[b % 5];
            break;
        }
        default:
            image.width = 1 + a;
            image.height = 1 + b % 40;
            break;
    }

    const uint8_t paletteSeed = in.byte();
    image.paletteBlock.resize(reference::watch::kPaletteBlockBytes);
    // The palette is filled at every depth and before the size check, so a refused image carries
    // one too.
    uint32_t state = 0x12345u + paletteSeed * 0x9E3779B9u;
    for (uint8_t& v : image.paletteBlock) {
        state = state * 1103515245u + 12345u;
        v = static_cast<uint8_t>(state >> 16);
    }

    // Has to come before the pixel count, where a negative side would turn into a huge unsigned
    // number. The image goes back without rows.
    if (!sideFits(image.width) || !sideFits(image.height)) return image;

    // The pixel stream, spelled by the rest of the input: a byte with bit 7
    // set starts a run of one pixel value (1 to 1024 pixels, the low two bits
    // and the next byte giving the length), any other a literal stretch.
    const uint32_t pb = static_cast<uint32_t>(image.bitsPerPixel / 8);
    const uint64_t total = uint64_t(image.width) * image.height;
    const Bytes program = in.rest();
    Bytes pixels;
    pixels.reserve(total * pb);
    size_t at = 0;
    // The program starts over when it runs out, so a short input can still fill a large picture.
    // An empty one yields zeros, which read as one-pixel literals, so the loop below still ends.
    auto next = [&]() -> uint8_t {
        if (program.empty()) return 0;
        if (at >= program.size()) at = 0;
        return program[at++];
    };
    while (pixels.size() < total * pb) {
        const uint8_t op = next();
        if (op & 0x80) {
            // Op 0x81 followed by 0x00 gives 1 + 256 = 257 pixels. The length byte comes before
            // the value bytes.
            const uint32_t length = 1u + (((op & 3u) << 8) | next());
            uint8_t value[4];
            for (uint32_t i = 0; i < pb; ++i) value[i] = next();
            // Both kinds of stretch add whole pixels until the total is reached, so inserting pb
            // bytes cannot overshoot it.
            for (uint32_t k = 0; k < length && pixels.size() < total * pb; ++k)
                pixels.insert(pixels.end(), value, value + pb);
        } else {
            const uint32_t length = (op & 0x7Fu) + 1;
            for (uint32_t k = 0; k < length * pb && pixels.size() < total * pb; ++k)
                pixels.push_back(next());
        }
    }
    const uint32_t rowBytes = static_cast<uint32_t>(image.width) * pb;
    image.rows.resize(image.height);
    for (int32_t r = 0; r < image.height; ++r)
        image.rows[r].assign(pixels.begin() + size_t(r) * rowBytes, pixels.begin() + size_t(r + 1) * rowBytes);
    return image;
}

void checkCleanRoundTrip(const char* name, const SaveImage& image, const SaveObserved& saved,
                         uint32_t loadBufferSize) {
    bool exists = false;
    const Bytes file = memoryFile(name, &exists);
    // The demand that no file exists holds only if the caller removed an older file of this name
    // before saving.
    if (!sideFits(image.width) || !sideFits(image.height)) {
        check(saved.result == reference::BAD_FORMAT, "a side the header cannot hold not refused");
        check(saved.rowIndices.empty() && !exists, "a refused save fetched rows or made a file");
        return;
    }
    check(saved.result == reference::OK, "a clean save did not succeed");
    check(exists, "a clean save made no file");
    // Checked before the loop, which indexes rowIndices up to the height.
    check(saved.rowIndices.size() == static_cast<size_t>(image.height), "getRow not asked for every row");
    for (int32_t n = 0; n < image.height; ++n)
        check(saved.rowIndices[n] == sourceRowOf(image, n), "rows fetched out of bottom-first order");
    const Bytes want = reference::savedFile(image);
    if (file != want) {
        // When one file is the start of the other, the position reported is the shorter one's
        // size.
        size_t at = 0;
        while (at < file.size() && at < want.size() && file[at] == want[at]) ++at;
        fail("saved file differs from the reference at byte " + std::to_string(at) + " (sizes " +
             std::to_string(file.size()) + ", " + std::to_string(want.size()) + ")");
    }

    reference::LoadParams p;
    p.bitmapDepth = image.bitsPerPixel;
    p.bitmapWidth = image.width;
    // A plain load through an input buffer of no bytes fails by design.
    p.bufferSize = loadBufferSize == 0 ? 1 : loadBufferSize;
    p.firstRow = 0;
    p.rowCount = image.height;
    const reference::LoadResult expected = reference::load(file, p);
    const Held before = held();
    const reference::Observed got = runLoad(name, p, expected.rowBytes);
    checkReleased(before, "fltLoad of a saved file");
    agree(reference::compareExact(expected, got), "loading a saved file");

    // And independently of the reference: the pixels that went in.
    check(got.result == reference::OK, "a saved file did not load");
    check(got.rows.size() == static_cast<size_t>(image.height), "a saved file lost rows");
    // Loading hands rows over in the order saving asked for them, so the i-th loaded row is
    // compared with the source row of the i-th request.
    for (int32_t i = 0; i < image.height; ++i)
        check(std::equal(image.rows[sourceRowOf(image, i)].begin(), image.rows[sourceRowOf(image, i)].end(),
                         got.rows.row(i)),
              "round trip changed a row");
    if (image.bitsPerPixel == 8) {
        check(got.colorCount == 256 && got.paletteEntries == 256, "round trip lost palette entries");
        for (uint32_t i = 0; i < 256; ++i) {
            // The entries start 8 bytes into the block, four bytes apart, so entry 255 begins at
            // byte 1028. The fourth byte must come back as 0 whatever was saved there.
            const uint8_t* was = &image.paletteBlock[8 + 4 * i];
            const uint8_t* now = &got.palette[4 * i];
            check(now[0] == was[0] && now[1] == was[1] && now[2] == was[2] && now[3] == 0,
                  "round trip changed a palette entry");
        }
    } else {
        check(got.colorCount == 0 && got.paletteEntries == 0, "a true-colour file got a palette");
    }
}

}  // namespace fuzz
