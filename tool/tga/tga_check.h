#pragma once

// `info --check`: a file decoded through the filter's load from end to end,
// as decode would, with nothing kept but what is counted, so that a folder
// of files is checked in the memory of a row each. It reports what is
// wrong with the bytes, what the alpha holds, and where the file's own
// statements about itself disagree.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/tga/filter_module.h"
#include "tool/tga/tga_query.h"

struct TgaDamage {
    // "truncated", "packets-past-the-end", "indices-beyond-the-map",
    // "trailing-bytes", "damaged-footer", "damaged-extension-area",
    // "undecodable"
    std::string kind;
    std::string words;
};

struct TgaCheck {
    std::vector<TgaDamage> damage;
    AlphaContent alpha;          // of the pixels' alpha, as stored
    bool carrier = false;        // the pixels have a place for alpha
    AlphaVerdict shown;          // what decode makes of it
    std::vector<std::string> conflicts;  // statements of the file that disagree
    uint32_t rowsDecoded = 0;

    // "none" (no place for alpha), else what the alpha holds.
    const char* alphaName() const { return carrier ? alpha.name() : "none"; }
};

// The statements of a file that disagree with each other: the attribute
// bits against the depth and against the extension area's attributes type.
std::vector<std::string> statementConflicts(const TgaFacts& facts);

// Checks the file that info describes (opened by the filter at path).
// False only when the file cannot be read at all, with *error.
bool checkTga(const FilterModule& filter, const std::string& path, const TgaInfo& info,
              TgaCheck* check, std::string* error);
