#pragma once

// The identification field of a file the filter has just written, which
// writes none: the bytes after the 18-byte header move up to make room for
// it, a buffer at a time from the end, so that no file is ever held whole.

#include <string>

// Puts id (at most 255 bytes) after the header of the TGA file at path.
// False with *error when the file cannot be rewritten.
bool insertIdField(const std::string& path, const std::string& id, std::string* error);
