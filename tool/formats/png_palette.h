#pragma once

// A PNG file of colour type 3 (a palette and a byte a pixel) for a picture
// whose every pixel is one of at most 256 known colours: the palette's
// chunks, and each row's pixels turned into their entries.

#include <spng.h>

#include <cstdint>
#include <vector>

class PaletteIndexer {
public:
    // entries: red, green, blue, alpha of each, at most 256 and distinct.
    explicit PaletteIndexer(const std::vector<uint8_t>& entries);

    // Writes the entry of each of width RGBA pixels to out. False when a
    // pixel is no entry's colour.
    bool index(const uint8_t* rgba, uint32_t width, uint8_t* out) const;

    // Sets PLTE, and tRNS where an entry is not opaque. Returns libspng's code.
    int setChunks(spng_ctx* ctx) const;

private:
    static constexpr uint32_t kSlots = 1024;  // a power of two, four times the entries
    std::vector<uint8_t> entries_;
    uint32_t keys_[kSlots];
    int16_t slots_[kSlots];  // the entry of each key, -1 for none
};
