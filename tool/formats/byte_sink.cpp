#include "tool/formats/byte_sink.h"

#include <cerrno>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <io.h>
#define TGA_WRITE(fd, p, n) _write(fd, p, static_cast<unsigned>(n))
#else
#include <unistd.h>
#define TGA_WRITE(fd, p, n) ::write(fd, p, n)
#endif

bool ByteSink::write(const void* data, size_t n) {
    if (failed()) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    if (memory_ != nullptr) {
        try {
            memory_->insert(memory_->end(), p, p + n);
        } catch (const std::bad_alloc&) {
            why_ = "not enough memory";
            return false;
        }
        return true;
    }
    if (held_.size() + n <= kBlock) {
        try {
            held_.reserve(kBlock);
        } catch (const std::bad_alloc&) {
            return flush() && put(p, n);
        }
        held_.insert(held_.end(), p, p + n);
        return true;
    }
    return flush() && (n >= kBlock ? put(p, n) : write(p, n));
}

bool ByteSink::flush() {
    if (failed()) return false;
    const bool ok = put(held_.data(), held_.size());
    held_.clear();
    return ok;
}

bool ByteSink::put(const uint8_t* p, size_t n) {
    while (n > 0) {
        const auto done = TGA_WRITE(fd_, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            why_ = done < 0 ? std::strerror(errno) : "nothing could be written";
            return false;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}
