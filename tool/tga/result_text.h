#pragma once

#include <cstdint>
#include <string>

// The name of a result code of host/result.h ("RESULT_BAD_FORMAT"), or
// "no result code" for a value that is none of them (a callback's own value).
const char* resultName(int32_t code);

// "(RESULT_BAD_FORMAT, -9)": how a message quotes the code it is about.
std::string quoteResult(int32_t code);
