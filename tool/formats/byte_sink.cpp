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
    while (n > 0) {
        const auto put = TGA_WRITE(fd_, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            why_ = put < 0 ? std::strerror(errno) : "nothing could be written";
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}
