#pragma once

// PNG's row filters. Each row is written after one of five predictions of
// its bytes from the bytes to their left and above; the one chosen is the
// one whose differences, read as signed bytes, sum to the least magnitude,
// which is the usual sign of the row that compresses best.

#include <cstddef>
#include <cstdint>

enum class PngFilter : uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// Filters `bytes` bytes of row, of `step` bytes a pixel, against above
// (the row before, unfiltered; all zero for the first row) into out:
// the filter's type, then the bytes + 1 filtered. With choose false the row is
// written unfiltered.
void filterPngRow(const uint8_t* row, const uint8_t* above, size_t bytes, int step, bool choose,
                  uint8_t* out);

// The same with the filter given.
void filterPngRowWith(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t bytes, int step,
                      uint8_t* out);

// filterPngRow in plain C whatever the processor has: what the vector code
// is checked against.
void filterPngRowPortable(const uint8_t* row, const uint8_t* above, size_t bytes, int step, bool choose,
                          uint8_t* out);
