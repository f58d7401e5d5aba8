#pragma once

// Reading TGA files as a host does: the file information through fltInfo,
// then the rows through fltLoad, converted here from the file's pixel layout
// into an Image.

#include <cstdint>
#include <string>

#include "tool/filter_module.h"
#include "tool/image.h"

class Progress;

// What fltInfo reports, plus the few header fields that the host reads for
// itself to tell how to convert the pixels.
struct TgaInfo {
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t imageSize = 0;
    std::string compression;  // empty for plain files
    int32_t viewOrigin = 0;
    int32_t colorOrder = 0;

    uint8_t imageType = 0;
    uint8_t colorMapEntrySize = 0;
    uint16_t colorMapFirst = 0;
    uint16_t colorMapLength = 0;
};

// Asks the filter about the file. On failure returns false and sets *error
// to what is wrong, in words, with the result code, and *code to that code
// (left alone when the file could not even be opened).
bool queryTga(const FilterModule& filter, const std::string& path, TgaInfo* info,
              std::string* error, int32_t* code = nullptr);

struct TgaLoad {
    Image image;
    uint32_t rowsDecoded = 0;
    uint32_t rows = 0;
    bool partial = false;  // a damaged file of which only some rows were kept
    std::string damage;    // what was wrong with it, in words
    int32_t code = 1;      // the filter's result, when it refused the file
};

// Loads the file. A truncated file is an error unless keepPartial is set,
// in which case the rows decoded are kept and the rest left transparent.
bool loadTga(const FilterModule& filter, const std::string& path, bool keepPartial,
             Progress* progress, TgaLoad* load, std::string* error);
