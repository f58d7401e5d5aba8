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
        // Most pixels are found at their first slot: the probe and the
        // adding of a new colour are out of line.
        const Slot& s = slots_[slotOf(colour)];
        if (s.index >= 0 && s.colour == colour) {
            *index = static_cast<uint8_t>(s.index);
            return true;
        }
        return find(colour, index);
    }

    size_t size() const { return count_; }
    uint32_t colour(size_t i) const { return colours_[i]; }

private:
    struct Slot {
        uint32_t colour;
        int32_t index;  // into colours_, or -1 for an empty slot
    };
    static constexpr size_t kMost = 256;
    // Four slots a colour keep the probes short.
    static constexpr size_t kSlots = 1024;

    static size_t slotOf(uint32_t colour) { return (colour * 0x9E3779B1u) >> 22; }
    bool find(uint32_t colour, uint8_t* index);

    Slot slots_[kSlots];
    uint32_t colours_[kMost];
    size_t count_ = 0;
};
