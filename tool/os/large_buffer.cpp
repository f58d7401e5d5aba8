#include "tool/os/large_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

LargeBuffer::~LargeBuffer() {
    joinPrefault();
    std::free(data_);
}

void LargeBuffer::joinPrefault() {
    if (prefault_.joinable()) prefault_.join();
}

void LargeBuffer::prefaultFromStart() {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    joinPrefault();
    if (data_ == nullptr || bytes_ < kHugePage) return;
    uint8_t* const data = data_;
    const size_t bytes = bytes_;
    try {
        prefault_ = std::thread([data, bytes] {
            // A huge page at a time; a system without the advice refuses
            // the first, and the caller's own touches fault the pages in.
            for (size_t at = 0; at < bytes; at += kHugePage)
                if (madvise(data + at, std::min(kHugePage, bytes - at), MADV_POPULATE_WRITE) != 0)
                    return;
        });
    } catch (const std::system_error&) {
        // No thread to spare: the pages fault in as they are written.
    }
#endif
}

void LargeBuffer::allocate(size_t bytes) {
    joinPrefault();
    std::free(data_);
    data_ = nullptr;
    if (bytes == 0) bytes = 1;
    bytes_ = bytes;
#if defined(__linux__)
    if (bytes >= kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        data_ = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, rounded));
        if (data_ == nullptr) throw std::bad_alloc();
        // Advice only: without huge pages the block works all the same.
        madvise(data_, rounded, MADV_HUGEPAGE);
        return;
    }
#endif
    data_ = static_cast<uint8_t*>(std::malloc(bytes));
    if (data_ == nullptr) throw std::bad_alloc();
}
