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

// Installs the handlers. Call once, early in main.
void installSignalCleanup();

// Adds path to the files removed on a signal. Returns its slot, or -1 when
// the table is full or the path too long (the file is then still removed
// on every ordinary failure, but not on a signal).
int registerForCleanup(const char* path);

// Drops a slot that registerForCleanup returned (-1 is ignored).
void unregisterForCleanup(int slot);
