#pragma once

// Which TGA files the tool decodes, decided from the header it reads itself
// (the filter's query turns away files that its load decodes), and whether a
// file's bytes can hold what its header declares, before anything is
// allocated for it.

#include <cstdint>
#include <string>

#include "tool/tga/tga_file_facts.h"

struct Refusal {
    std::string words;  // empty when there is nothing to refuse
    int32_t code = 0;   // the result code it is reported with

    explicit operator bool() const { return !words.empty(); }
};

// Why the tool does not decode a file with this header: which field and
// value (image type, colour-map type, depth for that type, colour map).
Refusal headerRefusal(const TgaFacts& facts);

// The largest side a TGA header holds (16 bits).
constexpr uint64_t kLargestTgaSide = 65535;

// Why a picture of width x height is not one a TGA file holds: it has no
// pixels, or a side past kLargestTgaSide. Empty when it is one. Judged from
// a header, before anything is decoded for it.
std::string tgaSizeRefusal(uint64_t width, uint64_t height);

// Why the file's bytes cannot hold what the header declares: an
// identification field, colour map or pixel data that ends early. A plain
// file's size is exact; a run-length file holds at most 128 pixels for
// every packet of one header byte and one pixel value. With keepPartial the
// pixel data may be short, as long as they can hold one row.
Refusal sizeRefusal(const TgaFacts& facts, bool keepPartial);

// The most rows of pixels that the file's bytes can hold (the height when
// they can hold all of them).
uint32_t rowsTheBytesHold(const TgaFacts& facts);

// The filter's bitmap for this file, rows padded to 4 bytes, as its query
// reports it in imageSize.
uint64_t decodedBitmapBytes(const TgaFacts& facts);
