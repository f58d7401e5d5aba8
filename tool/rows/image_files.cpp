/*
 * Decodes a whole image into 8-bit RGBA by way of a row reader. decodeImage() recognises the
 * format from the bytes, opens the matching reader and hands it to readImage(), which sizes the
 * image and pulls the rows in from the top.
 */
#include "tool/rows/image_files.h"

#include <new>

#include "tool/formats/image_reader.h"

bool readImage(ImageReader& reader, Image* image, std::string* error) {
    const ImageShape& shape = reader.shape();
    // Checked before allocating: 16384 x 8192 pixels come to exactly the 512 MiB allowed, and one
    // more row is refused.
    if (!imageFitsMemory(shape.width, shape.height)) {
        *error = "an image of " + std::to_string(shape.width) + " x " +
                 std::to_string(shape.height) + " pixels is larger than this tool holds in memory";
        return false;
    }
    try {
        image->rgba.resize(size_t(shape.width) * shape.height * 4);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for an image of " + std::to_string(shape.width) + " x " +
                 std::to_string(shape.height) + " pixels";
        return false;
    }
    // Set before the loop, because row() works out its address from width. A row that fails later
    // leaves the image sized but partly filled.
    image->width = shape.width;
    image->height = shape.height;
    image->channels = shape.channels;
    for (uint32_t y = 0; y < shape.height; ++y)
        if (!reader.readRow(image->row(y), error)) return false;
    return true;
}

// Goes by recognition alone; a damaged file can pass here and still fail in decodeImage().
bool looksLikeDecodableImage(const std::vector<uint8_t>& bytes) {
    ImageFormat format;
    return formatFromBytes(bytes.data(), bytes.size(), &format);
}

bool decodeImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    ImageFormat format;
    if (!formatFromBytes(bytes.data(), bytes.size(), &format)) {
        *error = notAnImageTheToolReads();
        return false;
    }
    auto reader = openImageReader(bytes.data(), bytes.size(), format, error);
    return reader != nullptr && readImage(*reader, image, error);
}
