#pragma once

#include <cstdint>

#include "host/host_services.h"

// Writes the 18-byte header and, at 8 bits per pixel, the 256-entry 24-bit
// colour map taken from the palette block (entries from byte 8 on). Returns
// RESULT_OK or RESULT_WRITE_FAILED.
int32_t writeHeader(HostHandle file, const uint8_t* convertedBitmap, int32_t bitsPerPixel,
                    const uint8_t* paletteBlock, int32_t runLength);
