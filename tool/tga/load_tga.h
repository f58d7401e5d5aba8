#pragma once

// Reading TGA files as a host does: the host reads the header, footer and
// extension area itself and decides from them whether and how to decode;
// the filter's fltLoad delivers the rows as stored, and they are converted
// here, as they arrive, from the file's pixel layout into an Image in its
// right orientation with alpha by the tool's one rule.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/tga/filter_module.h"
#include "tool/rows/image.h"
#include "tool/tga/tga_alpha.h"
#include "tool/tga/tga_file_facts.h"
#include "tool/tga/tga_progress.h"


// What the header says and what fltInfo reports of it. The query's fields
// come from the header when the query turns away a file that the load
// decodes (15-bit colour, rows wider than the query's limits).
struct TgaInfo {
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t imageSize = 0;   // the query's, 0 when it refused
    std::string compression;  // the query's, empty for plain files
    int32_t viewOrigin = 0;
    int32_t colorOrder = 0;

    uint8_t imageType = 0;
    uint8_t colorMapEntrySize = 0;
    uint16_t colorMapFirst = 0;
    uint16_t colorMapLength = 0;

    int32_t queryResult = 0;  // the filter's own verdict on the header
    TgaFacts facts;
    AlphaRule alpha;
};

// Describes the file. False when it cannot be opened or the tool does not
// decode it; then *error says why, in words with the result code, and *code
// is that code (left alone when the file could not even be opened).
bool queryTga(const FilterModule& filter, const std::string& path, TgaInfo* info,
              std::string* error, int32_t* code = nullptr);

struct TgaLoadOptions {
    bool keepPartial = false;  // keep the rows of a truncated file
    bool storedOrder = false;  // rows as stored: bit 4 (right to left) not applied
    // The caller's own queryTga of this file, so that the load does not
    // open it and ask the filter again; null to let the load ask.
    const TgaInfo* queried = nullptr;
};

struct TgaLoad {
    // The picture; of a partial load only the rows recovered, which are the
    // picture's rows from firstRow on (a bottom-first file that ends early
    // has delivered its bottom rows). The others are transparent, and cost
    // nothing until they are written.
    Image image;
    uint32_t firstRow = 0;
    uint32_t rowsDecoded = 0;
    uint32_t rows = 0;     // the picture's height
    bool partial = false;  // a damaged file of which only some rows were kept
    std::string damage;    // what was wrong with it, in words
    int32_t code = 1;      // the filter's result, when it refused the file
    // Things the image shows that the file did not say the way it should
    // (damaged footer, indices beyond the colour map): --strict fails on
    // them. Notes say how the rule read the file, and are never failures.
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
};

// Loads the file. A truncated file is an error unless keepPartial is set,
// in which case the rows decoded are kept and the rest left transparent.
// Memory follows the rows delivered, never the header's word alone.
bool loadTga(const FilterModule& filter, const std::string& path, const TgaLoadOptions& options,
             const TgaProgress& progress, TgaLoad* load, std::string* error);

// What every load does first: the query (or the caller's, options.queried),
// the header's warnings and the refusal of a file whose bytes cannot hold
// its rows (unless options.keepPartial).
bool openTgaLoad(const FilterModule& filter, const std::string& path,
                 const TgaLoadOptions& options, TgaInfo* info, TgaLoad* load, std::string* error);

// Why a load that returned code failed, in words with the code.
std::string loadFailure(int32_t code, uint32_t rowsDecoded, uint32_t rows, const TgaFacts& facts);

// The warning for pixels that index no entry of the colour map, and the
// note for an alpha channel that is 0 everywhere.
std::string outsideMapWarning(uint64_t pixels, const TgaFacts& facts);
std::string unusedAlphaNote();

// The channels (tool/rows/image.h) of a file's picture.
int channelsFor(const TgaFacts& facts, bool alpha);

// Row y of the picture, from the top: of a partial load, transparent (a
// row of width zero pixels) where the file delivered none.
inline const uint8_t* pictureRow(const TgaLoad& load, uint32_t y, const uint8_t* transparent) {
    if (y < load.firstRow || y - load.firstRow >= load.image.height) return transparent;
    return load.image.row(y - load.firstRow);
}

// The load's warnings and notes as lines for standard error, each naming
// the file.
std::string loadMessages(const std::string& file, const TgaLoad& load);

// The failure that --strict makes of a load's warnings, or empty.
std::string strictFailure(const std::string& file, const TgaLoad& load);
