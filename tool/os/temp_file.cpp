#include "tool/os/temp_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/windows_paths.h"
#include "tool/os/platform.h"
#include "tool/os/signals.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Long stems are cut so that the whole name fits in a folder entry.
constexpr size_t kLongestStem = 160;

bool randomSuffix(std::string* suffix) {
    uint8_t bytes[12];
    if (!platform::randomBytes(bytes, sizeof bytes)) return false;
    static const char digits[] = "0123456789abcdef";
    suffix->clear();
    for (uint8_t b : bytes) {
        suffix->push_back(digits[b >> 4]);
        suffix->push_back(digits[b & 15]);
    }
    return true;
}

int openNew(const std::string& path) {
#if defined(_WIN32)
    return _wopen(winpath::systemPath(path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
#else
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

void removePath(const std::string& path) {
#if defined(_WIN32)
    _wunlink(winpath::systemPath(path).c_str());
#else
    unlink(path.c_str());
#endif
}

}  // namespace

TempFile::~TempFile() {
    remove();
}

bool TempFile::create(const std::string& folder, const std::string& stem, std::string* error) {
    remove();
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    prefix += "." + stem.substr(0, kLongestStem) + ".partial-";
    // A clash of 96 random bits means the folder is being played with.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string suffix;
        if (!randomSuffix(&suffix)) {
            *error = "the system gives no random bytes for a temporary name";
            return false;
        }
        const std::string path = prefix + suffix;
        // Registered before it exists, so that no signal can come between.
        const int slot = registerForCleanup(path.c_str());
        const int fd = openNew(path);
        if (fd >= 0) {
            fd_ = fd;
            slot_ = slot;
            path_ = path;
            return true;
        }
        const int why = errno;
        unregisterForCleanup(slot);
        if (why != EEXIST) {
            *error = std::strerror(why);
            return false;
        }
    }
    *error = "every temporary name tried was taken";
    return false;
}

bool TempFile::stillOurs() const {
#if defined(_WIN32)
    return fd_ >= 0;
#else
    struct stat open, named;
    return fd_ >= 0 && fstat(fd_, &open) == 0 && lstat(path_.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#endif
}

bool TempFile::close(std::string* error) {
    if (fd_ < 0) return true;
    const bool closed = platform::closeDescriptor(fd_);
    fd_ = -1;
    if (!closed) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

void TempFile::release() {
    std::string ignored;
    close(&ignored);
    unregisterForCleanup(slot_);
    slot_ = -1;
    path_.clear();
}

void TempFile::remove() {
    if (fd_ >= 0) platform::closeDescriptor(fd_);
    fd_ = -1;
    if (!path_.empty()) removePath(path_);
    unregisterForCleanup(slot_);
    slot_ = -1;
    path_.clear();
}

std::string privateTempFolder() {
#if defined(_WIN32)
    // A user whose name is outside the ANSI code page has such a folder.
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, path);
    return n > 0 && n <= MAX_PATH ? winpath::utf8(std::wstring_view(path, n)) : std::string(".");
#else
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string("/tmp");
#endif
}
