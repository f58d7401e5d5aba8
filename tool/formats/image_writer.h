#pragma once

// Writing image files other than TGA through the libraries made for them,
// one row at a time, top row first.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool/formats/image_format.h"
#include "tool/formats/image_metadata.h"
#include "tool/formats/image_shape.h"
#include "tool/formats/row_needs.h"

struct WriteOptions {
    int pngLevel = 6;      // zlib level 0..9
    int jpegQuality = 90;  // 1..100
    ImageMetadata metadata;  // written where the format has a place for it (PNG)
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Takes the next row (shape.width * 4 bytes of RGBA), top row first.
    virtual bool writeRow(const uint8_t* rgba, std::string* error) = 0;
    // A writer that keeps only red, green and blue may take its rows packed
    // so (shape.width * 3 bytes), in place of writeRow, which saves a pass
    // over every row to drop the alpha byte.
    virtual bool takesRgbRows() const { return false; }
    virtual bool writeRgbRow(const uint8_t* rgb, std::string* error) {
        (void)rgb;
        *error = "rows of red, green and blue are not taken by this writer";
        return false;
    }
    // A writer whose rows each have a place of their own in a file it can
    // seek in takes them in any order, y counted from the top, through the
    // two calls below (in place of writeRow and writeRgbRow); a picture
    // stored bottom row first then needs no turning.
    virtual bool placesRows() const { return false; }
    virtual bool writeRowAt(uint32_t y, const uint8_t* rgba, std::string* error) {
        (void)y;
        (void)rgba;
        *error = "rows in any order are not taken by this writer";
        return false;
    }
    virtual bool writeRgbRowAt(uint32_t y, const uint8_t* rgb, std::string* error) {
        (void)y;
        (void)rgb;
        *error = "rows in any order are not taken by this writer";
        return false;
    }
    // A writer that cannot place its rows and stores them bottom first
    // takes them so through writeRow, each written as it comes: where the
    // picture waits is then the caller's to choose.
    virtual bool takesBottomFirst() const { return false; }
    // The rows this writer takes best, and row y given so.
    RowNeeds needs() const { return RowNeeds{takesRgbRows(), placesRows(), takesBottomFirst()}; }
    bool put(uint32_t y, const uint8_t* row, std::string* error) {
        const RowNeeds n = needs();
        if (n.anyOrder) return n.rgb ? writeRgbRowAt(y, row, error) : writeRowAt(y, row, error);
        return n.rgb ? writeRgbRow(row, error) : writeRow(row, error);
    }
    // Completes the file once every row is written.
    virtual bool finish(std::string* error) = 0;
};

// What a writer of the format holds at most for an image of width x height
// with the given channels beyond the row or two that every writer keeps: a
// PNG is held whole for one compression, unless it is very large.
uint64_t writerHolds(ImageFormat format, uint64_t width, uint64_t height, int channels);

// Starts a file of the given format on fd, which the writer neither closes
// nor expects to be seekable (standard output may be a pipe). Null with
// *error when the format cannot hold the image.
std::unique_ptr<ImageWriter> openImageWriter(int fd, ImageFormat format, const ImageShape& shape,
                                             const WriteOptions& options, std::string* error);

// The same into memory: the file's bytes are appended to *out.
std::unique_ptr<ImageWriter> openImageWriter(std::vector<uint8_t>* out, ImageFormat format,
                                             const ImageShape& shape, const WriteOptions& options,
                                             std::string* error);
