#pragma once

// The image descriptor of a file the filter has just written. The filter
// writes its descriptor with attribute bits 0 whatever the pixels hold, and
// bottom row first; readers that go by the attribute bits would then take
// a 32-bit or 16-bit file's alpha for padding. The tool, which knows what
// it handed over, says so in the file it owns before the file is put in
// place.

#include <cstdint>
#include <string>

// The attribute bits (alpha bits per pixel) of a file saved at depth: 8 for
// 32 bits with alpha, 1 for 16 bits with alpha, else 0.
uint8_t attributeBitsFor(int depth, bool alpha);

// Sets the attribute bits and the top-first bit (5) of the descriptor of
// the TGA file at path; the other bits stay as written. False with *error
// when the file cannot be rewritten.
bool setDescriptor(const std::string& path, uint8_t attributeBits, bool topFirst,
                   std::string* error);
