#pragma once

// The project's own sample images: one small TGA file for every accepted
// image type and storage, both origins, colour maps of every common entry
// size, an identification field, and run-length streams whose packets cross
// row ends and input-buffer ends. Each comes with what a load must deliver.

#include <cstdint>
#include <string>
#include <vector>

struct Sample {
    std::string name;          // file name, e.g. "truecolor24-rle.tga"
    std::string description;
    std::vector<uint8_t> file; // the TGA file
    uint32_t width;
    uint32_t height;
    uint32_t pixelBytes;       // bytes per stored pixel
    int32_t origin;            // ORIGIN_TOP_LEFT or ORIGIN_BOTTOM_LEFT
    std::vector<uint8_t> rows; // every row in file order, as the load delivers them
    std::vector<uint8_t> palette; // 256 four-byte entries the bitmap should get
    uint32_t colorCount;
    bool hasPalette;           // whether the load sets a palette
};

std::vector<Sample> makeSampleSet();

// The whole pixel stream as run-length packets, ignoring row ends, so that
// packets run from one row into the next: runs of two or more become run
// packets, everything else raw packets.
std::vector<uint8_t> packetStream(const std::vector<uint8_t>& pixels, uint32_t pixelBytes);
