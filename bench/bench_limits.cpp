/*
 * Performs the plain file reads and writes that the filter's speed is compared with, and loads a
 * whole file into memory. Each function opens its own descriptor, closes it before returning, and
 * repeats a read or write that a signal interrupted.
 */
#include "bench/bench_limits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int64_t readWholeFile(const char* path, uint8_t* buffer, uint32_t piece) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int64_t total = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, piece);
        if (got < 0 && errno == EINTR) continue;
        // A read error ends the loop just as the end of the file does; only comparing the count
        // with the file's size tells them apart.
        if (got <= 0) break;
        total += got;
    }
    close(fd);
    return total;
}

int64_t readAndCopyWholeFile(const char* path, uint32_t headerBytes, uint8_t* buffer,
                             uint32_t piece, uint8_t* row, uint32_t rowBytes) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int64_t total = 0;
    uint32_t inRow = 0;  // bytes of the current row already filled
    // The header's piece leaves the pixel data's pieces where a load reads
    // them, at the same offsets within the file's pages.
    while (headerBytes > 0 && headerBytes <= piece) {
        // The loop exists only to repeat an interrupted read. These bytes are not copied into row.
        // A header larger than piece might not fit the buffer, so it is left to the loop below.
        const ssize_t got = read(fd, buffer, headerBytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += got;
        break;
    }
    for (;;) {
        const ssize_t got = read(fd, buffer, piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += got;
        // With rowBytes 300, a piece of 1000 bytes fills three rows and 100 bytes of a fourth;
        // inRow carries the 100 over, and the next piece first supplies the missing 200. Each row
        // overwrites the one before. rowBytes must be above zero, or done would not advance.
        for (uint32_t done = 0; done < static_cast<uint32_t>(got);) {
            uint32_t n = rowBytes - inRow;
            if (n > static_cast<uint32_t>(got) - done) n = static_cast<uint32_t>(got) - done;
            std::memcpy(row + inRow, buffer + done, n);
            done += n;
            inRow = inRow + n == rowBytes ? 0 : inRow + n;
        }
    }
    close(fd);
    return total;
}

bool writeInPieces(const char* path, const uint8_t* data, uint64_t size, uint32_t headerBytes,
                   uint32_t piece) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < size) {
        // Size 150018 with headerBytes 18 and piece 65536 is written as 18, 65536, 65536 and 18928
        // bytes.
        uint64_t n = done == 0 && headerBytes > 0 ? headerBytes : piece;
        if (n > size - done) n = size - done;
        const ssize_t put = write(fd, data + done, static_cast<size_t>(n));
        if (put < 0 && errno == EINTR) continue;
        // A short write counts as a failure and is not continued.
        if (put != static_cast<ssize_t>(n)) ok = false;
        done += n;
    }
    // close can report a write error that was held back until then.
    if (close(fd) != 0) ok = false;
    return ok;
}

bool slurpFile(const char* path, uint8_t** data, uint64_t* size) {
    *data = nullptr;
    *size = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return false;
    }
    const uint64_t bytes = static_cast<uint64_t>(info.st_size);
    // Adding 64 before rounding down gives an empty file a block too, and a multiple of the
    // alignment in every case. On success the caller owns the block and releases it with
    // std::free.
    uint8_t* buffer = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 64) / 64 * 64));
    if (buffer == nullptr) {
        close(fd);
        return false;
    }
    uint64_t done = 0;
    while (done < bytes) {
        const uint64_t want = bytes - done < (1u << 30) ? bytes - done : (1u << 30);
        const ssize_t got = read(fd, buffer + done, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    close(fd);
    if (done != bytes) {
        std::free(buffer);
        return false;
    }
    *data = buffer;
    *size = bytes;
    return true;
}
