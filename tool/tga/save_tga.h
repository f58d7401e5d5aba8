#pragma once

// Writing TGA files as a host does: fltSave with the host's prepare, getRow
// and finish operations, which convert the image to the depth being saved.

#include <string>

#include "tool/tga/filter_module.h"
#include "tool/rows/image.h"
#include "tool/tga/tga_metadata.h"
#include "tool/tga/tga_progress.h"

class OutputFile;
class PictureRows;

struct SaveChoice {
    int depth = 0;  // 8, 16, 24 or 32
    bool runLength = false;
    bool extension = true;  // append the TGA 2.0 extension area and footer
    bool topFirst = false;  // the top row stored first (descriptor bit 5)
    TgaMetadata metadata;   // the identification field, and the extension area's fields
};

// The depth that an image is saved at when the user names none.
int defaultDepthFor(const Image& image);
int defaultDepthFor(const PictureRows& rows);

// Saves the image into the output's temporary file. On failure returns
// false and sets *error. *notice, when given, gets one line (empty when
// nothing was lost) saying what the depth loses: alpha dropped, channels
// reduced to 5 bits, colours quantized (with the PSNR).
bool saveTga(const FilterModule& filter, PictureRows& image, const SaveChoice& choice,
             const OutputFile& output, const TgaProgress& progress, std::string* error,
             std::string* notice = nullptr);

// The same into the file the filter opens at writePath; finalPath is the
// name messages give. A depth of 8 reads the rows twice: once to choose the
// palette, once to save.
bool saveTgaAt(const FilterModule& filter, PictureRows& image, const SaveChoice& choice,
               const std::string& writePath, const std::string& finalPath, const TgaProgress& progress,
               std::string* error, std::string* notice = nullptr);
bool saveTgaAt(const FilterModule& filter, const Image& image, const SaveChoice& choice,
               const std::string& writePath, const std::string& finalPath, const TgaProgress& progress,
               std::string* error, std::string* notice = nullptr);
