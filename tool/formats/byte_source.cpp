/*
 * Reads an input of known size from a descriptor or from memory through one position_, which read
 * advances and readAt sets first; a failed read stops all later ones.
 */
#include "tool/formats/byte_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "tool/os/file_io.h"

ByteSource::ByteSource(int fd) : fd_(fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        failed_ = true;
        return;
    }
    size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

ByteSource::ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

size_t ByteSource::read(void* out, size_t n) {
    if (position_ >= size_ || failed_) return 0;
    if (n > size_ - position_) n = static_cast<size_t>(size_ - position_);
    if (data_ != nullptr || fd_ < 0) {
        if (n > 0) std::memcpy(out, data_ + position_, n);
        position_ += n;
        return n;
    }
    // At the source's own position, whatever the descriptor's.
    const int64_t got = platform::readAt(fd_, out, n, position_);
    // A count of 0 leaves failed_ false, so only the short result tells the caller.
    failed_ = got < 0;
    const size_t done = got > 0 ? static_cast<size_t>(got) : 0;
    position_ += done;
    return done;
}

bool ByteSource::readAt(uint64_t offset, void* out, size_t n) {
    // Compares n with what is left, since offset + n could wrap.
    if (offset > size_ || n > size_ - offset || failed_) return false;
    position_ = offset;
    return read(out, n) == n;
}
