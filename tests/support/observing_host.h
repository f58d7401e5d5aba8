#pragma once

// A host that watches the filter: a load whose row callback reads every byte
// of every row it is handed and keeps a copy, and a save whose prepare,
// getRow and finish check the arguments the filter passes them. What breaks
// the host's contract is written to `problem`; the fuzz targets abort on it,
// the tests expect it empty. Header-only, so that both can use it.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "tests/support/reference_model.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "kernel/kernel.h"

namespace reference {

namespace watch {

constexpr uint32_t kUserData = 0x5EEDF00D;
constexpr uint32_t kPass1 = 0xA1A1A1A1;
constexpr uint32_t kPass2 = 0xB2B2B2B2;
constexpr uint32_t kPaletteBlockBytes = 1032;

struct LoadCapture {
    Observed* seen;
    const void* bitmap;
    uint32_t rowBytes;
    int32_t stopRow;
    int32_t stopValue;
};

inline void note(std::string& problem, const char* what) {
    if (problem.empty()) problem = what;
}

inline int32_t TGA_CALL takeRow(uint32_t context, void* bitmap, const uint8_t* row, uint32_t flags,
                                int32_t rowIndex, int32_t rowsInBuffer, uint32_t userData) {
    auto* c = reinterpret_cast<LoadCapture*>(static_cast<uintptr_t>(context));
    if (bitmap != c->bitmap) note(c->seen->problem, "row callback given another bitmap");
    if (rowsInBuffer != 1) note(c->seen->problem, "row callback told of more than one row");
    if (userData != kUserData) note(c->seen->problem, "row callback's user data changed");
    if (c->seen->rows.size() >= 65535) note(c->seen->problem, "more rows than a header can declare");
    if (row == nullptr && c->rowBytes > 0) {
        note(c->seen->problem, "row callback given no row");
        return 0;
    }
    // Every byte is read here and compared with the reference later, which
    // is where memcheck reports a byte that was never written.
    c->seen->rows.push(row);
    c->seen->flags.push_back(flags);
    c->seen->indices.push_back(rowIndex);
    return rowIndex == c->stopRow ? c->stopValue : 1;
}

}  // namespace watch

// fltLoad of a memory file with the request and a fresh kernel bitmap made
// from `p`; rowBytes of every row are read.
inline Observed observeLoad(const char* name, const LoadParams& p, uint32_t rowBytes) {
    Observed seen;
    seen.rows.rowBytes = rowBytes;
    uint8_t* bitmap = kernelCreateBitmap(p.bitmapWidth, 0, p.bitmapDepth);
    watch::LoadCapture capture{&seen, bitmap, rowBytes, p.stopValue != 1 ? p.stopRow : -1, p.stopValue};
    uint8_t request[LoadRequest::size];
    kernelInitLoadRequest(request, p.nullName ? nullptr : name, bitmap, watch::takeRow, watch::kUserData,
                          p.bufferSize, p.firstRow, p.rowCount,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&capture)));
    uint8_t copy[LoadRequest::size];
    std::memcpy(copy, request, sizeof copy);

    seen.result = fltLoad(request);

    if (std::memcmp(copy, request, sizeof copy) != 0) watch::note(seen.problem, "the load wrote into its request");
    seen.viewOrigin = getSigned32le(bitmap + BitmapDescriptor::viewOrigin);
    seen.colorOrder = getSigned32le(bitmap + BitmapDescriptor::colorOrder);
    seen.colorCount = get32le(bitmap + BitmapDescriptor::colorCount);
    seen.paletteEntries = kernelBitmapPaletteEntries(bitmap);
    const uint8_t* palette = kernelBitmapPalette(bitmap);
    seen.palette.assign(palette, palette + 1024);
    if (getSigned32le(bitmap + BitmapDescriptor::width) != p.bitmapWidth ||
        getSigned32le(bitmap + BitmapDescriptor::bitsPerPixel) != p.bitmapDepth)
        watch::note(seen.problem, "the load changed the bitmap's width or depth");
    kernelDestroyBitmap(bitmap);
    return seen;
}

// ---- Saves ----------------------------------------------------------------

struct SaveImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 24;
    bool rle = false;
    int32_t viewOrigin = 4;
    std::vector<Bytes> rows;  // getRow's row i, width x bytes per pixel each
    Bytes paletteBlock = Bytes(watch::kPaletteBlockBytes, 0);  // entries from byte 8 on
};

struct SaveObserved {
    int32_t result = 0;
    int32_t prepareCalls = 0;
    int32_t finishCalls = 0;
    std::vector<int32_t> rowIndices;
    std::string problem;
};

inline bool sideFits(int32_t side) { return side >= 0 && side <= 65535; }

// A row order that puts file row i (bottom first) at getRow's index.
inline int32_t sourceRowOf(const SaveImage& image, int32_t fileRow) {
    return image.viewOrigin == 4 ? fileRow : image.height - 1 - fileRow;
}

inline Bytes savedFile(const SaveImage& image) {
    return savedFile(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                     image.bitsPerPixel, image.rle, image.viewOrigin, image.rows, image.paletteBlock.data());
}

