#pragma once

// Whole reads and writes of file descriptors, the one place that knows how
// each system moves bytes: an interrupted call goes on, a large transfer
// goes in pieces a 32-bit system takes, and an offset reaches past 2 GiB.

#include <cstddef>
#include <cstdint>

#include <string>

namespace platform {

// Opens path to read, not following it to a terminal; -1 with errno set.
int openToRead(const std::string& path);

// Reads size bytes into out, or fewer where the file ends first: the count
// read, or -1 with errno set.
int64_t readFully(int fd, void* out, size_t size);
// Writes all size bytes, or returns false with errno set (ENOSPC where the
// system takes none).
bool writeFully(int fd, const void* bytes, size_t size);
// The same at a 64-bit offset, leaving the file's position where it was.
int64_t readAt(int fd, void* out, size_t size, uint64_t offset);
bool writeAt(int fd, const void* bytes, size_t size, uint64_t offset);

// Whether writes to fd may be placed at offsets: a regular file not opened
// to append, whose current offset (*base) the places count from. False for
// a pipe or terminal, which take bytes only in order, and where the system
// places none.
bool placeableWrites(int fd, uint64_t* base);

}  // namespace platform
