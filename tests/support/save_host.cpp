/*
 * Plays the host's side of a save against fltSave. The free functions at the top are the
 * operations put into the save request; each forwards to the active SaveHost, which records its
 * arguments and answers from the test's rows and knobs. A test constructs a host, fills rows, runs
 * a save, then reads the records. Converted bitmap, row buffer and palette block belong to the
 * host, so handing them out passes no ownership. Each event also stores the trace length at that
 * moment, which lets timeline merge the two logs afterwards.
 */
#include "tests/support/save_host.h"

#include <algorithm>
#include <cstring>

#include "filter/exports.h"
#include "host/bytes.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Set by the constructor and by saveRequest, and cleared when the host it names is destroyed. The
// three operations below use it without a null check, so a SaveHost must be alive whenever one of
// them is called.
SaveHost* activeHost = nullptr;

int32_t TGA_CALL hostPrepare(void* bitmap, void** convertedSlot, int32_t bitsPerPixel,
                             uint32_t* flagWord, void** rowBufferSlot, int32_t one,
                             uint32_t passThrough1, uint32_t passThrough2, void** paletteSlot) {
    return activeHost->onPrepare(bitmap, convertedSlot, bitsPerPixel, flagWord, rowBufferSlot, one,
                                 passThrough1, passThrough2, paletteSlot);
}

int32_t TGA_CALL hostGetRow(void* bitmap, void* converted, void* rowBuffer, int32_t rowIndex,
                            int32_t one, uint32_t flagWord, uint32_t passThrough1,
                            uint32_t passThrough2, void* paletteBlock) {
    return activeHost->onGetRow(bitmap, converted, rowBuffer, rowIndex, one, flagWord,
                                passThrough1, passThrough2, paletteBlock);
}

int32_t TGA_CALL hostFinish(void* bitmap, void** convertedSlot, uint32_t* flagWord,
                            void** rowBufferSlot, void** paletteSlot) {
    return activeHost->onFinish(bitmap, convertedSlot, flagWord, rowBufferSlot, paletteSlot);
}

// Returned by getRow for an index outside the image, so that such a call
// cannot pass for a good one.
constexpr int32_t kRowOutsideImage = -77;

}  // namespace

