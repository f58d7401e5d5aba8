#pragma once

// An output file written under a temporary name beside its final one and
// renamed into place only when it is complete, so that a failure never leaves
// a partial file under the final name and never spoils the file it would
// have replaced.

#include <cstdint>
#include <string>
#include <vector>

class OutputFile {
public:
    explicit OutputFile(std::string finalPath);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The name to write to.
    const std::string& writePath() const { return writePath_; }
    const std::string& finalPath() const { return finalPath_; }

    // Writes bytes to writePath(). False with *error on failure.
    bool write(const std::vector<uint8_t>& bytes, std::string* error);

    // Moves the written file to its final name.
    bool commit(std::string* error);

private:
    std::string finalPath_;
    std::string writePath_;
    bool direct_ = false;  // a device or pipe, written in place
    bool committed_ = false;
};

// Why a file cannot be created at path, in words, as far as can be told.
std::string whyNotCreatable(const std::string& path);
