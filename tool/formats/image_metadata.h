#pragma once

// What an image file says beside its pixels that the tool carries from one
// format to another: text, the gamma it was encoded for, the shape of its
// pixels. Absent fields are empty or 0.

#include <cstdint>
#include <string>

struct ImageMetadata {
    std::string author;
    std::string comment;      // lines separated by '\n'
    std::string description;  // lines separated by '\n'
    // The encoding gamma times 100000, as PNG's gAMA holds it (45455 for
    // an image made for a display gamma of 2.2); 0 when not given.
    uint32_t gamma = 0;
    // Pixels per unit across and down (PNG's pHYs); unitMetre says whether
    // the unit is the metre or only the ratio is known. 0 when not given.
    uint32_t pixelsPerUnitX = 0;
    uint32_t pixelsPerUnitY = 0;
    bool unitMetre = false;

    bool empty() const {
        return author.empty() && comment.empty() && description.empty() && gamma == 0 &&
               pixelsPerUnitX == 0;
    }
};
