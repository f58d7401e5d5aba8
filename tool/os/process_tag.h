#pragma once

// Who owns a temporary file: the process's id and the time it started,
// written into the file's name, so that a later run can tell a file whose
// process is gone (killed, or its machine restarted) from one still at
// work, even where process ids are used again.

#include <cstdint>
#include <string>

namespace platform {

struct ProcessTag {
    uint64_t id = 0;
    uint64_t start = 0;  // in the system's own units; 0 when it cannot be told
};

// This process's tag, read once.
ProcessTag thisProcess();

// Whether the process of tag still runs. True when it cannot be told.
bool stillRunning(const ProcessTag& tag);

}  // namespace platform
