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
#include "tool/os/signals.h"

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

#if !defined(_WIN32)
// Whether the file named is the one standard output writes to. Standard
// output is looked at once: the tool never points it elsewhere.
bool isStandardOutputFile(const struct stat& named) {
    static struct stat out;
    static const bool outKnown = fstat(kStdout, &out) == 0;
    return outKnown && out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}
#endif

}  // namespace

OutputFile::OutputFile(std::string finalPath, OutputPolicy policy)
    : finalPath_(std::move(finalPath)), policy_(policy), mode_(platform::newFileMode()) {
    if (isStandardStream(finalPath_)) {
        openStandardOutput();
        return;
    }

#if !defined(_WIN32)
    struct stat existing;
    if (stat(finalPath_.c_str(), &existing) == 0) {
        if (isStandardOutputFile(existing)) {
            openStandardOutput();
            return;
        }
        if (S_ISDIR(existing.st_mode)) {
            openError_ = "is a folder";
            return;
        }
        if (!S_ISREG(existing.st_mode)) {
            // /dev/null, a disk, a named pipe: written as they are, never
            // replaced by a file.
            openInPlace();
            return;
        }
        // Set-user-ID, set-group-ID and sticky bits stay with the old file.
        mode_ = existing.st_mode & 0777;
        replaced_ = true;
        owner_ = existing.st_uid;
        group_ = existing.st_gid;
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

    std::string why;
    const std::string stem = textOf(pathOf(finalPath_).filename());
    if (!temp_.create(folderOf(finalPath_), stem, &why)) {
        openError_ = "cannot be created: " + whyNotCreatable(finalPath_, temp_.failure());
        return;
    }
    fd_ = temp_.fd();
    // The filter reaches the very file made here, even if its name is
    // swapped for a link while it writes.
    writePath_ = platform::descriptorName(fd_);
    if (writePath_.empty()) writePath_ = temp_.path();
}

void OutputFile::openStandardOutput() {
    direct_ = true;
    if (!policy_.byName) {
        fd_ = kStdout;
        return;
    }
    // The filter writes by name: the bytes wait in a private file.
    std::string why;
    if (!temp_.create(privateTempFolder(), "tgafilter-stdout", &why)) {
        openError_ = "cannot make a temporary file in " + privateTempFolder() + ": " + why;
        return;
    }
    fd_ = temp_.fd();
    writePath_ = platform::descriptorName(fd_);
    if (writePath_.empty()) writePath_ = temp_.path();
}

void OutputFile::openInPlace() {
#if !defined(_WIN32)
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
#endif
}

#if !defined(_WIN32)
bool OutputFile::takeOwnerOfReplaced(std::string* error) {
    struct stat made {};
    if (replaced_ && fstat(fd_, &made) != 0) {
        *error = std::string("cannot be given its permissions: ") + std::strerror(errno);
        return false;
    }
    unsigned mode = mode_;
    if (replaced_ && (made.st_uid != owner_ || made.st_gid != group_)) {
        // As cp does: the old owner and group where this process may give
        // them, else the group this user may give.
        if (fchown(fd_, owner_, group_) != 0 && fchown(fd_, static_cast<uid_t>(-1), group_) != 0 &&
            made.st_gid != group_) {
            // Another group now holds the group's rights: it gets no more
            // than anybody had.
            mode = (mode & ~070u) | (mode & 070u & ((mode & 07u) << 3));
        }
    }
    if (fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        *error = std::string("cannot be given its permissions: ") + std::strerror(errno);
        return false;
    }
    return true;
}
#endif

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
    if (!takeOwnerOfReplaced(error)) return false;
#endif
    // A signal's cleanup may be removing the temporary file: its place is
    // taken whole or not at all, and its loss is no failure of this file.
    const CleanupFence fence;
    if (!fence.entered()) {
        *error = "stopped by a signal";
        return false;
    }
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

std::string whyNotCreatable(const std::string& path, int failure) {
    std::error_code ec;
    if (fs::is_directory(systemPathOf(path), ec)) return "it is a folder";
    const std::string parent = folderOf(path);
    if (!fs::exists(systemPathOf(parent), ec)) return "folder " + parent + " does not exist";
    if (!fs::is_directory(systemPathOf(parent), ec)) return parent + " is not a folder";
    switch (failure) {
        case EACCES:
        case EPERM: return "no permission to write in " + parent;
        case EROFS: return "the file system that holds " + parent + " is read-only";
        case ENOSPC: return "the disk that holds " + parent + " is full";
#if !defined(_WIN32)
        case EDQUOT: return "the disk quota of this user is spent";
#endif
        case 0: return "no permission to write in " + parent + ", or the disk is full";
        default: return std::strerror(failure);
    }
}

bool isThisStandardOutput(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    struct stat named;
    return stat(path.c_str(), &named) == 0 && isStandardOutputFile(named);
#endif
}
