/*
 * Each system service is written twice, for Windows and for POSIX systems, and the preprocessor
 * compiles one of the two sets; the stack arithmetic ahead of them is shared. Failures come back
 * as return values, and those functions that take an error string fill it with the system's own
 * words. Almost nothing is kept between calls: only the POSIX half caches two answers, whether
 * /proc/self/fd exists and the mode of new files. A module handle belongs to the caller, who hands
 * it back for closing.
 */
#include "tool/os/platform.h"

#include "common/windows_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// The share of the address space that thread stacks may take: a quarter of
// a 32-bit one leaves the rest for pictures and the libraries.
constexpr uint64_t kStackSpace = sizeof(void*) == 4 ? uint64_t(1) << 30 : uint64_t(1) << 36;
// The ceiling on the answer where address space is not what limits the count.
constexpr unsigned kMostThreadsAnyway = 4096;

// Rounds up, so that one byte over 8 MiB reads as 9 MiB and a small nonzero size never reads as 0.
std::string mebibytes(uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// Counts each stack with 4096 bytes on top. With 8 MiB stacks, 1 GiB holds 127 of them and *why is
// set; 64 GiB would hold 8188, so 4096 is returned and *why stays as the caller left it.
unsigned threadsInStackSpace(uint64_t stackBytes, uint64_t space, std::string* why) {
    const uint64_t fit = space / (stackBytes + 4096);
    if (fit >= kMostThreadsAnyway) return kMostThreadsAnyway;
    *why = "stacks of " + mebibytes(stackBytes) + " each in " + mebibytes(space) +
           " of address space";
    // At least one thread is granted, even when the space is smaller than a single stack.
    return fit < 1 ? 1 : static_cast<unsigned>(fit);
}

}  // namespace

#if defined(_WIN32)

