#pragma once

// Reading image files other than TGA through the libraries made for them,
// one row at a time. Inputs are hostile: a reader checks what a header
// declares against what the file can hold before it allocates for it, and
// opening one reads its header only, so that the caller can judge the size
// (against TGA's limits, against a memory budget) before a pixel is decoded.

#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/image_format.h"
#include "tool/formats/image_metadata.h"
#include "tool/formats/image_shape.h"

class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual const ImageShape& shape() const = 0;
    // Fills rgba (shape().width * 4 bytes) with the next row, top row first.
    // On failure returns false and sets *error to the library's own reason.
    virtual bool readRow(uint8_t* rgba, std::string* error) = 0;
    // What the file says beside its pixels, as far as the reader takes it.
    virtual const ImageMetadata& metadata() const {
        static const ImageMetadata none;
        return none;
    }
    // Bits of a sample in the file, of which the rows keep the top 8.
    virtual int sampleBits() const { return 8; }
    // The bytes the reader holds beyond a row or two: all of a picture that
    // its format decodes only whole (an interlaced PNG, an interlaced GIF
    // frame, a progressive JPEG's coefficients). Known from the header,
    // before anything is decoded: such a picture is decoded at the first
    // readRow, so that a caller can judge it against a budget first.
    virtual uint64_t heldBytes() const { return 0; }
};

// Opens a reader on fd, a regular file that the reader reads from its start
// and does not close. Null with *error (the library's own reason for that
// format) when the file is not one.
std::unique_ptr<ImageReader> openImageReader(int fd, ImageFormat format, std::string* error);

// The same on bytes in memory, which must outlive the reader.
std::unique_ptr<ImageReader> openImageReader(const uint8_t* data, size_t size, ImageFormat format,
                                             std::string* error);

// Sets the largest decoded image (width * height * 4 bytes) the readers
// take; by default any whose sides fit. The fuzz targets keep memory small
// with it.
void setLargestImageBytes(uint64_t bytes);
