#pragma once

// A block of many megabytes written once from start to end: where the
// system offers huge pages it asks for them, so that filling the block
// costs a page fault every 2 MiB rather than every 4 KiB. Its bytes start
// undefined.

#include <cstddef>
#include <cstdint>
#include <thread>

class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // Replaces the block by one of bytes. Throws std::bad_alloc.
    void allocate(size_t bytes);
    uint8_t* data() const { return data_; }
    // Has another thread fault the block's pages in, from its start, while
    // the caller fills it from its end: a fresh page's first touch, which
    // the system clears, then costs the caller nothing. Does nothing where
    // the system cannot.
    void prefaultFromStart();

private:
    void joinPrefault();

    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
    std::thread prefault_;
};
