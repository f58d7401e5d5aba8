#pragma once

// Image files other than TGA as whole images in memory, through the row
// readers and writers of tool/formats.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/formats/image_format.h"
#include "tool/formats/image_writer.h"
#include "tool/image.h"

// The formats decode writes are named by ImageFormat; the old name stays
// for the callers that use it.
using ImageKind = ImageFormat;

// The writable format that a file name asks for by its extension (.png
// .pam .ppm .pgm .pnm .bmp .jpg .jpeg, as this build writes them); false
// when it names none of them.
bool outputKindFor(const std::string& path, ImageFormat* kind);

// Those extensions in words: ".png, .jpg, ... or .pnm".
std::string writableExtensions();

// The one message for an output name whose extension names a format this
// tool does not write, whatever the extension.
std::string cannotWrite(const std::string& path);

// The image in the given format; empty, with *error when given, when the
// format cannot hold it.
std::vector<uint8_t> encodeImage(const Image& image, ImageFormat kind,
                                 const WriteOptions& options = WriteOptions(),
                                 std::string* error = nullptr);

// Decodes PNG, JPEG, BMP, GIF, PPM/PGM or PAM bytes, the format told from
// the bytes. On failure returns false and sets *error to the reason of the
// library for the format the bytes announce.
bool decodeImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error);

// The same from a reader already opened.
class ImageReader;
bool readImage(ImageReader& reader, Image* image, std::string* error);

// Whether the bytes announce a format that decodeImage reads.
bool looksLikeDecodableImage(const std::vector<uint8_t>& bytes);

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