namespace {

std::string lastErrorText() {
    // Read before anything else, since a later system call may overwrite it.
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree below. Without IGNORE_INSERTS, a message holding %1 would look for arguments that
    // are not passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n > 0 && text != nullptr ? winpath::utf8(std::wstring_view(text, n))
                                               : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and a line break; without them the text fits inside a
    // longer sentence.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

}  // namespace

Module openModule(const std::string& path, std::string* error) {
    // By its wide name, so that a tool installed in a folder of any name
    // finds it.
    HMODULE module = LoadLibraryW(winpath::systemPath(path).c_str());
    if (module == nullptr) *error = lastErrorText();
    return reinterpret_cast<Module>(module);
}

void closeModule(Module module) {
    if (module != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

void* findSymbol(Module module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

std::string executableFolder() {
    // A long path takes a larger buffer, tried until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = 0;
    for (;;) {
        n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A name that was cut short returns the full buffer size, so only a smaller count proves
        // that it fitted. The buffer doubles from 260 characters, and the search ends once one of
        // at least 32768 has failed too.
        if (n < path.size()) break;
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    std::string s = winpath::utf8(std::wstring_view(path.data(), n));
    const size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

const char* const* filterModuleNames() {
    static const char* const names[] = {"tgafilter.dll", "libtgafilter.dll", nullptr};
    return names;
}

bool stderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool placeFile(const std::string& from, const std::string& to, bool replace, bool* existed,
               std::string* error) {
    *existed = false;
    // MOVEFILE_COPY_ALLOWED is left out: a move to another volume fails instead of turning into a
    // copy, which would not be one step.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(winpath::systemPath(from).c_str(), winpath::systemPath(to).c_str(), flags)) return true;
    const DWORD code = GetLastError();
    // Here *error is not written; the caller tells this case from a failure by *existed.
    if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
        *existed = true;
        return false;
    }
    *error = lastErrorText();
    return false;
}

bool randomBytes(void* out, size_t size) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

uint64_t physicalMemoryBytes() {
    MEMORYSTATUSEX status;
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

unsigned mostThreads(std::string* why) {
    // The default stack of a new thread is 1 MiB.
    return threadsInStackSpace(uint64_t(1) << 20, kStackSpace, why);
}

std::string descriptorName(int) {
    return {};
}

unsigned newFileMode() {
    return 0666;
}

bool closeDescriptor(int fd) {
    return _close(fd) == 0;
}

bool isCharacterDevice(const std::string& path) {
    // Judged by the name alone; nothing is opened or looked up.
    return winpath::isDeviceName(winpath::wide(path));
}

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_s(&t, &now);
    return t;
}

#else

Module openModule(const std::string& path, std::string* error) {
    // RTLD_NOW: a service that the kernel does not provide shows up here, not
    // in the middle of a load.
    Module module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror() clears its message when read, so it is called once and the result kept.
        const char* text = dlerror();
        *error = text != nullptr ? text : "cannot be loaded";
    }
    return module;
}

void closeModule(Module module) {
    if (module != nullptr) dlclose(module);
}

void* findSymbol(Module module, const char* name) {
    return dlsym(module, name);
}

std::string executableFolder() {
    char path[PATH_MAX];
    // readlink() adds no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string s(path, static_cast<size_t>(n));
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

const char* const* filterModuleNames() {
    static const char* const names[] = {"libtgafilter.so", nullptr};
    return names;
}

bool stderrIsTerminal() {
    return isatty(fileno(stderr)) != 0;
}

bool placeFile(const std::string& from, const std::string& to, bool replace, bool* existed,
               std::string* error) {
    *existed = false;
    // rename() swaps the name atomically but only within one file system, so both paths must lie
    // on the same one.
    if (replace) {
        if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    } else {
        // A second name made by link() never replaces a file that appeared
        // since the outputs were planned.
        if (link(from.c_str(), to.c_str()) == 0) {
            // For a moment both names reach the file. It is already in place, so the result of
            // dropping the old name does not change the answer.
            unlink(from.c_str());
            return true;
        }
        if (errno == EEXIST) {
            *existed = true;
            return false;
        }
    }
    *error = std::strerror(errno);
    return false;
}

// A request may be met in pieces. The count in done carries over from getrandom() to the device,
// so the second loop fills only what is still missing.
bool randomBytes(void* out, size_t size) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(bytes + done, size - done, 0);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (done == size) return true;
    // Kernels before getrandom() still have the device.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < size) {
        const ssize_t got = read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // An end of file or a real error; the final comparison then reports failure.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    return done == size;
}

uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf() returns -1 for a value it cannot tell, which must not reach the unsigned product.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

unsigned mostThreads(std::string* why) {
    // Stands if the attributes cannot be initialised; otherwise the default stack size of new
    // threads replaces it.
    size_t stack = size_t(8) << 20;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
    // A limit on the address space (ulimit -v) shrinks the stacks' share.
    uint64_t space = kStackSpace;
    struct rlimit addresses;
    // A quarter of the limit, as the rest of the process needs room too: a limit of 2 GiB leaves
    // 512 MiB, or 63 stacks of 8 MiB.
    if (getrlimit(RLIMIT_AS, &addresses) == 0 && addresses.rlim_cur != RLIM_INFINITY)
        space = std::min<uint64_t>(space, uint64_t(addresses.rlim_cur) / 4);
    unsigned most = threadsInStackSpace(stack, space, why);
    struct rlimit processes;
    // The lower bound wins and rewrites *why. A limit of 100 processes gives 99 threads, and one
    // of 0 or 1 still gives 1.
    if (getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY &&
        processes.rlim_cur < most) {
        // The user's other processes count too; this one is already one.
        most = processes.rlim_cur > 1 ? static_cast<unsigned>(processes.rlim_cur - 1) : 1;
        *why = "the limit of " + std::to_string(processes.rlim_cur) + " processes (ulimit -u)";
    }
    return most;
}

std::string descriptorName(int fd) {
    static const bool haveProc = access("/proc/self/fd", F_OK) == 0;
    return haveProc ? "/proc/self/fd/" + std::to_string(fd) : std::string();
}

bool closeDescriptor(int fd) {
    return close(fd) == 0;
}

bool isCharacterDevice(const std::string& path) {
    struct stat info;
    // stat() follows links, so a link to /dev/null counts as the device.
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

unsigned newFileMode() {
    static const unsigned mode = [] {
        // The mask can only be read by setting another, so it is 022 until the next line restores
        // it; a file created by another thread in between would get the wrong bits. A mask of 027
        // gives 0640.
        const mode_t mask = umask(022);
        umask(mask);
        return 0666u & ~static_cast<unsigned>(mask);
    }();
    return mode;
}

#endif

}  // namespace platform
