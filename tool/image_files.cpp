/*
 * Turns whole pictures in memory into file bytes and back, a row at a time through the writer or
 * reader opened for the format. Encoding opens a writer, hands it the rows from row 0 on and then
 * finishes it. Decoding tells the format from the bytes, opens a reader and lets readImage size
 * the picture and fill it. The messages about output names ask outputKindFor, so they list just
 * the extensions that it accepts.
 */
#include "tool/image_files.h"

#include <fstream>
#include <iterator>
#include <new>

#include "tool/formats/image_reader.h"

bool outputKindFor(const std::string& path, ImageFormat* kind) {
    // A local takes the parsed format, so *kind keeps its old value when the answer is false.
    ImageFormat format;
    if (!formatFromExtension(path, &format) || !formatIsWritable(format)) return false;
    *kind = format;
    return true;
}

std::string writableExtensions() {
    static const char* const names[] = {".png", ".jpg", ".jpeg", ".bmp", ".pam", ".ppm", ".pgm", ".pnm"};
    std::vector<std::string> kept;
    for (const char* name : names) {
        ImageFormat format;
        if (outputKindFor(name, &format)) kept.push_back(name);
    }
    std::string words;
    // Three names read ".png, .jpg or .bmp". The test for i == 0 comes first, so a single name
    // stands alone, without " or " before it.
    for (size_t i = 0; i < kept.size(); ++i)
        words += (i == 0 ? "" : i + 1 == kept.size() ? " or " : ", ") + kept[i];
    return words;
}

std::string cannotWrite(const std::string& path) {
    std::string extension;
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot counts only after the last separator of either kind: "out.d/picture" has no extension,
    // and the one in the message is then empty.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) extension = path.substr(dot);
    return path + ": tgafilter writes no " + extension + " files (decode writes " + writableExtensions() +
           ", encode .tga)";
}

std::vector<uint8_t> encodeImage(const Image& image, ImageFormat kind, const WriteOptions& options,
                                 std::string* error) {
    std::string why;
    std::vector<uint8_t> out;
    ImageShape shape;
    shape.width = image.width;
    shape.height = image.height;
    shape.channels = image.channels;
    auto writer = openImageWriter(&out, kind, shape, options, &why);
    bool ok = writer != nullptr;
    for (uint32_t y = 0; ok && y < image.height; ++y) ok = writer->writeRow(image.row(y), &why);
    if (ok) ok = writer->finish(&why);
    // A writer may have put bytes into out before it failed. Clearing them makes the empty result
    // a sign of failure that works for callers who pass no error pointer too.
    if (!ok) {
        if (error != nullptr) *error = why;
        out.clear();
    }
    return out;
}

bool readImage(ImageReader& reader, Image* image, std::string* error) {
    const ImageShape& shape = reader.shape();
    // The size is the file's own claim, so it is tested before any memory is asked for.
    if (!imageFitsMemory(shape.width, shape.height)) {
        *error = "an image of " + std::to_string(shape.width) + " x " +
                 std::to_string(shape.height) + " pixels is larger than this tool holds in memory";
        return false;
    }
    // A size that passes the test above can still be more than the system grants; the exception
    // then becomes an ordinary error.
    try {
        image->rgba.resize(size_t(shape.width) * shape.height * 4);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for an image of " + std::to_string(shape.width) + " x " +
                 std::to_string(shape.height) + " pixels";
        return false;
    }
    image->width = shape.width;
    image->height = shape.height;
    image->channels = shape.channels;
    // A failing row ends the read with the image at its full size and only some rows read, so
    // callers must go by the return value.
    for (uint32_t y = 0; y < shape.height; ++y)
        if (!reader.readRow(image->row(y), error)) return false;
    return true;
}

bool looksLikeDecodableImage(const std::vector<uint8_t>& bytes) {
    ImageFormat format;
    return formatFromBytes(bytes.data(), bytes.size(), &format);
}

bool decodeImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    ImageFormat format;
    if (!formatFromBytes(bytes.data(), bytes.size(), &format)) {
        *error = "not an image this tool reads (PNG, JPEG, BMP, GIF, PAM, PPM or TGA)";
        return false;
    }
    auto reader = openImageReader(bytes.data(), bytes.size(), format, error);
    return reader != nullptr && readImage(*reader, image, error);
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot be opened for reading";
        return false;
    }
    // Old contents are replaced. An empty file gives no bytes and still counts as read.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot be read";
        return false;
    }
    return true;
}
