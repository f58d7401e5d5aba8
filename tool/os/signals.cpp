#include "tool/os/signals.h"

#include <atomic>
#include <csignal>
#include <cstring>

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

constexpr int kSlots = 256;
constexpr size_t kLongestPath = 4096;

enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2 };

std::atomic<int> slotState[kSlots];
char slotPath[kSlots][kLongestPath];
#if defined(_WIN32)
// The same names as the system takes them, made when registered: a handler
// converts nothing.
wchar_t slotSystemPath[kSlots][kLongestPath];
#endif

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
    removeRegistered();
    _exit(128 + signalNumber);
}

#if defined(_WIN32)
// A console closed, a logoff or a shutdown: Windows' hang-up, reported as
// SIGHUP's number would be. Ctrl+C and Ctrl+Break arrive as SIGINT.
BOOL WINAPI endOnConsoleEvent(DWORD event) {
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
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
