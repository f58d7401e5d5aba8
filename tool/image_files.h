#pragma once

// Image files other than TGA, through stb_image and stb_image_write, and the
// two Netpbm formats that are simple enough to write here.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/image.h"

enum class ImageKind { png, pam, ppm };

// The kind of output that a file name asks for by its extension; false when
// it names none of them.
bool outputKindFor(const std::string& path, ImageKind* kind);

std::vector<uint8_t> encodeImage(const Image& image, ImageKind kind);

// Decodes PNG, JPEG, BMP, GIF, PPM/PGM or PAM bytes. On failure returns false
// and sets *error to what is wrong in words.
bool decodeImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error);

// Whether the bytes look like a format that decodeImage reads.
bool looksLikeDecodableImage(const std::vector<uint8_t>& bytes);

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
