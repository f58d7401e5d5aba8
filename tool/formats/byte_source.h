#pragma once

// The bytes of an input file for the readers: a regular file by descriptor
// or a block in memory, whose exact size is known before anything is read,
// so that a reader can hold a header's word against it.

#include <cstddef>
#include <cstdint>

class ByteSource {
public:
    // fd stays open and owned by the caller; its size is taken now.
    explicit ByteSource(int fd);
    ByteSource(const uint8_t* data, size_t size);

    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }

    // Up to n bytes from the position on; fewer only at the end or on a
    // read error (failed() then tells which).
    size_t read(void* out, size_t n);
    // Exactly n bytes at offset, leaving the position after them.
    bool readAt(uint64_t offset, void* out, size_t n);
    bool failed() const { return failed_; }

private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    bool failed_ = false;
};
