#pragma once

// A palette of at most 256 colours for an 8-bit colour-mapped save. An image
// with at most 256 colours keeps them exactly; a richer one gets a palette
// by variance-driven median cut, refined by a few rounds of k-means.

#include <cstdint>
#include <vector>

#include "tool/image.h"

struct Quantized {
    // Red, green, blue of each entry.
    std::vector<uint8_t> palette;
    // One palette index per pixel, rows from the top.
    std::vector<uint8_t> indices;
    bool exact = false;

    uint32_t colors() const { return static_cast<uint32_t>(palette.size() / 3); }
};

Quantized quantize(const Image& image);
