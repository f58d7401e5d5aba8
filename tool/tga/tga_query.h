#pragma once

// Asking about a TGA file as a host does: the host reads the header, footer
// and extension area itself and decides from them whether and how to
// decode, beside what the filter's fltInfo says. What a load of the file
// (tool/tga/load_session.h) found, and its failures in words.

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "tool/tga/filter_module.h"
#include "tool/formats/image_shape.h"
#include "tool/tga/tga_alpha.h"
#include "tool/tga/tga_file_facts.h"
#include "tool/os/input_files.h"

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
    int32_t colorOrder = 0;

    int32_t queryResult = 0;  // the filter's own verdict on the header
    TgaFacts facts;
    AlphaRule alpha;
};

// Describes the file. False when it cannot be opened or the tool does not
// decode it; then *error says why, in words with the result code, and *code
// is that code (left alone when the file could not even be opened).
bool queryTga(const FilterModule& filter, const std::string& path, TgaInfo* info,
              std::string* error, int32_t* code = nullptr);
// The same of an input the tool holds open: the filter opens it by its
// name for the same file, and the facts beyond the filter's are read
// through the descriptor already open rather than by opening it again.
bool queryTga(const FilterModule& filter, const InputFile& input, TgaInfo* info,
              std::string* error, int32_t* code = nullptr);

struct TgaLoadOptions {
    bool keepPartial = false;  // keep the rows of a truncated file
    bool storedOrder = false;  // rows as stored: bit 4 (right to left) not applied
    AlphaMode alpha = AlphaMode::automatic;  // --alpha
    // The caller's own queryTga of this file, so that the load does not
    // open it and ask the filter again; null to let the load ask.
    const TgaInfo* queried = nullptr;
    // Where rows that wait for the output are spilled (tool/os/spill_file.h).
    std::string spillFolder;
};

struct TgaLoad {
    // The picture's shape; of a partial load the rows the file never gave
    // are transparent.
    ImageShape shape;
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

// One fltLoad of rows first .. first + count - 1 of the file at path, each
// handed to callback with userData, through a bitmap of the file's size and
// depth. Returns the filter's result, or RESULT_NO_MEMORY when the bitmap
// cannot be made.
int32_t runFilterLoad(const FilterModule& filter, const std::string& path, const TgaFacts& facts,
                      int32_t first, int32_t count, RowCallback callback, void* userData);

// Why a load that returned code failed, in words with the code.
std::string loadFailure(int32_t code, uint32_t rowsDecoded, uint32_t rows, const TgaFacts& facts);

// The warning for pixels that index no entry of the colour map.
std::string outsideMapWarning(uint64_t pixels, const TgaFacts& facts);

// The channels (tool/formats/image_shape.h) of a file's picture; greyMap:
// a colour map whose every entry is grey, which gives a grey picture.
int channelsFor(const TgaFacts& facts, bool alpha, bool greyMap = false);

// The load's warnings and notes as lines for standard error, each naming
// the file.
std::string loadMessages(const std::string& file, const TgaLoad& load);

// The failure that --strict makes of a load's warnings, or empty.
std::string strictFailure(const std::string& file, const TgaLoad& load);
