#include "tool/os/spill_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tool/formats/checked_size.h"
#include "tool/os/output_file.h"

namespace {

// Whole transfers at a 64-bit offset; a spill file outgrows 2 GiB, and a
// 32-bit off_t, easily.
bool transfer(int fd, uint8_t* bytes, size_t size, uint64_t offset, bool writing) {
    while (size > 0) {
        const size_t piece = size < (size_t(1) << 30) ? size : size_t(1) << 30;
#if defined(_WIN32)
        if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
        const int done = writing ? _write(fd, bytes, static_cast<unsigned>(piece))
                                 : _read(fd, bytes, static_cast<unsigned>(piece));
#else
        const ssize_t done = writing ? pwrite64(fd, bytes, piece, static_cast<off64_t>(offset))
                                     : pread64(fd, bytes, piece, static_cast<off64_t>(offset));
        if (done < 0 && errno == EINTR) continue;
#endif
        if (done <= 0) {
            if (done == 0) errno = writing ? ENOSPC : EIO;
            return false;
        }
        bytes += done;
        size -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

}  // namespace

bool SpillFile::create(const std::string& folder, size_t rowBytes, std::string* error) {
    rowBytes_ = rowBytes;
    if (file_.create(folder, "rows", error)) return true;
    *error = "cannot make a temporary file of rows in " + (folder.empty() ? std::string(".") : folder) +
             ": " + *error;
    return false;
}

bool SpillFile::write(uint64_t index, const uint8_t* row, std::string* error) {
    uint64_t offset = 0;
    if (!checkedProduct<uint64_t>({index, rowBytes_}, &offset)) {
        *error = "a row past what a temporary file of rows can hold";
        return false;
    }
    if (transfer(file_.fd(), const_cast<uint8_t*>(row), rowBytes_, offset, true)) return true;
    *error = std::string("writing the temporary file of rows failed: ") + std::strerror(errno);
    return false;
}

bool SpillFile::read(uint64_t first, uint32_t count, uint8_t* out, std::string* error) {
    uint64_t offset = 0;
    size_t bytes = 0;
    if (!checkedProduct<uint64_t>({first, rowBytes_}, &offset) ||
        !checkedProduct<size_t>({count, rowBytes_}, &bytes)) {
        *error = "rows past what a temporary file of rows can hold";
        return false;
    }
    if (transfer(file_.fd(), out, bytes, offset, false)) return true;
    *error = std::string("reading the temporary file of rows failed: ") + std::strerror(errno);
    return false;
}

std::string spillFolderFor(const std::string& output) {
    std::error_code ec;
    if (isStandardStream(output) ||
        (std::filesystem::exists(output, ec) && !std::filesystem::is_regular_file(output, ec)))
        return privateTempFolder();
    return std::filesystem::path(output).parent_path().string();
}
