#pragma once

#include <cstdint>

// Writes the host bitmap of a SaveRequest as a TGA file, bottom row first,
// with the host's prepare, getRow and finish doing every conversion: the
// worker behind fltSave. Takes a non-null SaveRequest record.
int32_t saveImage(uint8_t* saveRequest);
