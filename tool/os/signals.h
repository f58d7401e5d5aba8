#pragma once

// The tool's temporary files must not outlive it. A signal that ends the
// process (SIGINT, SIGTERM, SIGHUP) removes every temporary file registered
// here and exits with 128 + the signal's number. A write past the file size
// limit or into a closed pipe fails as an ordinary write error instead of
// ending the process (SIGXFSZ and SIGPIPE are ignored), so that the usual
// failure path reports it and cleans up.
//
// On Windows Ctrl+C, Ctrl+Break and SIGTERM are caught, and a closed
// console, logoff or shutdown ends the process as SIGHUP would.
//
// The registry is a fixed table that the signal handler reads without
// locks or allocation; registering and unregistering are thread-safe.
//
// Other threads go on while the handler cleans up. So that none makes a
// file after the sweep, or reports the sweep's removals as its own
// failures, the steps that must not overlap it run as a CleanupFence: the
// handler first stops new fences from being entered, then waits for those
// entered to be left, then sweeps.

// Installs the handlers. Call once, early in main.
void installSignalCleanup();

// Adds path to the files removed on a signal. Returns its slot, or -1 when
// the table is full or the path too long.
int registerForCleanup(const char* path);

// Drops a slot that registerForCleanup returned (-1 is ignored).
void unregisterForCleanup(int slot);

// Whether a signal that ends the process has arrived.
bool stopRequested();

// A step the cleanup waits for: making and registering a temporary file,
// putting a file in place, printing a file's report. Entered unless a
// signal has arrived; then the step must not be taken.
class CleanupFence {
public:
    CleanupFence();
    ~CleanupFence();
    CleanupFence(const CleanupFence&) = delete;
    CleanupFence& operator=(const CleanupFence&) = delete;

    bool entered() const { return entered_; }

private:
    bool entered_ = false;
};
