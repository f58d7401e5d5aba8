#pragma once

// A file the tool makes for itself: created new in a given folder under a
// name nobody can predict (random bytes from the system), opened without
// following a link planted under that name, readable and writable by this
// user only, and removed on a signal until it is released (tool/os/signals.h).
// The name also says whose it is (".NAME.partial-ID-START-MACHINE-RANDOM",
// the process's id, start and machine, tool/os/process_tag.h), so that a
// file left by a process killed outright is known and removed by a later
// run on the same machine.

#include <string>

class TempFile {
public:
    TempFile() = default;
    ~TempFile();  // closes and removes the file unless released
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates the file in folder (empty: the current one), its name made of
    // stem and random characters. False with *error (in words) on failure.
    bool create(const std::string& folder, const std::string& stem, std::string* error);
    // The system's error number of the last failed create.
    int failure() const { return failure_; }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Whether path() still names the file open on fd(): false when someone
    // has since put another file or a link in its place.
    bool stillOurs() const;

    // Closes the descriptor, keeping the file.
    bool close(std::string* error);
    // The file has been renamed away: it is no longer removed.
    void release();
    // Closes and removes the file now.
    void remove();

private:
    int fd_ = -1;
    int slot_ = -1;
    int failure_ = 0;
    std::string path_;
};

// Removes the temporary files in folder that this tool made on this machine
// in processes that are gone, this user's only. Returns how many.
size_t removeLeftoverTemporaries(const std::string& folder);

// The folder for files that belong to no output (standard input kept for
// the filter, standard output waiting to be sent): $TMPDIR, else /tmp, or
// on Windows the user's temporary folder.
std::string privateTempFolder();
