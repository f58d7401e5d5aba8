/*
 * Encodes a partly loaded picture at the full height the load reports, one row at a time, stopping
 * at the first failure.
 */
#include "tool/tga_recovered.h"

std::vector<uint8_t> encodeRecovered(const TgaLoad& load, ImageFormat format,
                                     const WriteOptions& options, std::string* error) {
    const Image& image = load.image;
    ImageShape shape;
    shape.width = image.width;
    shape.height = load.rows;
    shape.channels = image.channels;
    std::vector<uint8_t> out;
    std::string why;
    const std::vector<uint8_t> transparent(size_t(image.width) * 4, 0);
    auto writer = openImageWriter(&out, format, shape, options, &why);
    bool ok = writer != nullptr;
    for (uint32_t y = 0; ok && y < load.rows; ++y) {
        // With firstRow 2 and 3 image rows, rows 2 to 4 come from the image; 0, 1 and 5 onward are
        // blank.
        const bool recovered = y >= load.firstRow && y - load.firstRow < image.height;
        ok = writer->writeRow(recovered ? image.row(y - load.firstRow) : transparent.data(), &why);
    }
    if (ok) ok = writer->finish(&why);
    if (!ok) {
        *error = why;
        out.clear();
    }
    return out;
}
