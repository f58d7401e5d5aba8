#pragma once

// Rows that wait between a source that gives them in one order and a sink
// that takes them in another: put in any order, read back a row or a band
// at a time. They are held in memory up to a budget and kept in a spill
// file beside the output past it. A row never put reads as zero bytes,
// which for RGBA is transparent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tool/os/large_buffer.h"
#include "tool/os/spill_file.h"

// Pictures of at most this many bytes are held in memory; larger ones go
// to a spill file.
constexpr uint64_t kHeldRowsBytes = uint64_t(64) << 20;
// What one band read back from a spill file holds, in bytes.
constexpr uint64_t kBandBytes = uint64_t(4) << 20;

// The rows of rowBytes each that one band of a picture of height rows holds:
// at least one, at most the picture.
uint32_t rowsPerBand(size_t rowBytes, uint32_t height);

// What a store of height rows of rowBytes each holds in memory at most.
uint64_t storedBytes(size_t rowBytes, uint32_t height);

class RowStore {
public:
    RowStore() = default;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // Room for height rows of rowBytes each: held when they fit heldBytes,
    // else in a spill file made in spillFolder. False with *error.
    bool begin(uint32_t height, size_t rowBytes, const std::string& spillFolder,
               std::string* error, uint64_t heldBytes = kHeldRowsBytes);

    // Puts row y in its place; a row put twice keeps the second.
    bool put(uint32_t y, const uint8_t* row, std::string* error);

    // count rows from first on, one after another, valid until the next
    // read; count is at most bandRows(). Null with *error when the spill
    // file cannot be read.
    const uint8_t* rows(uint32_t first, uint32_t count, std::string* error);
    // Row y alone, read back with the band around it, whichever way the
    // reads run.
    const uint8_t* row(uint32_t y, std::string* error);

    // The most rows one read gives: all of them when held.
    uint32_t bandRows() const { return spilled_ ? bandRows_ : height_; }
    uint32_t height() const { return height_; }
    // Whether row y was put.
    bool has(uint32_t y) const { return y < height_ && written_[y]; }
    size_t rowBytes() const { return rowBytes_; }
    bool spilled() const { return spilled_; }

    // Held rows that arrive bottom first: another thread faults the
    // block's pages in from the top meanwhile.
    void expectBottomFirst();

private:
    uint32_t height_ = 0;
    size_t rowBytes_ = 0;
    bool spilled_ = false;
    std::vector<bool> written_;
    LargeBuffer held_;
    SpillFile spill_;
    uint32_t bandRows_ = 0;
    std::vector<uint8_t> band_;  // rows read back from the spill file
    uint32_t bandFirst_ = 0;
    uint32_t bandCount_ = 0;
    std::vector<uint8_t> zeros_;  // a row never put
};