// Spaces are skipped only between pairs. A lone last digit counts as a whole byte, so "0A F" gives
// 0A 0F, and std::stoul throws on text that does not start with a hexadecimal digit.
Bytes hexToBytes(const std::string& text) {
    Bytes out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

SaveHost::SaveHost(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t viewOrigin) {
    bitmap_ = kernelCreateBitmap(width, height, bitsPerPixel);
    put32le(bitmap_ + BitmapDescriptor::viewOrigin, static_cast<uint32_t>(viewOrigin));
    paletteBlock = patternBytes(PALETTE_BLOCK_ENTRIES + 256 * 4, 0x9A1E77E5u);
    activeHost = this;
}

SaveHost::~SaveHost() {
    kernelDestroyBitmap(bitmap_);
    // A newer host may have taken over already; destroying an older one must not switch that one
    // off.
    if (activeHost == this) activeHost = nullptr;
}

// Takes the number of rows from the bitmap's height, with a negative height giving none. One
// generator state runs on through all rows, so the same arguments always give the same image.
// pixelBytes must not be zero.
void SaveHost::fillRows(uint32_t rowBytes, uint32_t pixelBytes, uint32_t seed) {
    const int32_t height = getSigned32le(bitmap_ + BitmapDescriptor::height);
    rows.assign(static_cast<size_t>(std::max(height, 0)), Bytes{});
    uint32_t x = seed * 2246822519u + 374761393u;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (Bytes& row : rows) {
        row.resize(rowBytes);
        // Only whole pixels are written here. With rowBytes 10 and pixelBytes 3 this fills bytes 0
        // to 8, and the loop after it fills byte 9.
        for (uint32_t at = 0; at + pixelBytes <= rowBytes; at += pixelBytes) {
            // About one pixel in three repeats its left neighbour.
            if (at >= pixelBytes && next() % 3 == 0) {
                std::memcpy(&row[at], &row[at - pixelBytes], pixelBytes);
            } else {
                for (uint32_t b = 0; b < pixelBytes; ++b) row[at + b] = static_cast<uint8_t>(next() >> 24);
            }
        }
        for (uint32_t at = rowBytes - rowBytes % pixelBytes; at < rowBytes; ++at)
            row[at] = static_cast<uint8_t>(next() >> 24);
    }
}

void SaveHost::initRequest(const char* fileName, int32_t bitsPerPixel, uint32_t format,
                           uint32_t flags, uint32_t passThrough1, uint32_t passThrough2) {
    // The operations go in as prepare, finish, getRow, which is not the order in which a save
    // would use them.
    kernelInitSaveRequest(request_, fileName, bitmap_, bitsPerPixel, format, flags, passThrough1,
                          passThrough2, hostPrepare, hostFinish, hostGetRow);
}

int32_t SaveHost::save(const char* fileName, int32_t bitsPerPixel, uint32_t format,
                       uint32_t flags) {
    initRequest(fileName, bitsPerPixel, format, flags);
    return saveRequest();
}

int32_t SaveHost::saveRequest() {
    // With several hosts alive, the one whose save runs must answer, even if another was
    // constructed later.
    activeHost = this;
    prepareCalls.clear();
    getRowCalls.clear();
    finishCalls.clear();
    // Events hold positions in the trace, so they are cleared together with it; old positions
    // would mean nothing in a new trace.
    events_.clear();
    kernelClearTrace();
    kernelSetTracing(true);
    const int32_t result = fltSave(request_);
    kernelSetTracing(false);
    return result;
}

int32_t SaveHost::onPrepare(void* bitmap, void** convertedSlot, int32_t bitsPerPixel,
                            uint32_t* flagWord, void** rowBufferSlot, int32_t one,
                            uint32_t passThrough1, uint32_t passThrough2, void** paletteSlot) {
    events_.push_back({kernelTraceSize(), "prepare"});
    // Recorded before anything is written, so the flag word and the null test on the slots show
    // what the caller passed in.
    prepareCalls.push_back(PrepareCall{bitmap, convertedSlot, bitsPerPixel, flagWord, *flagWord,
                                       rowBufferSlot, one, passThrough1, passThrough2, paletteSlot,
                                       *convertedSlot == nullptr && *rowBufferSlot == nullptr &&
                                           *paletteSlot == nullptr});

    const int32_t width = convertedWidth.value_or(getSigned32le(bitmap_ + BitmapDescriptor::width));
    const int32_t height =
        convertedHeight.value_or(getSigned32le(bitmap_ + BitmapDescriptor::height));
    const int32_t depth = convertedBitsPerPixel.value_or(bitsPerPixel);
    // Replaces the bitmap and row buffer of an earlier prepare, so pointers handed out then must
    // not be used any more. Fields not set below stay zero.
    converted_.assign(KernelBitmap::size, 0);
    put32le(&converted_[BitmapDescriptor::width], static_cast<uint32_t>(width));
    put32le(&converted_[BitmapDescriptor::height], static_cast<uint32_t>(height));
    put32le(&converted_[BitmapDescriptor::bitsPerPixel], static_cast<uint32_t>(depth));
    // Exactly one row, so that a read past its end is caught. Sizes that no
    // save may go on with get a token buffer.
    const uint64_t rowBytes = width > 0 && depth > 0
                                  ? static_cast<uint64_t>(depth) * static_cast<uint64_t>(width) / 8u
                                  : 0u;
    // Four bytes for each of 65535 pixels, 262140 in all. A width of 5 at depth 24 gives a 15-byte
    // buffer; zero or negative sizes, and rows above this limit, give one byte.
    constexpr uint64_t largestRow = 65535u * 4u;
    rowBuffer_.assign(rowBytes == 0 || rowBytes > largestRow ? 1u : static_cast<size_t>(rowBytes), 0);

    // Kept so that a test can compare them with the pointers that getRow and finish receive later.
    handedConverted_ = converted_.data();
    handedRowBuffer_ = rowBuffer_.data();
    handedPalette_ = handOutPalette ? paletteBlock.data() : nullptr;
    *convertedSlot = handedConverted_;
    *rowBufferSlot = handedRowBuffer_;
    *paletteSlot = handedPalette_;
    if (prepareSetsFlagWord) *flagWord = *prepareSetsFlagWord;
    // A failing result is returned with the slots already filled, so a test can see what the
    // caller does with them.
    return prepareResult;
}

int32_t SaveHost::onGetRow(void* bitmap, void* converted, void* rowBuffer, int32_t rowIndex,
                           int32_t one, uint32_t flagWord, uint32_t passThrough1,
                           uint32_t passThrough2, void* paletteBlockArg) {
    events_.push_back({kernelTraceSize(), "getRow(" + std::to_string(rowIndex) + ")"});
    // Taken before the call is recorded, so the first call is 0 and the default failGetRowCall of
    // -1 matches none.
    const int32_t call = static_cast<int32_t>(getRowCalls.size());
    getRowCalls.push_back(GetRowCall{bitmap, converted, rowBuffer, rowIndex, one, flagWord,
                                     passThrough1, passThrough2, paletteBlockArg});
    if (call == failGetRowCall) return getRowFailValue;
    if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= rows.size()) return kRowOutsideImage;
    const Bytes& row = rows[static_cast<size_t>(rowIndex)];
    // The row goes to the host's own buffer; the pointer passed in is only recorded. The smaller
    // size bounds the copy, and a row shorter than the buffer leaves the bytes behind it as they
    // were.
    std::memcpy(rowBuffer_.data(), row.data(), std::min(row.size(), rowBuffer_.size()));
    return 1;
}

