#pragma once

#include <cstdint>

// Reports what a TGA file holds from its header: the worker behind fltInfo.
// Takes a non-null InfoRequest record.
int32_t queryInfo(uint8_t* infoRequest);
