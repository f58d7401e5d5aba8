/*
 * Owns one heap block, aligned to 2 MiB on Linux when it is at least that large.
 */
#include "tool/large_buffer.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

LargeBuffer::~LargeBuffer() {
    std::free(data_);
}

void LargeBuffer::allocate(size_t bytes) {
    std::free(data_);
    // Cleared first: if the new request throws, the destructor must not free the old block again.
    data_ = nullptr;
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    if (bytes >= kHugePage) {
        // Rounded up to a multiple of the alignment, as aligned_alloc expects: 3 MiB becomes 4
        // MiB.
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