int32_t SaveHost::onFinish(void* bitmap, void** convertedSlot, uint32_t* flagWord,
                           void** rowBufferSlot, void** paletteSlot) {
    events_.push_back({kernelTraceSize(), "finish"});
    // Copies what the slots hold as well as their addresses, since the slots may be gone once the
    // save returns.
    finishCalls.push_back(FinishCall{bitmap, convertedSlot, flagWord, *flagWord, rowBufferSlot,
                                     paletteSlot, *convertedSlot, *rowBufferSlot, *paletteSlot});
    if (finishSetsFlagWord) *flagWord = *finishSetsFlagWord;
    return 1;
}

std::vector<int32_t> SaveHost::rowIndices() const {
    std::vector<int32_t> out;
    for (const GetRowCall& c : getRowCalls) out.push_back(c.rowIndex);
    return out;
}

std::vector<std::string> SaveHost::timeline(const std::vector<std::string>& prefixes) const {
    const std::vector<std::string> trace = traceText();
    std::vector<std::string> all;
    size_t e = 0;
    // An event stored with trace size 2 comes after entries 0 and 1 and before entry 2. The loop
    // runs one step past the last entry to place events that came after it.
    for (size_t i = 0; i <= trace.size(); ++i) {
        while (e < events_.size() && events_[e].traceSize <= i) all.push_back(events_[e++].text);
        if (i < trace.size()) all.push_back(trace[i]);
    }
    while (e < events_.size()) all.push_back(events_[e++].text);
    if (prefixes.empty()) return all;
    std::vector<std::string> kept;
    for (const std::string& s : all) {
        for (const std::string& p : prefixes) {
            if (s.compare(0, p.size(), p) == 0) {
                kept.push_back(s);
                // An entry that matches several prefixes is still kept once.
                break;
            }
        }
    }
    return kept;
}

Bytes SaveHost::memoryFile(const char* name, bool* exists) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const bool found = kernelGetMemoryFile(name, &data, &size);
    // A missing file and an empty one both return no bytes; only this flag tells them apart.
    if (exists) *exists = found;
    if (!found) return {};
    return Bytes(data, data + size);
}
