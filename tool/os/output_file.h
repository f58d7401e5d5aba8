#pragma once

// An output file written under a temporary name in its final folder
// (tool/os/temp_file.h) and renamed into place only when it is complete, so
// that a failure never leaves a partial file under the final name and never
// spoils the file it would have replaced. A replaced file's permission bits
// carry over to the new one, and its owner and group where this process may
// give them (else the group's bits no wider than the others'); set-ID and
// sticky bits never do. "-" is standard output, and so is any name that
// reaches the file standard output is (/dev/stdout, a link to it); an
// existing device or pipe is written in place.

#include <string>

#include "tool/os/temp_file.h"

struct OutputPolicy {
    // The filter writes the file by name (and may seek), so standard output
    // goes through a temporary file; otherwise it is written as a stream.
    bool byName = false;
    // -n: an output that already exists is left alone.
    bool keepExisting = false;
};

class OutputFile {
public:
    OutputFile(std::string finalPath, OutputPolicy policy);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Whether the file to write to is open; false with *error (in words)
    // when it could not be made.
    bool ready(std::string* error) const;

    // The descriptor to write to, and a name by which the filter opens the
    // same file.
    int fd() const { return fd_; }
    const std::string& writePath() const { return writePath_; }
    const std::string& finalPath() const { return finalPath_; }

    // Puts the written file under its final name. With keepExisting, an
    // output that appeared meanwhile is kept and *kept set.
    bool commit(std::string* error, bool* kept = nullptr);

private:
    void openStandardOutput();
    void openInPlace();
    bool takeOwnerOfReplaced(std::string* error);
    bool sendToStdout(std::string* error);

    std::string finalPath_;
    OutputPolicy policy_;
    TempFile temp_;
    std::string writePath_;
    std::string openError_;
    int fd_ = -1;
    bool direct_ = false;    // a device, pipe or standard output, written as it is
    bool ownsFd_ = false;    // direct_ and opened here
    bool committed_ = false;
    unsigned mode_ = 0;      // permission bits of the final file
    bool replaced_ = false;  // a regular file is replaced: owner_ and group_ are its
    unsigned owner_ = 0;
    unsigned group_ = 0;
};

// Why a file cannot be created at path, in words: by the system's error
// number of the failed creation where there is one (0: as far as can be told).
std::string whyNotCreatable(const std::string& path, int failure = 0);

// Whether path reaches the file that standard output is.
bool isThisStandardOutput(const std::string& path);

// Whether path names standard input or output.
inline bool isStandardStream(const std::string& path) {
    return path == "-";
}
