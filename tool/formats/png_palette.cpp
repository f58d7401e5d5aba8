#include "tool/formats/png_palette.h"

PngPalette::PngPalette() {
    for (int16_t& s : slots_) s = -1;
}

bool PngPalette::find(uint32_t colour, uint8_t* index) {
    size_t slot = (colour * 0x9E3779B1u) >> 22;
    while (slots_[slot] >= 0) {
        if (colours_[slots_[slot]] == colour) {
            lastColour_ = colour;
            lastIndex_ = static_cast<uint8_t>(slots_[slot]);
            *index = lastIndex_;
            return true;
        }
        slot = (slot + 1) % kSlots;
    }
    if (count_ == kMost) return false;
    colours_[count_] = colour;
    slots_[slot] = static_cast<int16_t>(count_);
    lastColour_ = colour;
    lastIndex_ = static_cast<uint8_t>(count_);
    *index = lastIndex_;
    ++count_;
    return true;
}