namespace watch {

struct SaveSession {
    const SaveImage* image;
    SaveObserved* seen;
    void* bitmap;
    uint32_t rowBytes;
    uint8_t* converted = nullptr;
    uint8_t* rowBuffer = nullptr;
    uint8_t* palette = nullptr;
};

// The save operations carry no context of their own.
inline SaveSession* session = nullptr;

inline int32_t TGA_CALL prepareSave(void* bitmap, void** convertedSlot, int32_t bitsPerPixel,
                                    uint32_t* flagWord, void** rowBufferSlot, int32_t one,
                                    uint32_t passThrough1, uint32_t passThrough2, void** paletteSlot) {
    SaveSession& s = *session;
    std::string& problem = s.seen->problem;
    ++s.seen->prepareCalls;
    if (bitmap != s.bitmap) note(problem, "prepare given another bitmap");
    if (*convertedSlot != nullptr || *rowBufferSlot != nullptr || *paletteSlot != nullptr)
        note(problem, "prepare's slots not cleared");
    if (bitsPerPixel != s.image->bitsPerPixel || one != 1) note(problem, "prepare's depth or constant");
    if (passThrough1 != kPass1 || passThrough2 != kPass2) note(problem, "prepare's pass-through values");
    if (((*flagWord & SAVE_FLAG_TRUE_COLOR) != 0) != (bitsPerPixel > 8)) note(problem, "prepare's flag word");
    s.converted = new uint8_t[KernelBitmap::size]();
    put32le(s.converted + BitmapDescriptor::width, static_cast<uint32_t>(s.image->width));
    put32le(s.converted + BitmapDescriptor::height, static_cast<uint32_t>(s.image->height));
    put32le(s.converted + BitmapDescriptor::bitsPerPixel, static_cast<uint32_t>(bitsPerPixel));
    // Exactly a row and exactly a palette block, so that a read past either is caught.
    s.rowBuffer = new uint8_t[s.rowBytes];
    s.palette = new uint8_t[kPaletteBlockBytes];
    std::memcpy(s.palette, s.image->paletteBlock.data(), kPaletteBlockBytes);
    *convertedSlot = s.converted;
    *rowBufferSlot = s.rowBuffer;
    *paletteSlot = s.palette;
    return 1;
}

inline int32_t TGA_CALL getSaveRow(void* bitmap, void* converted, void* rowBuffer, int32_t rowIndex,
                                   int32_t one, uint32_t flagWord, uint32_t passThrough1,
                                   uint32_t passThrough2, void* paletteBlock) {
    SaveSession& s = *session;
    std::string& problem = s.seen->problem;
    if (bitmap != s.bitmap || converted != s.converted || rowBuffer != s.rowBuffer || paletteBlock != s.palette)
        note(problem, "getRow given other records than prepare handed out");
    if (one != 1 || passThrough1 != kPass1 || passThrough2 != kPass2) note(problem, "getRow's arguments");
    if (((flagWord & SAVE_FLAG_TRUE_COLOR) != 0) != (s.image->bitsPerPixel > 8)) note(problem, "getRow's flag word");
    if (rowIndex < 0 || rowIndex >= s.image->height) {
        note(problem, "getRow asked for a row outside the bitmap");
        return 0;
    }
    s.seen->rowIndices.push_back(rowIndex);
    if (s.rowBytes > 0) std::memcpy(s.rowBuffer, s.image->rows[rowIndex].data(), s.rowBytes);
    return 1;
}

inline int32_t TGA_CALL finishSave(void* bitmap, void** convertedSlot, uint32_t* flagWord,
                                   void** rowBufferSlot, void** paletteSlot) {
    SaveSession& s = *session;
    (void)flagWord;
    ++s.seen->finishCalls;
    if (bitmap != s.bitmap) note(s.seen->problem, "finish given another bitmap");
    if (*convertedSlot != s.converted || *rowBufferSlot != s.rowBuffer || *paletteSlot != s.palette)
        note(s.seen->problem, "finish's slots do not hold what prepare handed out");
    delete[] s.converted;
    delete[] s.rowBuffer;
    delete[] s.palette;
    s.converted = s.rowBuffer = s.palette = nullptr;
    return 1;
}

}  // namespace watch

// fltSave through a host whose prepare hands out a converted bitmap of the
// image's size at the requested depth, a row buffer of exactly one row and a
// palette block of exactly 1032 bytes.
inline SaveObserved observeSave(const char* name, const SaveImage& image) {
    SaveObserved seen;
    uint8_t* bitmap = kernelCreateBitmap(image.width, image.height, image.bitsPerPixel);
    put32le(bitmap + BitmapDescriptor::viewOrigin, static_cast<uint32_t>(image.viewOrigin));
    // A side the header cannot hold is refused before any row is fetched.
    const uint32_t width = sideFits(image.width) && sideFits(image.height) ? image.width : 0;
    watch::SaveSession s{&image, &seen, bitmap, width * static_cast<uint32_t>(image.bitsPerPixel / 8)};
    watch::session = &s;

    uint8_t request[SaveRequest::size];
    kernelInitSaveRequest(request, name, bitmap, image.bitsPerPixel, image.rle ? TGA_RLE : TGA_PLAIN, 0,
                          watch::kPass1, watch::kPass2, watch::prepareSave, watch::finishSave,
                          watch::getSaveRow);
    seen.result = fltSave(request);
    watch::session = nullptr;

    if (seen.prepareCalls != 1) watch::note(seen.problem, "prepare not called exactly once");
    if (seen.finishCalls != 1) watch::note(seen.problem, "finish not called exactly once");
    if (get32le(request + SaveRequest::flags) != (image.bitsPerPixel > 8 ? SAVE_FLAG_TRUE_COLOR : 0))
        watch::note(seen.problem, "the request's flags not the flag word prepare saw");
    kernelDestroyBitmap(bitmap);
    return seen;
}

}  // namespace reference
