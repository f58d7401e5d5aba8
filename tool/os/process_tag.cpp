#include "tool/os/process_tag.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#if defined(_WIN32)

// The process's creation time, 0 when it cannot be told.
uint64_t creationOf(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

#else

// Field 22 of /proc/PID/stat, the start in clock ticks since boot: 0 when
// there is no such process, or no /proc.
uint64_t startOf(uint64_t id, bool* known) {
    *known = false;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%llu/stat", static_cast<unsigned long long>(id));
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return 0;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    // The command's name, in parentheses, may hold spaces and parentheses.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) return 0;
    ++at;
    // After the name: field 3 (the state) up to field 22.
    for (int field = 3; field < 22; ++field) {
        at = std::strchr(at + 1, ' ');
        if (at == nullptr) return 0;
    }
    *known = true;
    return std::strtoull(at + 1, nullptr, 10);
}

#endif

// Letters, digits, '.' and '_' of a name, at most 32 of them.
std::string tidied(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (out.size() == 32) break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        out += plain ? c : '_';
    }
    return out.empty() ? std::string("_") : out;
}

std::string machineName() {
#if defined(_WIN32)
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    return tidied(GetComputerNameA(name, &size) ? std::string(name, size) : std::string());
#else
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    // Containers on one host may share its name but not its process ids.
    struct stat ids;
    const std::string space = stat("/proc/self/ns/pid", &ids) == 0 ? "." + std::to_string(ids.st_ino) : "";
    return tidied(name) + space;
#endif
}

}  // namespace

ProcessTag thisProcess() {
    static const ProcessTag tag = [] {
        ProcessTag t;
        t.machine = machineName();
#if defined(_WIN32)
        t.id = GetCurrentProcessId();
        t.start = creationOf(GetCurrentProcess());
#else
        t.id = static_cast<uint64_t>(getpid());
        bool known = false;
        t.start = startOf(t.id, &known);
#endif
        return t;
    }();
    return tag;
}

bool stillRunning(const ProcessTag& tag) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tag.id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    const uint64_t start = creationOf(process);
    CloseHandle(process);
    return running && (tag.start == 0 || start == 0 || start == tag.start);
#else
    if (tag.id == 0 || tag.id > uint64_t(INT32_MAX)) return true;
    bool known = false;
    const uint64_t start = startOf(tag.id, &known);
    if (known) return tag.start == 0 || start == tag.start;
    // No /proc entry: gone, unless there is no /proc to look in.
    if (kill(static_cast<pid_t>(tag.id), 0) == 0) return true;
    return errno != ESRCH;
#endif
}

}  // namespace platform
