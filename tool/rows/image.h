#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An image in the tool's hands: 8-bit red, green, blue, alpha for every
// pixel, rows from the top. channels says what the pixels really carry, so
// that a grey or opaque image is written back as such: 1 grey, 2 grey and
// alpha, 3 colour, 4 colour and alpha.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 4;
    std::vector<uint8_t> rgba;

    bool hasAlpha() const { return channels == 2 || channels == 4; }
    bool isGrey() const { return channels <= 2; }
    uint8_t* row(uint32_t y) { return rgba.data() + static_cast<size_t>(y) * width * 4; }
    const uint8_t* row(uint32_t y) const {
        return rgba.data() + static_cast<size_t>(y) * width * 4;
    }
};

// The largest image the tool holds in memory (128 million pixels): a 32-bit
// process has room for little more once the file's own rows and the encoded
// output sit beside it.
constexpr uint64_t kLargestImageBytes = uint64_t(512) << 20;

inline bool imageFitsMemory(uint64_t width, uint64_t height) {
    return width * height * 4 <= kLargestImageBytes;
}
