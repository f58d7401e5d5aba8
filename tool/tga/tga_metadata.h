#pragma once

// A TGA file's metadata beside its pixels (the identification field and the
// extension area's fields) and how they pass to and from other formats'
// (tool/formats/image_metadata.h): author and comments as text, the
// extension area's gamma and pixel aspect ratio as PNG's gAMA and pHYs.

#include <string>

#include "tool/formats/image_metadata.h"
#include "tool/tga/tga_file_facts.h"

// What encode writes beside the pixels, past what it always writes.
struct TgaMetadata {
    std::string id;  // the identification field, at most 255 bytes
    // Fields for the extension area: author, comments, date, job, software,
    // key colour, pixel aspect ratio, gamma; its offsets and attributes type
    // are the writer's own. Empty text, a date of zeros and ratios of 0/0
    // are not given.
    TgaExtension fields;
};

// A TGA file's, to be written into another TGA file.
TgaMetadata metadataToCarry(const TgaFacts& facts);

// A TGA file's, for a format such as PNG.
ImageMetadata imageMetadataOf(const TgaFacts& facts);

// Another format's, for a TGA file. *cut, when given, gets words for what
// did not fit (text past the fields' sizes), or stays empty.
TgaExtension extensionFieldsOf(const ImageMetadata& metadata, std::string* cut = nullptr);

// Text split into the extension area's four comment lines of 80 bytes:
// false when it does not fit.
bool commentLines(const std::string& text, std::string lines[4]);

constexpr size_t kIdFieldBytes = 255;
constexpr size_t kAuthorBytes = 40;
