#pragma once

#include <cstdint>

#include "host/host_services.h"

// Encodes one row as run-length packets into out (room for rowBytes plus one
// byte per pixel) and writes it with a single hostWrite. Returns RESULT_OK,
// RESULT_NO_MEMORY or RESULT_WRITE_FAILED.
int32_t encodeRleRow(HostHandle file, const uint8_t* row, uint8_t* out, uint32_t rowBytes,
                     int32_t bitsPerPixel);
