/*
 * Writes an output under a temporary name and moves it into place once complete. The constructor
 * settles where write() goes; the caller then uses write() and commit() in that order, and the
 * destructor deletes the temporary file if commit() did not succeed. Devices and pipes are written
 * directly, so for them commit() has nothing to move and bytes already sent cannot be taken back.
 */
#include "tool/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tool/platform.h"

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> tempCounter{0};

// Process id and counter keep names apart between and within running processes:
// a.tga.partial-812-0, then a.tga.partial-812-1. Staying in the final folder spares the rename a
// move between file systems.
std::string temporaryNameFor(const std::string& finalPath) {
    return finalPath + ".partial-" + std::to_string(platform::processId()) + "-" +
           std::to_string(tempCounter.fetch_add(1));
}

}  // namespace

OutputFile::OutputFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
    std::error_code ec;
    const fs::file_status status = fs::status(finalPath_, ec);
    // A device or a pipe (/dev/stdout) cannot be replaced by renaming.
    direct_ =
        !ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
    writePath_ = direct_ ? finalPath_ : temporaryNameFor(finalPath_);
}

OutputFile::~OutputFile() {
    if (!committed_ && !direct_) std::remove(writePath_.c_str());
}

bool OutputFile::write(const std::vector<uint8_t>& bytes, std::string* error) {
    std::FILE* f = std::fopen(writePath_.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot be created: " + whyNotCreatable(finalPath_);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose() may change errno, so the reason for a failed fwrite() is kept. A full disk may also
    // show only when fclose() flushes the last bytes.
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        *error = std::string("cannot be written: ") + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (direct_) return committed_ = true;
    std::error_code ec;
    if (fs::is_directory(finalPath_, ec)) {
        *error = "is a folder";
        return false;
    }
    std::string why;
    if (!platform::replaceFile(writePath_, finalPath_, &why)) {
        *error = "cannot be put in place: " + why;
        return false;
    }
    return committed_ = true;
}

std::string whyNotCreatable(const std::string& path) {
    std::error_code ec;
    const fs::path p(path);
    if (fs::is_directory(p, ec)) return "it is a folder";
    fs::path parent = p.parent_path();
    // A bare name such as a.tga has an empty parent, which exists() would report as missing.
    if (parent.empty()) parent = ".";
    if (!fs::exists(parent, ec)) return "folder " + parent.string() + " does not exist";
    if (!fs::is_directory(parent, ec)) return parent.string() + " is not a folder";
    return "no permission to write in " + parent.string() + ", or the disk is full";
}
