#pragma once

// Who owns a temporary file: the process's id and the time it started,
// and the machine it runs on, written into the file's name, so that a later
// run can tell a file whose process is gone (killed, or its machine
// restarted) from one still at work, even where process ids are used again.
// A file made on another machine (a folder shared by the nodes of a
// cluster) or in another set of process ids (a container) is never judged:
// its process cannot be seen from here.

#include <cstdint>
#include <string>

namespace platform {

struct ProcessTag {
    uint64_t id = 0;
    uint64_t start = 0;  // in the system's own units; 0 when it cannot be told
    // The host's name and the set of process ids the id is one of, made
    // of letters, digits, '.' and '_' only.
    std::string machine;
};

// This process's tag, read once.
ProcessTag thisProcess();

// Whether the process of tag, on this machine, still runs. True when it
// cannot be told.
bool stillRunning(const ProcessTag& tag);

}  // namespace platform
