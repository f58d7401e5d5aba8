/*
 * Implements the platform functions twice, once with Win32 calls and once mostly with POSIX ones,
 * and the build picks one set. Both have to keep the same contract: openModule() and replaceFile()
 * explain a failure through *error, and executableFolder() returns an empty string when the folder
 * cannot be told.
 */
#include "tool/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)

namespace {

std::string lastErrorText() {
    // Read before anything else, because later calls may overwrite the code.
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out =
        n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a full stop and a line break, which would look odd inside the
    // longer messages callers build: "Access is denied." loses its stop here.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

}  // namespace

Module openModule(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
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
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // When the path does not fit, the call returns the buffer size, so n equal to MAX_PATH means a
    // cut name.
    if (n == 0 || n >= MAX_PATH) return {};
    std::string s(path, n);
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

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy, and
// write-through delays the return until the move has reached the disk.
bool replaceFile(const std::string& from, const std::string& to, std::string* error) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = lastErrorText();
    return false;
}

unsigned long processId() {
    return static_cast<unsigned long>(_getpid());
}

#else

Module openModule(const std::string& path, std::string* error) {
    // RTLD_NOW: a service that the kernel does not provide shows up here, not
    // in the middle of a load.
    Module module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror() clears its message once read, so it is called a single time and the result
        // kept.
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
    // readlink() adds no terminating zero, so the string is built from the returned length. Where
    // /proc/self/exe is missing the result is empty.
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

bool replaceFile(const std::string& from, const std::string& to, std::string* error) {
    // rename() swaps the name in one step, so whoever opens the target finds the old file or the
    // new one; across file systems it fails.
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *error = std::strerror(errno);
    return false;
}

unsigned long processId() {
    return static_cast<unsigned long>(getpid());
}

#endif

}  // namespace platform
