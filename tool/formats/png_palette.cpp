/*
 * Looks up colours in an open-addressed table, numbering new ones in order of arrival.
 */
#include "tool/formats/png_palette.h"

PngPalette::PngPalette() {
    for (Slot& s : slots_) s = {0, -1};
}

bool PngPalette::find(uint32_t colour, uint8_t* index) {
    size_t slot = slotOf(colour);
    while (slots_[slot].index >= 0) {
        if (slots_[slot].colour == colour) {
            *index = static_cast<uint8_t>(slots_[slot].index);
            return true;
        }
        // At most 256 of the 1024 slots fill, so the probe always reaches an empty one.
        slot = (slot + 1) % kSlots;
    }
    if (count_ == kMost) return false;
    colours_[count_] = colour;
    slots_[slot] = {colour, static_cast<int32_t>(count_)};
    *index = static_cast<uint8_t>(count_);
    ++count_;
    return true;
}
