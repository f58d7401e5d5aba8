#include "tool/os/file_io.h"

#include <algorithm>
#include <cerrno>

#include "common/windows_paths.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// A piece at a time: a 32-bit system moves at most 2 GiB in one call.
constexpr size_t kPieceBytes = size_t(1) << 30;

// One call's piece of a transfer, at offset or, where it is negative, at
// the file's position: what the system moved, or -1.
int64_t movePiece(int fd, uint8_t* bytes, size_t size, int64_t offset, bool writing) {
#if defined(_WIN32)
    // A transfer at an offset has sought there first.
    (void)offset;
    return writing ? _write(fd, bytes, static_cast<unsigned>(size))
                   : _read(fd, bytes, static_cast<unsigned>(size));
#else
    if (offset < 0) return writing ? write(fd, bytes, size) : read(fd, bytes, size);
    return writing ? pwrite64(fd, bytes, size, static_cast<off64_t>(offset))
                   : pread64(fd, bytes, size, static_cast<off64_t>(offset));
#endif
}

// Moves size bytes at offset (the file's position where it is negative):
// the count moved, fewer where a read meets the file's end, or -1 with
// errno set.
int64_t moveAll(int fd, uint8_t* bytes, size_t size, int64_t offset, bool writing) {
#if defined(_WIN32)
    // The system has no transfer at an offset: seek there, and back after.
    const __int64 kept = offset < 0 ? -1 : _lseeki64(fd, 0, SEEK_CUR);
    if (offset >= 0 && _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    struct PutBack {
        int fd;
        __int64 at;
        ~PutBack() {
            if (at >= 0) _lseeki64(fd, at, SEEK_SET);
        }
    } putBack{fd, kept};
#endif
    size_t done = 0;
    while (done < size) {
        const int64_t moved = movePiece(fd, bytes + done, std::min(size - done, kPieceBytes),
                                        offset < 0 ? -1 : offset + int64_t(done), writing);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) return -1;
        if (moved == 0) {
            if (!writing) break;
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(moved);
    }
    return static_cast<int64_t>(done);
}

uint8_t* bytesOf(const void* bytes) {
    // Written from, never into.
    return static_cast<uint8_t*>(const_cast<void*>(bytes));
}

}  // namespace

int openToRead(const std::string& path) {
#if defined(_WIN32)
    return _wopen(winpath::systemPath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

int64_t readFully(int fd, void* out, size_t size) {
    return moveAll(fd, static_cast<uint8_t*>(out), size, -1, false);
}

bool writeFully(int fd, const void* bytes, size_t size) {
    return moveAll(fd, bytesOf(bytes), size, -1, true) == int64_t(size);
}

int64_t readAt(int fd, void* out, size_t size, uint64_t offset) {
    return moveAll(fd, static_cast<uint8_t*>(out), size, int64_t(offset), false);
}

bool writeAt(int fd, const void* bytes, size_t size, uint64_t offset) {
    return moveAll(fd, bytesOf(bytes), size, int64_t(offset), true) == int64_t(size);
}

bool placeableWrites(int fd, uint64_t* base) {
#if defined(_WIN32)
    (void)fd;
    (void)base;
    return false;
#else
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return false;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    *base = static_cast<uint64_t>(at);
    return true;
#endif
}

}  // namespace platform
