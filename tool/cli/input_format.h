#pragma once

// What an input's first bytes say it is, for the commands that must know
// before they read it: decode, which takes TGA only, and --in-place and
// convert, which choose by it.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/formats/image_format.h"
#include "tool/os/input_files.h"

// The first bytes of an open input.
std::vector<uint8_t> headOf(const InputFile& input);

// The format other than TGA that the bytes of the file at path announce;
// false for a TGA file (which has no signature), a file of no known format,
// or one that cannot be read.
bool formatOfBytes(const std::string& path, ImageFormat* format);

// What decode says of an input that is no TGA file but of another format:
// "a PNG file, not TGA: encode (or convert) makes a TGA file of it".
std::string notTgaWords(ImageFormat format);
