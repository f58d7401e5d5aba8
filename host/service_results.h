#pragma once

#include <cstdint>

#include "host/host_services.h"

// A kernel's services fail the way the C runtime under them does: a read
// may come back as -1, or a count that was never asked for, a seek and an
// open as a negative number. None of these may be taken as data: a count
// beyond the request would send a reader past the end of its buffer.

// True when a hostRead result is no count of bytes that the buffer can hold:
// below 0 as a signed value, or more than was asked for.
inline bool readResultBroken(uint32_t delivered, uint32_t asked) {
    return static_cast<int32_t>(delivered) < 0 || delivered > asked;
}

// A hostSeek result is a position, or 0 where the kernel reports success
// only; either way it is never negative unless the seek failed.
inline bool seekFailed(int32_t position) { return position < 0; }

inline bool openFailed(HostHandle handle) { return handle < 0; }
