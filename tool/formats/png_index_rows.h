#pragma once

// A palette image's rows while they are held: each pixel's index at the
// fewest bits that PNG allows for the colours met so far (1, 2, 4 or 8),
// each row after a byte for its filter type, as the image data will hold
// them. A picture of two colours holds an eighth of a byte a pixel.

#include <cstddef>
#include <cstdint>
#include <memory>

class PngIndexRows {
public:
    PngIndexRows(uint32_t width, uint32_t height) : width_(width), height_(height) {}

    // The bits a pixel that `colours` colours need.
    static int bitsFor(size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

    // Room for every row at `bits` a pixel (more than now), the first
    // `filled` rows repacked into it. False without the memory.
    bool widen(int bits, uint32_t filled);

    int bits() const { return bits_; }
    // Bytes of a row with its filter byte.
    size_t stride() const { return 1 + (size_t(width_) * bits_ + 7) / 8; }
    uint8_t* data() { return rows_.get(); }

    // Row y from width indices, each less than 2 to the bits; and back.
    void put(uint32_t y, const uint8_t* indices);
    void get(uint32_t y, uint8_t* indices) const;

private:
    uint32_t width_;
    uint32_t height_;
    int bits_ = 0;
    std::unique_ptr<uint8_t[]> rows_;
};
