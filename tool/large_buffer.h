#pragma once

// A block of many megabytes written once from start to end: where the
// system offers huge pages it asks for them, so that filling the block
// costs a page fault every 2 MiB rather than every 4 KiB. Its bytes start
// undefined.

#include <cstddef>
#include <cstdint>

class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // Replaces the block by one of bytes. Throws std::bad_alloc.
    void allocate(size_t bytes);
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
};
