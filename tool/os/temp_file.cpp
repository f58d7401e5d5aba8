/*
 * Creates private temporary files and clears away those that dead processes left behind. create()
 * builds a name from stem, owner and random digits, registers it for the signal cleanup and opens
 * it; from then on fd_, slot_ and path_ describe one file until release() gives it up or remove()
 * deletes it. removeLeftoverTemporaries() reads the owner back out of such names, so the layout
 * that create() writes and the one ownerOf() parses have to change together.
 */
#include "tool/os/temp_file.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/windows_paths.h"
#include "tool/os/platform.h"
#include "tool/os/process_tag.h"
#include "tool/os/signals.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr char kMark[] = ".partial-";
// Has to be even, since one random byte gives two digits. ownerOf() insists on exactly this
// length, so a change here makes it pass over temporaries named with the old one.
constexpr size_t kRandomDigits = 24;

// Long stems are cut so that the whole name, with its owner and random
// part, fits in a folder entry.
constexpr size_t kLongestStem = 120;

bool randomSuffix(std::string* suffix) {
    uint8_t bytes[kRandomDigits / 2];
    if (!platform::randomBytes(bytes, sizeof bytes)) return false;
    static const char digits[] = "0123456789abcdef";
    suffix->clear();
    for (uint8_t b : bytes) {
        suffix->push_back(digits[b >> 4]);
        suffix->push_back(digits[b & 15]);
    }
    return true;
}

// Creation is exclusive: a name already taken fails with EEXIST, which create() answers with
// another random name, and no existing file is opened or truncated.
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

int removePath(const std::string& path) {
#if defined(_WIN32)
    return _wunlink(winpath::systemPath(path).c_str());
#else
    return unlink(path.c_str());
#endif
}

// The owner's part of a temporary name: "ID-START-MACHINE-".
std::string ownerPart() {
    const platform::ProcessTag me = platform::thisProcess();
    return std::to_string(me.id) + "-" + std::to_string(me.start) + "-" + me.machine + "-";
}

// Reads digits from *at on and moves *at past them; false when there are none. It stops after
// nineteen digits, because 9999999999999999999 still fits in 64 bits and a twentieth digit could
// overflow; a digit left over then fails the caller's test for a dash.
bool readNumber(const std::string& text, size_t* at, uint64_t* value) {
    const size_t from = *at;
    *value = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - from < 19)
        *value = *value * 10 + uint64_t(text[(*at)++] - '0');
    return *at > from;
}

// The owner written into name, when name is one of our temporaries.
bool ownerOf(const std::string& name, platform::ProcessTag* owner) {
    // The last mark counts, as the stem may hold the same text. In .rows.partial-41-7-box-
    // followed by 24 hex digits, the id is 41, the start 7 and the machine box.
    const size_t mark = name.rfind(kMark);
    if (name.empty() || name[0] != '.' || mark == std::string::npos) return false;
    size_t at = mark + sizeof kMark - 1;
    if (!readNumber(name, &at, &owner->id) || at >= name.size() || name[at++] != '-') return false;
    if (!readNumber(name, &at, &owner->start) || at >= name.size() || name[at++] != '-') return false;
    // The machine text ends at the first dash, so it must hold none itself: the rest would be
    // longer than the random part and the name refused.
    const size_t machineEnd = name.find('-', at);
    if (machineEnd == std::string::npos || machineEnd == at) return false;
    owner->machine = name.substr(at, machineEnd - at);
    at = machineEnd + 1;
    if (name.size() - at != kRandomDigits) return false;
    for (; at < name.size(); ++at)
        if (!std::isxdigit(static_cast<unsigned char>(name[at]))) return false;
    return true;
}

}  // namespace

TempFile::~TempFile() {
    remove();
}

bool TempFile::create(const std::string& folder, const std::string& stem, std::string* error) {
    remove();
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    prefix += "." + stem.substr(0, kLongestStem) + kMark + ownerPart();
    // A clash of 96 random bits means the folder is being played with.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string suffix;
        if (!randomSuffix(&suffix)) {
            *error = "the system gives no random bytes for a temporary name";
            return false;
        }
        const std::string path = prefix + suffix;
        // Made and registered as one step that a signal's cleanup waits
        // for, and never once the cleanup has begun.
        const CleanupFence fence;
        if (!fence.entered()) {
            *error = "the tool is stopping";
            failure_ = EINTR;
            return false;
        }
        // The slot is taken before the file exists, so a full table fails with nothing on disk to
        // undo.
        const int slot = registerForCleanup(path.c_str());
        if (slot < 0) {
            *error = "too many temporary files at once";
            failure_ = EMFILE;
            return false;
        }
        const int fd = openNew(path);
        if (fd >= 0) {
            fd_ = fd;
            slot_ = slot;
            path_ = path;
            return true;
        }
        // Saved first, since unregisterForCleanup() may change errno.
        const int why = errno;
        unregisterForCleanup(slot);
        if (why != EEXIST) {
            *error = std::strerror(why);
            failure_ = why;
            return false;
        }
    }
    *error = "every temporary name tried was taken";
    failure_ = EEXIST;
    return false;
}

bool TempFile::stillOurs() const {
#if defined(_WIN32)
    return fd_ >= 0;
#else
    // lstat() looks at the name itself, so a link put there is not followed; device and inode
    // together identify the file. After close() there is no descriptor to compare, and the answer
    // is false.
    struct stat open, named;
    return fd_ >= 0 && fstat(fd_, &open) == 0 && lstat(path_.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#endif
}

// The path and the cleanup slot stay, so the file is still removed later unless release() is
// called. fd_ is cleared even when closing fails, so that a second close cannot hit a descriptor
// number reused elsewhere.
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

// Clearing path_ is what keeps the destructor's remove() from deleting whatever bears that name by
// then.
void TempFile::release() {
    std::string ignored;
    close(&ignored);
    unregisterForCleanup(slot_);
    slot_ = -1;
    path_.clear();
}

// Closing comes first because Windows does not delete a file held open this way, and the slot is
// given up last so that a signal in between still finds the file registered. create() also calls
// this on a fresh object, where slot_ is -1, so unregisterForCleanup() has to accept that value.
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

size_t removeLeftoverTemporaries(const std::string& folder) {
    const std::string at = folder.empty() ? std::string(".") : folder;
    const platform::ProcessTag me = platform::thisProcess();
    size_t removed = 0;
    // Process ids mean something only on their own machine, so files from another one sharing the
    // folder are left alone, as are those of this process and of owners still running.
    auto consider = [&](const std::string& name) {
        platform::ProcessTag owner;
        if (!ownerOf(name, &owner) || owner.machine != me.machine || owner.id == me.id ||
            platform::stillRunning(owner))
            return;
        const std::string path = at + "/" + name;
#if !defined(_WIN32)
        // Only this user's own files, never through a link.
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return;
#endif
        if (removePath(path) == 0) ++removed;
    };
#if defined(_WIN32)
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(winpath::systemPath(at + "\\.*.partial-*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) consider(winpath::utf8(entry.cFileName));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
#else
    DIR* dir = opendir(at.c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir)) consider(entry->d_name);
    closedir(dir);
#endif
    return removed;
}
