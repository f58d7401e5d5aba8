#include "tool/formats/byte_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#define TGA_LSEEK _lseeki64
#define TGA_READ(fd, p, n) _read(fd, p, static_cast<unsigned>(n))
#else
#include <unistd.h>
#define TGA_LSEEK lseek
#define TGA_READ(fd, p, n) ::read(fd, p, n)
#endif

ByteSource::ByteSource(int fd) : fd_(fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || TGA_LSEEK(fd, 0, SEEK_SET) < 0) {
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
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(out);
    while (done < n) {
        const auto got = TGA_READ(fd_, p + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failed_ = got < 0;
            break;
        }
        done += static_cast<size_t>(got);
    }
    position_ += done;
    return done;
}

bool ByteSource::readAt(uint64_t offset, void* out, size_t n) {
    if (offset > size_ || n > size_ - offset || failed_) return false;
    if (data_ == nullptr && fd_ >= 0 && offset != position_) {
        if (TGA_LSEEK(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            failed_ = true;
            return false;
        }
    }
    position_ = offset;
    return read(out, n) == n;
}
