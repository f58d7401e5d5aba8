#pragma once

// The colours of an image while they number 256 or fewer, so that such an
// image can be written as a palette and one byte a pixel.

#include <cstddef>
#include <cstdint>

class PngPalette {
public:
    PngPalette();

    // The index of a colour (red, green, blue, alpha from the low byte up),
    // given the next one when the colour is new. False once the image has
    // more colours than a palette holds; the table is then of no use.
    bool indexOf(uint32_t colour, uint8_t* index) {
        if (colour == lastColour_ && count_ != 0) {
            *index = lastIndex_;
            return true;
        }
        return find(colour, index);
    }

    size_t size() const { return count_; }
    uint32_t colour(size_t i) const { return colours_[i]; }

private:
    bool find(uint32_t colour, uint8_t* index);

    static constexpr size_t kMost = 256;
    // Four slots a colour keep the probes short.
    static constexpr size_t kSlots = 1024;
    uint32_t colours_[kMost];
    int16_t slots_[kSlots];  // an index into colours_, or -1
    size_t count_ = 0;
    uint32_t lastColour_ = 0;
    uint8_t lastIndex_ = 0;
};
