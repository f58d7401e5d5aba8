/*
 * Serves file opens, reads, writes, seeks and closes from two backends, operating system
 * descriptors and byte vectors in memory, behind one table of integer handles. An open decodes its
 * flags into an OpenMode, picks the backend by the name's prefix and puts an OpenFile in the
 * table. Reads, writes and seeks look the handle up under the lock, then finish there for a memory
 * file or go on without the lock for an OS file. Lookups hand out shared pointers, so another
 * thread may close the handle meanwhile. The functions at the end reach the memory files by name,
 * without a handle.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "common/windows_paths.h"
#include "kernel/kernel_internal.h"

namespace kernel_detail {
namespace {

// ---- The operating system ------------------------------------------------

constexpr uint32_t accessMask = 0x0003;
constexpr uint32_t writeOnlyAccess = 0x0001;
constexpr uint32_t exclusiveFlag = 0x0400;
constexpr uint32_t binaryFlag = 0x8000;  // always binary anyway
// A bit outside this set makes parseFlags refuse the open rather than ignore a request it cannot
// honour.
constexpr uint32_t knownFlags = accessMask | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE |
                                exclusiveFlag | binaryFlag;

// One OS call moves at most this much, so that a count never turns negative
// in the OS's signed result.
constexpr uint32_t osPiece = 0x40000000;

// Both backends work from this decoded form, so a flag word means the same for a memory file and
// an OS file.
struct OpenMode {
    bool readable = false;
    bool writable = false;
    bool create = false;
    bool truncate = false;
    bool exclusive = false;
};

// Fills mode and returns true when the flags can be served; after false, mode may be partly filled
// and is not to be used. With the values of include/tgafilter.h, 0x0302 gives readable, writable,
// create and truncate, while 0x0200 alone is a read-only truncate and is refused.
bool parseFlags(uint32_t flags, OpenMode& mode) {
    if ((flags & ~knownFlags) != 0) return false;
    switch (flags & accessMask) {
        case HOST_OPEN_READ_ONLY:
            mode.readable = true;
            break;
        case writeOnlyAccess:
            mode.writable = true;
            break;
        case HOST_OPEN_READ_WRITE:
            mode.readable = mode.writable = true;
            break;
        default:
            return false;
    }
    mode.create = (flags & HOST_OPEN_CREATE) != 0;
    mode.truncate = (flags & HOST_OPEN_TRUNCATE) != 0;
    mode.exclusive = (flags & exclusiveFlag) != 0;
    // Emptying a file that the handle may not write would lose data for nothing.
    return !(mode.truncate && !mode.writable);
}

#if defined(_WIN32)

// Binary mode keeps the C runtime from translating line ends, which would alter the bytes and the
// counts; no-inherit keeps child processes from holding the file open.
int osOpen(const char* name, const OpenMode& mode, uint32_t permission) {
    int flags = mode.readable && mode.writable ? _O_RDWR : mode.writable ? _O_WRONLY : _O_RDONLY;
    if (mode.create) flags |= _O_CREAT;
    if (mode.truncate) flags |= _O_TRUNC;
    if (mode.exclusive) flags |= _O_EXCL;
    // The permission matters only when this call creates the file; an existing file keeps its own.
    int pmode = _S_IREAD;
    if ((permission & HOST_PERMIT_WRITE) != 0) pmode |= _S_IWRITE;
    // UTF-8 names, or ANSI ones that are not UTF-8, through the wide open:
    // any name the host has, and past 260 characters too.
    return _wopen(winpath::systemPath(name).c_str(), flags | _O_BINARY | _O_NOINHERIT, pmode);
}

int osRead(int fd, uint8_t* buffer, uint32_t count) {
    return _read(fd, buffer, count);
}

int osWrite(int fd, const uint8_t* buffer, uint32_t count) {
    return _write(fd, buffer, count);
}

int64_t osSeek(int fd, int32_t offset, int whence) {
    return _lseek(fd, offset, whence);
}

void osClose(int fd) {
    _close(fd);
}

// No call is retried on Windows, so a negative result always ends the loops in readOs and writeOs.
bool osInterrupted() {
    return false;
}

#else

int osOpen(const char* name, const OpenMode& mode, uint32_t permission) {
    int flags = mode.readable && mode.writable ? O_RDWR : mode.writable ? O_WRONLY : O_RDONLY;
    if (mode.create) flags |= O_CREAT;
    if (mode.truncate) flags |= O_TRUNC;
    if (mode.exclusive) flags |= O_EXCL;
    // Readable by everyone whatever the permission says, as on Windows,
    // where a file cannot be made unreadable.
    mode_t fileMode = S_IRUSR | S_IRGRP | S_IROTH;
    if ((permission & HOST_PERMIT_WRITE) != 0) fileMode |= S_IWUSR;
    int fd;
    // A signal can interrupt open() before it does anything, so that one error is tried again
    // instead of being reported as a failure.
    do {
        fd = open(name, flags | O_CLOEXEC, fileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // open() takes a directory for reading where Windows refuses it.
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The cast to int loses nothing, because readOs asks for at most osPiece bytes at a time.
int osRead(int fd, uint8_t* buffer, uint32_t count) {
    return static_cast<int>(read(fd, buffer, count));
}

int osWrite(int fd, const uint8_t* buffer, uint32_t count) {
    return static_cast<int>(write(fd, buffer, count));
}

int64_t osSeek(int fd, int32_t offset, int whence) {
    return lseek(fd, offset, whence);
}

void osClose(int fd) {
    close(fd);
}

// Valid only straight after a failed call, before another call can change errno.
bool osInterrupted() {
    return errno == EINTR;
}

#endif

// ---- Handles ----------------------------------------------------------------

constexpr std::string_view memoryPrefix = "mem:";
// Seek results are signed 32-bit numbers in which a negative value means failure, so no memory
// file position may go beyond this.
constexpr int64_t largestPosition = INT32_MAX;

struct MemoryFile {
    std::vector<uint8_t> bytes;
};

// Either fd or memory is set, and a non-null memory is what marks a memory file. The position
// serves memory files only, since the OS keeps its own per descriptor; likewise only the memory
// backend checks readable and writable here.
struct OpenFile {
    int fd = -1;
    std::shared_ptr<MemoryFile> memory;
    int64_t position = 0;
    bool readable = false;
    bool writable = false;

    OpenFile() = default;
    // A copy would hold the same descriptor and close it a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    // The descriptor goes with the last reference, so that a read running on
    // another thread while the handle is closed never touches a reused one.
    ~OpenFile() {
        if (fd >= 0) osClose(fd);
    }
};

struct Files {
    // Held across every memory-file access, and only for the table lookup
    // of an OS file: OS reads and writes run outside it.
    Lock lock;
    std::unordered_map<HostHandle, std::shared_ptr<OpenFile>> open;
    std::unordered_map<std::string, std::shared_ptr<MemoryFile>> memory;
    HostHandle nextHandle = 1;
};

// Created on first use and never deleted, so that calls made while the program's static objects
// are destroyed still find a live table.
Files& files() {
    static Files* state = new Files;
    return *state;
}

bool isMemoryName(const char* name) {
    return std::string_view(name).starts_with(memoryPrefix);
}

// Either spelling, with or without the prefix, names the same memory file.
std::string memoryKey(const char* name) {
    std::string_view key(name);
    if (key.starts_with(memoryPrefix)) key.remove_prefix(memoryPrefix.size());
    return std::string(key);
}

// Callers hold the lock.
HostHandle addHandle(Files& f, std::shared_ptr<OpenFile> file) {
    // Handles run from 1 to INT32_MAX and then start again at 1, so a valid one is never 0 or
    // negative. After such a wrap a number may still be open, and the loop steps over it.
    while (f.open.count(f.nextHandle) != 0) {
        f.nextHandle = f.nextHandle == INT32_MAX ? 1 : f.nextHandle + 1;
    }
    const HostHandle handle = f.nextHandle;
    f.open.emplace(handle, std::move(file));
    f.nextHandle = handle == INT32_MAX ? 1 : handle + 1;
    return handle;
}

// Callers hold the lock. The returned reference keeps the file alive after they release it, even
// if the handle is closed by then.
std::shared_ptr<OpenFile> findHandle(Files& f, HostHandle handle) {
    const auto found = f.open.find(handle);
    return found == f.open.end() ? nullptr : found->second;
}

HostHandle openMemoryFile(Files& f, const char* name, const OpenMode& mode) {
    const std::string key = memoryKey(name);
    Guard guard(f.lock);
    auto found = f.memory.find(key);
    std::shared_ptr<MemoryFile> memory;
    if (found != f.memory.end()) {
        // Exclusive counts only together with create: the open then fails if the name exists,
        // while create alone opens the existing file with its bytes.
        if (mode.create && mode.exclusive) return HOST_INVALID_HANDLE;
        memory = found->second;
    } else {
        if (!mode.create) return HOST_INVALID_HANDLE;
        memory = std::make_shared<MemoryFile>();
        f.memory.emplace(key, memory);
    }
    // Other handles on this file see it emptied as well. Their positions stay, so their reads give
    // 0 until the file grows past them.
    if (mode.truncate) memory->bytes.clear();
    auto file = std::make_shared<OpenFile>();
    file->memory = std::move(memory);
    file->readable = mode.readable;
    file->writable = mode.writable;
    return addHandle(f, std::move(file));
}

HostHandle openOsFile(Files& f, const char* name, const OpenMode& mode, uint32_t permission) {
    auto file = std::make_shared<OpenFile>();
    // The descriptor goes into its owner at once, so that an allocation failure in addHandle still
    // closes it through the destructor. The OS call also runs before the lock is taken, and a slow
    // open holds up no other thread.
    file->fd = osOpen(name, mode, permission);
    if (file->fd < 0) return HOST_INVALID_HANDLE;
    file->readable = mode.readable;
    file->writable = mode.writable;
    Guard guard(f.lock);
    return addHandle(f, std::move(file));
}

// Callers hold the lock. With 10 bytes and the position at 8, a request for 4 copies 2 and moves
// to 10; the next read gives 0.
uint32_t readMemory(OpenFile& file, uint8_t* buffer, uint32_t count) {
    if (!file.readable) return 0;
    const int64_t size = static_cast<int64_t>(file.memory->bytes.size());
    if (file.position >= size) return 0;
    const int64_t available = size - file.position;
    const uint32_t done = available < count ? static_cast<uint32_t>(available) : count;
    std::memcpy(buffer, file.memory->bytes.data() + file.position, done);
    file.position += done;
    return done;
}

uint32_t writeMemory(OpenFile& file, const uint8_t* buffer, uint32_t count) {
    if (!file.writable) return 0;
    // Never negative, since seeks and writes both keep the position at or below largestPosition. A
    // write that would cross the limit is cut short.
    const int64_t room = largestPosition - file.position;
    const uint32_t done = room < count ? static_cast<uint32_t>(room) : count;
    const size_t end = static_cast<size_t>(file.position + done);
    std::vector<uint8_t>& bytes = file.memory->bytes;
    // A write beyond the end fills the gap with zeros: with 4 bytes and the position at 6, writing
    // 3 grows the file to 9 and leaves bytes 4 and 5 zero. Growing comes before the copy and the
    // move, so a failed allocation leaves both bytes and position as they were.
    if (end > bytes.size()) bytes.resize(end);
    std::memcpy(bytes.data() + file.position, buffer, done);
    file.position += done;
    return done;
}

// The OS may deliver less than asked before the end of the file, so this loops until the count is
// met. End of file and an error both end the loop, and the bytes gathered so far are returned.
uint32_t readOs(int fd, uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t piece = count - done < osPiece ? count - done : osPiece;
        const int got = osRead(fd, buffer + done, piece);
        if (got < 0 && osInterrupted()) continue;
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

uint32_t writeOs(int fd, const uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    // Partial writes continue from where they stopped. A result of 0 ends the loop as an error
    // does, since repeating it might never finish.
    while (done < count) {
        const uint32_t piece = count - done < osPiece ? count - done : osPiece;
        const int put = osWrite(fd, buffer + done, piece);
        if (put < 0 && osInterrupted()) continue;
        if (put <= 0) break;
        done += static_cast<uint32_t>(put);
    }
    return done;
}

}  // namespace

HostHandle openFile(const char* name, uint32_t flags, uint32_t permission) {
    if (name == nullptr) return HOST_INVALID_HANDLE;
    OpenMode mode;
    // Flags are checked before either backend runs, so a refused combination neither creates nor
    // empties a file.
    if (!parseFlags(flags, mode)) return HOST_INVALID_HANDLE;
    Files& f = files();
    try {
        if (isMemoryName(name)) return openMemoryFile(f, name, mode);
        return openOsFile(f, name, mode, permission);
    } catch (const std::bad_alloc&) {
        return HOST_INVALID_HANDLE;
    }
}

int32_t closeFile(HostHandle handle) {
    Files& f = files();
    std::shared_ptr<OpenFile> file;
    {
        Guard guard(f.lock);
        const auto found = f.open.find(handle);
        if (found == f.open.end()) return -1;
        // The reference moves out before the entry is erased, so the OpenFile outlives the lock.
        // From here on the handle is unknown, and closing it again returns -1.
        file = std::move(found->second);
        f.open.erase(found);
    }
    // An OS descriptor closes here, outside the lock, unless a read on
    // another thread still holds the file.
    file.reset();
    return 0;
}

uint32_t readFile(HostHandle handle, void* buffer, uint32_t count) {
    if (count == 0 || buffer == nullptr) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    Files& f = files();
    std::shared_ptr<OpenFile> file;
    {
        Guard guard(f.lock);
        file = findHandle(f, handle);
        if (file == nullptr) return 0;
        // Copied under the lock, because another thread could resize the bytes or move the
        // position.
        if (file->memory != nullptr) return readMemory(*file, bytes, count);
    }
    return readOs(file->fd, bytes, count);
}

uint32_t writeFile(HostHandle handle, const void* buffer, uint32_t count) {
    if (count == 0 || buffer == nullptr) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    Files& f = files();
    std::shared_ptr<OpenFile> file;
    {
        Guard guard(f.lock);
        file = findHandle(f, handle);
        if (file == nullptr) return 0;
        if (file->memory != nullptr) {
            try {
                return writeMemory(*file, bytes, count);
            } catch (const std::bad_alloc&) {
                // Running out of memory is reported as nothing written rather than as an exception
                // leaving the service.
                return 0;
            }
        }
    }
    return writeOs(file->fd, bytes, count);
}

int32_t seekFile(HostHandle handle, int32_t offset, uint32_t origin) {
    if (origin != HOST_SEEK_START && origin != HOST_SEEK_CURRENT) return -1;
    Files& f = files();
    std::shared_ptr<OpenFile> file;
    {
        Guard guard(f.lock);
        file = findHandle(f, handle);
        if (file == nullptr) return -1;
        if (file->memory != nullptr) {
            const int64_t base = origin == HOST_SEEK_START ? 0 : file->position;
            // Added in 64 bits, so the sum cannot overflow before the range check. From position
            // 100, an offset of -101 gives -1, which is refused with the position left at 100. A
            // target past the end is accepted; the file grows only when something is written
            // there.
            const int64_t target = base + offset;
            if (target < 0 || target > largestPosition) return -1;
            file->position = target;
            return static_cast<int32_t>(target);
        }
    }
    const int64_t position = osSeek(file->fd, offset, origin == HOST_SEEK_START ? SEEK_SET : SEEK_CUR);
    if (position < 0 || position > largestPosition) return -1;
    return static_cast<int32_t>(position);
}

// Counts handles of both backends. A closed handle drops out at once, even while a read on another
// thread still holds its file.
int32_t openFileCount() {
    Files& f = files();
    Guard guard(f.lock);
    return static_cast<int32_t>(f.open.size());
}

}  // namespace kernel_detail

using namespace kernel_detail;

void kernelPutMemoryFile(const char* name, const uint8_t* data, uint32_t size) {
    if (name == nullptr || (data == nullptr && size != 0)) return;
    Files& f = files();
    const std::string key = memoryKey(name);
    Guard guard(f.lock);
    // A new name gets a null entry here, which the next line fills; an existing name keeps its
    // MemoryFile object.
    std::shared_ptr<MemoryFile>& memory = f.memory[key];
    if (memory == nullptr) memory = std::make_shared<MemoryFile>();
    // Handles already open on the file see the new bytes.
    memory->bytes.assign(data, data + size);
}

bool kernelGetMemoryFile(const char* name, const uint8_t** data, uint32_t* size) {
    // Never a null pointer, even for an empty file, so that callers can pass
    // it on to memcmp and the like.
    static const uint8_t empty = 0;
    if (name == nullptr) return false;
    Files& f = files();
    const std::string key = memoryKey(name);
    Guard guard(f.lock);
    const auto found = f.memory.find(key);
    if (found == f.memory.end()) return false;
    const std::vector<uint8_t>& bytes = found->second->bytes;
    // The pointer leads into the file's own storage, not to a copy. Either output may be null when
    // the caller needs only the other, or only whether the file exists.
    if (data != nullptr) *data = bytes.empty() ? &empty : bytes.data();
    if (size != nullptr) *size = static_cast<uint32_t>(bytes.size());
    return true;
}

void kernelRemoveMemoryFile(const char* name) {
    if (name == nullptr) return;
    Files& f = files();
    const std::string key = memoryKey(name);
    Guard guard(f.lock);
    // Handles still open keep the bytes they had, as with an unlinked file.
    f.memory.erase(key);
}

// Drops the names only: a file with an open handle lives on until that handle is closed.
void kernelClearMemoryFiles() {
    Files& f = files();
    Guard guard(f.lock);
    f.memory.clear();
}
