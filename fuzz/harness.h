#pragma once

// What the fuzz targets share: reading parameters out of the fuzz input, a
// host for loads and saves over the kernel stand-in's in-memory files, and
// the invariants. A broken invariant prints what broke and aborts, which is
// what libFuzzer and the replay driver both treat as a crash.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/reference_model.h"
#include "tests/support/observing_host.h"
#include "kernel/kernel.h"

namespace fuzz {

using reference::Bytes;

[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}
// An empty description means agreement.
inline void agree(const std::string& difference, const char* where) {
    if (!difference.empty()) fail(std::string(where) + ": " + difference);
}

// Bytes taken from the front of the input; past its end everything reads 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }
    Bytes rest() {
        Bytes out(data_ + (at_ < size_ ? at_ : size_), data_ + size_);
        at_ = size_;
        return out;
    }
    size_t left() const { return at_ < size_ ? size_ - at_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// What the kernel holds for the filter; the same before and after each call.
struct Held {
    int32_t allocations;
    int32_t handles;
};
Held held();
void checkReleased(const Held& before, const char* call);

// ---- Loads ----------------------------------------------------------------

// The 14 bytes in front of the file in the load inputs: the bitmap's depth
// and width, bufferSize, the band and the callback's stop, each chosen from
// values that matter (limits, signs, overflow) or taken as given.
reference::LoadParams loadParams(Input& in, const Bytes& file);
constexpr size_t kLoadParamBytes = 14;

// fltLoad of a memory file. The row callback reads every byte of every row it
// is handed (rowBytes of each) and keeps a copy for the comparison with the
// reference, so that bytes out of range or never written show up under the
// sanitizers and valgrind.
reference::Observed runLoad(const char* name, const reference::LoadParams& p, uint32_t rowBytes);

// ---- Saves ----------------------------------------------------------------

using reference::SaveImage;
using reference::SaveObserved;
using reference::sourceRowOf;

// fltSave through the watching host of tests/support/observing_host.h.
SaveObserved runSave(const char* name, const SaveImage& image);

// A save image read from the input: depth, storage, row order, size and the
// pixels (run and literal stretches spelled by the input), palette included.
SaveImage saveImage(Input& in);

// The save's result and rows, the file against the reference bytes, then the
// file loaded back with a clean host: the same pixels and palette.
void checkCleanRoundTrip(const char* name, const SaveImage& image, const SaveObserved& saved,
                         uint32_t loadBufferSize);

// Bytes of a memory file; empty when there is none.
Bytes memoryFile(const char* name, bool* exists = nullptr);

}  // namespace fuzz
