#pragma once

#include <cstdint>

// Decodes a TGA file into the host's bitmap, one row at a time through the
// host's row callback: the worker behind fltLoad. Takes a non-null
// LoadRequest record.
int32_t loadImage(uint8_t* loadRequest);
