#include "tool/os/spill_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tool/os/output_file.h"
#include "tool/os/file_io.h"

bool SpillFile::create(const std::string& folder, size_t rowBytes, std::string* error) {
    rowBytes_ = rowBytes;
    if (file_.create(folder, "rows", error)) return true;
    *error = "cannot make a temporary file of rows in " + (folder.empty() ? std::string(".") : folder) +
             ": " + *error;
    return false;
}

bool SpillFile::write(uint64_t index, const uint8_t* row, std::string* error) {
    if (platform::writeAt(file_.fd(), row, rowBytes_, index * rowBytes_))
        return true;
    *error = std::string("writing the temporary file of rows failed: ") + std::strerror(errno);
    return false;
}

bool SpillFile::read(uint64_t first, uint32_t count, uint8_t* out, std::string* error) {
    const int64_t got = platform::readAt(file_.fd(), out, rowBytes_ * count, first * rowBytes_);
    if (got == int64_t(rowBytes_ * count)) return true;
    if (got >= 0) errno = EIO;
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
