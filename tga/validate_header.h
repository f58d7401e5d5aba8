#pragma once

#include <cstdint>

#include "tga/tga_header.h"

// The one acceptance rule for headers: true for a header the filter reads.
// May set colorMapType from 0 to 1 in the caller's copy of an accepted
// colour-mapped header that declares a colour map length.
bool validateHeader(TgaHeader& header);
