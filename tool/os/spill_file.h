#pragma once

// Rows of one size kept on disk while they wait to be written in another
// order than they arrived: a temporary file (tool/os/temp_file.h) in the folder
// of the output they are for, removed when the spill file goes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tool/os/temp_file.h"

class SpillFile {
public:
    // False with *error (in words) when the file cannot be made.
    bool create(const std::string& folder, size_t rowBytes, std::string* error);

    // Puts row number index in its place; rows may come in any order.
    bool write(uint64_t index, const uint8_t* row, std::string* error);
    // Reads count rows from row number first into out.
    bool read(uint64_t first, uint32_t count, uint8_t* out, std::string* error);

private:
    TempFile file_;
    size_t rowBytes_ = 0;
};

// Where the rows for an output wait: beside it, or with the tool's other
// private files for standard output, a device or a pipe.
std::string spillFolderFor(const std::string& output);
