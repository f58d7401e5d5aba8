#pragma once

#include <cstdint>

#include "tga/tga_header.h"

// The one acceptance rule for headers. Returns RESULT_OK or RESULT_BAD_FORMAT;
// may set colorMapType from 0 to 1 in the caller's copy of an accepted
// colour-mapped header that declares a colour map length.
int32_t validateHeader(TgaHeader& header);
