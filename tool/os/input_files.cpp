#include "tool/os/input_files.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/json_text.h"
#include "tool/os/file_io.h"
#include "tool/os/platform.h"
#include "common/windows_paths.h"
#include "tool/os/windows_process.h"
#include "tool/os/temp_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Standard input as the filter will see it, once spooled.
struct Spool {
    TempFile file;
    std::string name;  // for the filter
    uint64_t size = 0;
};
std::unique_ptr<Spool> spool;

#if !defined(_WIN32)
const char* notAFile(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file (-r takes the files in it)";
    if (S_ISFIFO(mode)) return "is a pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    if (!S_ISREG(mode)) return "is not a regular file";
    return nullptr;
}
#endif

}  // namespace

InputFile::~InputFile() {
    close();
}

void InputFile::close() {
    if (fd_ >= 0) platform::closeDescriptor(fd_);
    fd_ = -1;
}

std::string shownName(const std::string& path) {
    // Quoted only where needed, so that a name of a line's own (a newline,
    // a terminal's control bytes) cannot pass for other lines.
    bool plain = path.empty() || path[0] != '"';
    for (size_t i = 0; plain && i < path.size();) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const size_t n = json::utf8SequenceLength(path, i);
        plain = n != 0 && c >= 0x20 && c != 0x7F;
        i += n;
    }
    return plain ? path : json::quoted(path);
}

std::string inputLabel(const std::string& path) {
    return path == "-" ? std::string("standard input") : shownName(path);
}

bool InputFile::open(const std::string& path, std::string* error) {
    if (path == "-") {
        if (!spool) {
            *error = "standard input was not read";
            return false;
        }
        filterPath_ = spool->name;
        size_ = spool->size;
#if defined(_WIN32)
        fd_ = _wopen(winpath::systemPath(spool->file.path()).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
        fd_ = ::open(spool->name.c_str(), O_RDONLY | O_CLOEXEC);
#endif
        if (fd_ < 0) {
            *error = std::string("cannot be read again: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
#if defined(_WIN32)
    // Wide calls: a name in UTF-8 reaches the system whatever it holds.
    const std::wstring systemPath = winpath::systemPath(path);
    struct _stat64 info;
    if (_wstat64(systemPath.c_str(), &info) != 0) {
        *error = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
        *error = "is a folder, not a file";
        return false;
    }
    if ((info.st_mode & _S_IFMT) != _S_IFREG) {
        *error = "is not a regular file";
        return false;
    }
    fd_ = _wopen(systemPath.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0) {
        *error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    size_ = static_cast<uint64_t>(info.st_size);
    filterPath_ = path;
    return true;
#else
    // Looked at before it is opened, since opening a pipe or a device can
    // block or act; a swap after the look is caught by fstat.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    if (const char* why = notAFile(info.st_mode)) {
        *error = why;
        return false;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    if (fstat(fd, &info) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (const char* why = notAFile(info.st_mode)) {
        *error = why;
        return false;
    }
    // Opened with no status flag but O_NONBLOCK, which reads must not keep.
    fcntl(fd, F_SETFL, 0);
    size_ = static_cast<uint64_t>(info.st_size);
    filterPath_ = platform::descriptorName(fd);
    if (filterPath_.empty()) filterPath_ = path;
    return true;
#endif
}

bool spoolStandardInput(std::string* error, const HeadJudge& judge) {
    if (spool) return true;
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
#endif
    // The head is judged before anything is kept: a header that declares
    // what the tool refuses costs no spooling of what follows it.
    std::vector<uint8_t> buffer(kJudgedHeadBytes);
    int64_t got = platform::readFully(0, buffer.data(), buffer.size());
    if (got >= 0 && judge) {
        const std::string refused = judge(buffer.data(), static_cast<size_t>(got));
        if (!refused.empty()) {
            *error = refused;
            return false;
        }
    }
    auto s = std::make_unique<Spool>();
    std::string why;
    if (!s->file.create(privateTempFolder(), "tgafilter-stdin", &why)) {
        *error = "cannot make a temporary file in " + privateTempFolder() + ": " + why;
        return false;
    }
    for (; got != 0; got = platform::readFully(0, buffer.data(), buffer.size())) {
        if (got < 0) {
            *error = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (!platform::writeFully(s->file.fd(), buffer.data(), static_cast<size_t>(got))) {
            *error = "cannot be kept in " + privateTempFolder() + ": " + std::strerror(errno);
            return false;
        }
        s->size += static_cast<uint64_t>(got);
    }
    s->name = platform::descriptorName(s->file.fd());
    if (s->name.empty()) s->name = s->file.path();
    spool = std::move(s);
    return true;
}

bool identityOf(const std::string& path, FileIdentity* identity) {
#if defined(_WIN32)
    // The volume and the file's index: SAME.TGA, .\same.tga and a second
    // link all reach the one file same.tga is.
    return windowsFileIdentity(path, &identity->device, &identity->inode);
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->inode = static_cast<uint64_t>(info.st_ino);
    return true;
#endif
}
