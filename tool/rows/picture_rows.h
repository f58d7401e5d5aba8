#pragma once

// A decoded picture waiting to be saved, whose rows fltSave asks for in its
// own order: an image in memory, or rows handed over top first and held in
// memory when small, in a spill file beside the output when not.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/formats/image_shape.h"
#include "tool/rows/image.h"
#include "tool/os/spill_file.h"

class PictureRows {
public:
    PictureRows() = default;
    // Over an image in memory, which must outlive this.
    explicit PictureRows(const Image& image);
    PictureRows(const PictureRows&) = delete;
    PictureRows& operator=(const PictureRows&) = delete;

    // Rows to come, top first, through append; spillFolder is where the
    // spill file goes when the picture is larger than the tool holds.
    bool begin(const ImageShape& shape, const std::string& spillFolder, std::string* error);
    bool append(const uint8_t* rgba, std::string* error);

    uint32_t width() const { return shape_.width; }
    uint32_t height() const { return shape_.height; }
    int channels() const { return shape_.channels; }
    bool hasAlpha() const { return shape_.channels == 2 || shape_.channels == 4; }

    // Row y from the top, width * 4 bytes of RGBA, valid until the next
    // call; null with *error when the spill file cannot be read.
    const uint8_t* row(uint32_t y, std::string* error);

private:
    ImageShape shape_;
    const Image* view_ = nullptr;
    Image held_;
    SpillFile spill_;
    bool spilled_ = false;
    uint32_t appended_ = 0;
    std::vector<uint8_t> band_;  // rows read back from the spill file
    uint32_t bandFirst_ = 0;
    uint32_t bandRows_ = 0;
};
