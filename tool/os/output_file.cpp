#include "tool/os/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/windows_paths.h"
#include "tool/os/file_io.h"
#include "tool/os/path_text.h"
#include "tool/os/platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kStdout = 1;

bool writeAll(int fd, const uint8_t* data, size_t size, std::string* error) {
    if (platform::writeFully(fd, data, size)) return true;
    *error = std::string("cannot be written: ") + std::strerror(errno);
    return false;
}

std::string folderOf(const std::string& path) {
    const fs::path parent = pathOf(path).parent_path();
    return parent.empty() ? std::string(".") : textOf(parent);
}

}  // namespace

OutputFile::OutputFile(std::string finalPath, OutputPolicy policy)
    : finalPath_(std::move(finalPath)), policy_(policy), mode_(platform::newFileMode()) {
    std::string why;
    if (isStandardStream(finalPath_)) {
        direct_ = true;
        if (!policy_.byName) {
            fd_ = kStdout;
            return;
        }
        // The filter writes by name: the bytes wait in a private file.
        if (!temp_.create(privateTempFolder(), "tgafilter-stdout", &why)) {
            openError_ = "cannot make a temporary file in " + privateTempFolder() + ": " + why;
            return;
        }
        fd_ = temp_.fd();
        writePath_ = platform::descriptorName(fd_);
        if (writePath_.empty()) writePath_ = temp_.path();
        return;
    }

#if !defined(_WIN32)
    struct stat existing;
    if (stat(finalPath_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            openError_ = "is a folder";
            return;
        }
        if (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode)) {
            // /dev/null, a named pipe: there is nothing to rename over.
            direct_ = true;
            int fd;
            do {
                fd = open(finalPath_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                openError_ = std::string("cannot be opened: ") + std::strerror(errno);
                return;
            }
            fd_ = fd;
            ownsFd_ = true;
            writePath_ = platform::descriptorName(fd_);
            if (writePath_.empty()) writePath_ = finalPath_;
            return;
        }
        if (S_ISREG(existing.st_mode)) mode_ = existing.st_mode & 07777;
    }
#else
    if (winpath::isDeviceName(winpath::wide(finalPath_))) {
        // NUL and the other devices: there is nothing to rename over, and
        // the filter opens the device by its name as well.
        direct_ = true;
        fd_ = _wopen(winpath::wide(finalPath_).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
        if (fd_ < 0) {
            openError_ = std::string("cannot be opened: ") + std::strerror(errno);
            return;
        }
        ownsFd_ = true;
        writePath_ = finalPath_;
        return;
    }
    std::error_code ec;
    if (fs::is_directory(systemPathOf(finalPath_), ec)) {
        openError_ = "is a folder";
        return;
    }
#endif

    const std::string stem = textOf(pathOf(finalPath_).filename());
    if (!temp_.create(folderOf(finalPath_), stem, &why)) {
        openError_ = "cannot be created: " + whyNotCreatable(finalPath_);
        return;
    }
    fd_ = temp_.fd();
    // The filter reaches the very file made here, even if its name is
    // swapped for a link while it writes.
    writePath_ = platform::descriptorName(fd_);
    if (writePath_.empty()) writePath_ = temp_.path();
}

OutputFile::~OutputFile() {
    if (ownsFd_) platform::closeDescriptor(fd_);
}

bool OutputFile::ready(std::string* error) const {
    if (fd_ >= 0) return true;
    *error = openError_;
    return false;
}

bool OutputFile::sendToStdout(std::string* error) {
    std::vector<uint8_t> buffer(1 << 16);
#if defined(_WIN32)
    _setmode(kStdout, _O_BINARY);
    if (_lseek(fd_, 0, SEEK_SET) != 0) {
#else
    if (lseek(fd_, 0, SEEK_SET) != 0) {
#endif
        *error = std::string("cannot be sent: ") + std::strerror(errno);
        return false;
    }
    for (;;) {
        const int64_t got = platform::readFully(fd_, buffer.data(), buffer.size());
        if (got < 0) {
            *error = std::string("cannot be sent: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        if (!writeAll(kStdout, buffer.data(), static_cast<size_t>(got), error)) return false;
    }
}

bool OutputFile::commit(std::string* error, bool* kept) {
    if (kept != nullptr) *kept = false;
    if (!ready(error)) return false;
    if (direct_) {
        if (temp_.fd() >= 0 && !sendToStdout(error)) return false;
        temp_.remove();
        return committed_ = true;
    }
#if !defined(_WIN32)
    if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0) {
        *error = std::string("cannot be given its permissions: ") + std::strerror(errno);
        return false;
    }
#endif
    if (!temp_.stillOurs()) {
        *error = "its temporary file " + temp_.path() + " was replaced by another while written";
        return false;
    }
    std::string why;
    if (!temp_.close(&why)) {
        *error = "cannot be written: " + why;
        return false;
    }
    bool existed = false;
    if (!platform::placeFile(temp_.path(), finalPath_, !policy_.keepExisting, &existed, &why)) {
        if (existed && kept != nullptr) {
            *kept = true;
            temp_.remove();
            return committed_ = true;
        }
        *error = existed ? "exists and is kept" : "cannot be put in place: " + why;
        return false;
    }
    temp_.release();
    return committed_ = true;
}

std::string whyNotCreatable(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(systemPathOf(path), ec)) return "it is a folder";
    const std::string parent = folderOf(path);
    if (!fs::exists(systemPathOf(parent), ec)) return "folder " + parent + " does not exist";
    if (!fs::is_directory(systemPathOf(parent), ec)) return parent + " is not a folder";
    return "no permission to write in " + parent + ", or the disk is full";
}
