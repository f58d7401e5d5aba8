#pragma once

// A picture waiting to be saved, whose rows fltSave asks for in its own
// order: its shape, and its rows of RGBA in a row store.

#include <cstdint>
#include <string>

#include "tool/formats/image_shape.h"
#include "tool/rows/row_store.h"

class PictureRows {
public:
    // Rows to come through put, in any order; spillFolder is where the
    // spill file goes when the picture is larger than the tool holds.
    bool begin(const ImageShape& shape, const std::string& spillFolder, std::string* error) {
        shape_ = shape;
        return store_.begin(shape.height, size_t(shape.width) * 4, spillFolder, error);
    }
    bool put(uint32_t y, const uint8_t* rgba, std::string* error) {
        return store_.put(y, rgba, error);
    }

    uint32_t width() const { return shape_.width; }
    uint32_t height() const { return shape_.height; }
    int channels() const { return shape_.channels; }
    bool hasAlpha() const { return shape_.channels == 2 || shape_.channels == 4; }

    // Row y from the top, width * 4 bytes of RGBA, valid until the next
    // call; null with *error when the spill file cannot be read.
    const uint8_t* row(uint32_t y, std::string* error) { return store_.row(y, error); }

private:
    ImageShape shape_;
    RowStore store_;
};
