#pragma once

// Image files other than TGA read whole into memory, through the row
// readers of tool/formats.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/formats/image_format.h"
#include "tool/rows/image.h"

// Decodes PNG, JPEG, BMP, GIF, PPM/PGM or PAM bytes, the format told from
// the bytes. On failure returns false and sets *error to the reason of the
// library for the format the bytes announce.
bool decodeImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error);

// The same from a reader already opened.
class ImageReader;
bool readImage(ImageReader& reader, Image* image, std::string* error);

// Whether the bytes announce a format that decodeImage reads.
bool looksLikeDecodableImage(const std::vector<uint8_t>& bytes);
