/*
 * Hands out the rows of a picture that may be too large to hold in memory. The picture is wrapped
 * by the constructor, or held whole or spilled to disk by begin(); view_ points at the image in
 * the first two cases, and row() reads bands of the spill file in the third. After begin() the
 * rows are appended from the top before row() asks for them.
 */
#include "tool/rows/picture_rows.h"

#include <algorithm>
#include <new>

#include "tool/tga/tga_stream.h"

// Keeps a pointer and copies no pixels, so image has to outlive its use here.
PictureRows::PictureRows(const Image& image) : view_(&image) {
    shape_.width = image.width;
    shape_.height = image.height;
    shape_.channels = image.channels;
}

bool PictureRows::begin(const ImageShape& shape, const std::string& spillFolder,
                        std::string* error) {
    shape_ = shape;
    appended_ = 0;
    const uint64_t bytes = uint64_t(shape.width) * shape.height * 4;
    spilled_ = bytes > kHeldPictureBytes;
    if (spilled_) return spill_.create(spillFolder, size_t(shape.width) * 4, error);
    try {
        held_.rgba.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the picture";
        return false;
    }
    held_.width = shape.width;
    held_.height = shape.height;
    held_.channels = shape.channels;
    view_ = &held_;
    return true;
}

bool PictureRows::append(const uint8_t* rgba, std::string* error) {
    if (appended_ >= shape_.height) {
        *error = "more rows than the picture has";
        return false;
    }
    // Counted before the write, so a row whose write fails still uses up its number.
    const uint32_t y = appended_++;
    if (spilled_) return spill_.write(y, rgba, error);
    std::copy_n(rgba, size_t(shape_.width) * 4, held_.row(y));
    return true;
}

const uint8_t* PictureRows::row(uint32_t y, std::string* error) {
    if (view_ != nullptr) return view_->row(y);
    if (y < bandFirst_ || y >= bandFirst_ + bandRows_) {
        const size_t rowBytes = size_t(shape_.width) * 4;
        // A row longer than kBandBytes still gets a band of one row.
        const uint32_t rows = uint32_t(std::clamp<uint64_t>(kBandBytes / rowBytes, 1, shape_.height));
        // fltSave asks from the bottom up, so a band above the last ends at
        // the row asked for; a pass from the top starts its band there.
        const bool downwards = bandRows_ > 0 && y >= bandFirst_ + bandRows_;
        // With 10 rows to a band and 100 in the picture, asking first for 99 loads 90 to 99, then
        // 89 loads 80 to 89. After a band of 0 to 9, row 10 loads 10 to 19. Loading overwrites
        // band_, so pointers returned earlier no longer show their rows.
        bandFirst_ = downwards ? y : y + 1 >= rows ? y + 1 - rows : 0;
        bandRows_ = std::min(rows, shape_.height - bandFirst_);
        band_.resize(rowBytes * rows);
        if (!spill_.read(bandFirst_, bandRows_, band_.data(), error)) {
            // Marks the band empty, so the next call reads again instead of returning rows left by
            // a failed read.
            bandRows_ = 0;
            return nullptr;
        }
    }
    return band_.data() + size_t(y - bandFirst_) * shape_.width * 4;
}
