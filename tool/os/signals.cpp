#include "tool/os/signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <cwchar>
#include <string>

#include "common/windows_paths.h"
#else
#include <unistd.h>
#endif

namespace {

// Room for every worker's output, spill file and standard output's copy.
constexpr int kSlots = 2048;
constexpr size_t kLongestPath = 4096;

enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2 };

std::atomic<int> slotState[kSlots];
char slotPath[kSlots][kLongestPath];
#if defined(_WIN32)
// The same names as the system takes them, made when registered: a handler
// converts nothing.
wchar_t slotSystemPath[kSlots][kLongestPath];
#endif

std::atomic<bool> stopping{false};
std::atomic<int> fencesEntered{0};
// The fences this thread is inside: the handler, running on a thread that
// it interrupted inside one, does not wait for that one.
thread_local int fencesHere = 0;

void pause() {
#if defined(_WIN32)
    Sleep(1);
#else
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
#endif
}

// Bars new fences and waits for the others to be left. A step blocked for
// long (a report into a pipe nobody reads) is not waited for past a few
// seconds: the files are removed all the same.
void closeFences() {
    stopping.store(true);
    for (int waited = 0; waited < 5000; ++waited) {
        if (fencesEntered.load() <= fencesHere) return;
        pause();
    }
}

void removeRegistered() {
    for (int i = 0; i < kSlots; ++i) {
        if (slotState[i].load(std::memory_order_acquire) == kHeld) {
#if defined(_WIN32)
            _wunlink(slotSystemPath[i]);
#else
            unlink(slotPath[i]);
#endif
        }
    }
}

extern "C" void endOnSignal(int signalNumber) {
    closeFences();
    removeRegistered();
    _exit(128 + signalNumber);
}

#if defined(_WIN32)
// A console closed, a logoff or a shutdown: Windows' hang-up, reported as
// SIGHUP's number would be. Ctrl+C and Ctrl+Break arrive as SIGINT.
BOOL WINAPI endOnConsoleEvent(DWORD event) {
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    closeFences();
    removeRegistered();
    _exit(128 + 1);
}
#endif

}  // namespace

void installSignalCleanup() {
#if defined(_WIN32)
    std::signal(SIGINT, endOnSignal);
    std::signal(SIGTERM, endOnSignal);
    std::signal(SIGBREAK, endOnSignal);
    SetConsoleCtrlHandler(endOnConsoleEvent, TRUE);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    // One cleanup at a time: the others wait until the process is gone.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int registerForCleanup(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= kLongestPath) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slotState[i].compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel))
            continue;
        std::memcpy(slotPath[i], path, length + 1);
#if defined(_WIN32)
        const std::wstring systemPath = winpath::systemPath(path);
        if (systemPath.size() >= kLongestPath) {
            slotState[i].store(kFree, std::memory_order_release);
            return -1;
        }
        std::wmemcpy(slotSystemPath[i], systemPath.c_str(), systemPath.size() + 1);
#endif
        slotState[i].store(kHeld, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregisterForCleanup(int slot) {
    if (slot >= 0 && slot < kSlots) slotState[slot].store(kFree, std::memory_order_release);
}

bool stopRequested() {
    return stopping.load();
}

CleanupFence::CleanupFence() {
    // Counted before the look at the flag: the handler, which sets the flag
    // before it counts, either sees this fence or is seen by it.
    fencesEntered.fetch_add(1);
    if (stopping.load()) {
        fencesEntered.fetch_sub(1);
        return;
    }
    ++fencesHere;
    entered_ = true;
}

CleanupFence::~CleanupFence() {
    if (!entered_) return;
    --fencesHere;
    fencesEntered.fetch_sub(1);
}
