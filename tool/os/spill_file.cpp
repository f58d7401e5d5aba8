/*
 * Stores rows of one size in a temporary file, at a place worked out from their number, so that
 * they can be written in one order and read back in another. create() has to come first: it fixes
 * the row size that write() and read() multiply by. The file and its removal belong to the
 * TempFile member.
 */
#include "tool/os/spill_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tool/formats/checked_size.h"
#include "tool/os/output_file.h"
#include "tool/os/file_io.h"
#include "tool/os/path_text.h"

bool SpillFile::create(const std::string& folder, size_t rowBytes, std::string* error) {
    rowBytes_ = rowBytes;
    if (file_.create(folder, "rows", error)) return true;
    *error = "cannot make a temporary file of rows in " + (folder.empty() ? std::string(".") : folder) +
             ": " + *error;
    return false;
}

bool SpillFile::write(uint64_t index, const uint8_t* row, std::string* error) {
    uint64_t offset = 0;
    // Row 3 of 4096 bytes goes to offset 12288; a product too large for 64 bits is refused rather
    // than wrapped onto another row's place.
    if (!checkedProduct<uint64_t>({index, rowBytes_}, &offset)) {
        *error = "a row past what a temporary file of rows can hold";
        return false;
    }
    if (platform::writeAt(file_.fd(), row, rowBytes_, offset)) return true;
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
    const int64_t got = platform::readAt(file_.fd(), out, bytes, offset);
    if (got == int64_t(bytes)) return true;
    // A short read is no system error and sets no errno, so EIO supplies the reason printed below.
    if (got >= 0) errno = EIO;
    *error = std::string("reading the temporary file of rows failed: ") + std::strerror(errno);
    return false;
}

std::string spillFolderFor(const std::string& output) {
    std::error_code ec;
    if (isStandardStream(output) ||
        (std::filesystem::exists(systemPathOf(output), ec) &&
         !std::filesystem::is_regular_file(systemPathOf(output), ec)))
        return privateTempFolder();
    // For a bare name such as a.tga the parent is empty, which TempFile takes as the current
    // folder.
    return textOf(pathOf(output).parent_path());
}
