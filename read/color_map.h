#pragma once

#include <cstdint>

#include "host/host_services.h"
#include "tga/tga_header.h"

// Reads, skips or ignores the colour map (the file handle stands just after
// the identification field), synthesises the grey palette where the image
// calls for it, and gives the bitmap its colour count and palette. Returns
// RESULT_OK, RESULT_BAD_FORMAT for a map that ends early, or
// RESULT_READ_FAILED when the kernel reports a failed read or seek;
// *colorMapBytes receives the colour map's length in the file, which the
// load needs to find the pixel data.
int32_t loadColorMap(HostHandle file, const TgaHeader& header, uint8_t* bitmap,
                     uint32_t* colorMapBytes);

// Takes bitCount bits of src from bitOffset on (bit 0 is the lowest bit of
// the first byte) and shifts them one by one into the output from below, so
// that a field of up to 8 bits lands in the first output byte bit-reversed.
void extractBits(const uint8_t* src, uint32_t bitOffset, uint32_t bitCount, uint8_t* out);
