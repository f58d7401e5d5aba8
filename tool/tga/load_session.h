#pragma once

// A TGA file's picture read as rows in bounded memory: the rows go from the
// filter's callback through the conversion (orientation, palette, alpha
// rule) to a sink, as the sink's needs say. A sink that places each row
// itself, and any sink of a file stored top row first, takes them straight
// from one load. Plain files stored bottom row first are loaded in bands
// from the top, each band turned in a row store. Run-length files stored
// bottom row first, which decode only from their start (and plain files
// whose rows lie past the 2 GiB a band's seek reaches), wait whole in a row
// store, held when small and spilled beside the output when not. Where the
// alpha rule or the colour map's warning needs every pixel before the first
// row is written, a first load only looks.
//
// A load that keeps what a damaged file gives (keepPartial, for a file that
// may end early) is one load into a row store, judged once it has ended.

#include <cstdint>
#include <string>
#include <vector>

#include "tool/formats/row_needs.h"
#include "tool/rows/row_store.h"
#include "tool/tga/filter_module.h"
#include "tool/tga/tga_progress.h"
#include "tool/tga/tga_query.h"

// What streaming a picture of width x height holds at most: the rows held or
// a band, and a row on its way.
uint64_t streamedRowBytes(uint64_t width, uint64_t height);

// Whether every pixel is seen before the first row is handed on: where the
// alpha rule needs it, and for indices beyond a colour map.
bool looksFirst(const TgaFacts& facts, const AlphaRule& rule);

// What a load under the rule holds at most for a sink that places each row
// itself: a small picture that is looked at first is read once and held,
// any other picture a row on its way.
uint64_t placedRowBytes(const TgaFacts& facts, const AlphaRule& rule);

// The channels that a load of the file may give, by its facts alone: its
// alpha, and whether a colour map holds only greys, are settled by its
// pixels.
std::vector<int> possibleChannels(const TgaFacts& facts, const AlphaRule& rule, bool keepPartial);

// Whether a load with keepPartial holds the picture whole to keep what the
// file gives: where the file may end early (a run-length file can be told
// only by decoding it) and the picture is not too large to hold. Any other
// picture streams, and cannot be recovered in part.
bool keepsWhole(const TgaInfo& info, bool keepPartial);

class TgaLoadSession {
public:
    // Queries the file (or takes options.queried), refuses what the loads
    // would, and looks at every pixel where the rules need to; a load that
    // keeps the picture whole loads it here. Fills load's code, shape,
    // warnings and notes, and of a damaged file what was kept.
    bool open(const FilterModule& filter, const std::string& path, const TgaLoadOptions& options,
              const TgaProgress& progress, TgaLoad* load, std::string* error);

    // Hands every row to sink as needs says. A spill file, if one is
    // needed, is made in options.spillFolder.
    bool deliver(const RowNeeds& needs, const RowSink& sink, std::string* error);
    // Whether deliver failed on the file itself, not on the sink or spill.
    bool fileFailed() const { return fileFailed_; }

private:
    bool keepWhole(bool partial, TgaLoad* load, std::string* error);
    bool handOnKept(const RowNeeds& needs, const RowSink& sink, std::string* error);

    const FilterModule* filter_ = nullptr;
    std::string path_;
    std::string spillFolder_;
    TgaProgress progress_;
    TgaInfo info_;
    bool alpha_ = false;
    bool storedOrder_ = false;
    bool fileFailed_ = false;
    bool kept_ = false;  // the picture waits whole in keptRows_
    RowStore keptRows_;
};
