#pragma once

// Reading a TGA file's picture as rows, top first, in bounded memory: the
// rows go from the filter's callback through the conversion (orientation,
// palette, alpha rule) straight to the consumer. Files stored top row first
// take one load, and so does every file for a consumer that places each
// row itself. Plain files stored bottom row first are loaded in bands from
// the top, each band's rows turned in memory. Run-length files stored
// bottom row first, which decode only from their start (and plain files
// whose rows lie past the 2 GiB a band's seek reaches), are held in memory
// when small and otherwise put in a spill file beside the output and read
// back from the top. Where the alpha rule or the colour map's warning needs
// every pixel before the first row is written, a first load only looks.

#include <cstdint>
#include <functional>
#include <string>

#include "tool/tga/filter_module.h"
#include "tool/tga/load_tga.h"
#include "tool/tga/tga_progress.h"


// What streaming a picture of width x height holds at most: the rows held or
// a band, and a row on its way.
uint64_t streamedRowBytes(uint64_t width, uint64_t height);

class TgaRowStream {
public:
    // Takes row y, counted from the top (width * 4 bytes of RGBA). Rows come
    // top first unless deliver was told any order will do. May not throw.
    using RowSink = std::function<bool(uint32_t y, const uint8_t* row, std::string* error)>;

    // Queries the file, refuses what the loads would, and looks at every
    // pixel where the rules need to. Fills load's code, warnings and notes,
    // and load->image's width, height and channels (no pixels).
    bool open(const FilterModule& filter, const std::string& path, const TgaLoadOptions& options,
              const TgaProgress& progress, TgaLoad* load, std::string* error);

    // Hands every row to sink, top first. spillFolder is where a spill file
    // is made, if one is needed. With rgb the rows are red, green, blue
    // (width * 3 bytes), which only canDeliverRgb pictures are given as.
    // With anyOrder the rows come in the file's own order (bottom first for
    // most files), for a consumer that places each row itself: one load,
    // and no band, held picture or spill file.
    bool deliver(const std::string& spillFolder, const RowSink& sink, std::string* error,
                 bool rgb = false, bool anyOrder = false);
    // Premultiplied colour needs its alpha to be divided out.
    bool canDeliverRgb() const;
    // Whether deliver failed on the file itself, not on the sink or spill.
    bool fileFailed() const { return fileFailed_; }

private:
    const FilterModule* filter_ = nullptr;
    std::string path_;
    TgaProgress progress_;
    TgaInfo info_;
    bool alpha_ = false;
    bool storedOrder_ = false;
    bool fileFailed_ = false;
};
