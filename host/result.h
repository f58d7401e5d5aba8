#pragma once

#include <cstdint>

// The one table of result codes, part of the host interface like the records
// beside it: every layer of the filter returns them. Functions return int32_t
// rather than this enum because a host callback's value passes through
// untranslated.
enum Result : int32_t {
    RESULT_OK = 1,
    RESULT_FAILED = 0,
    RESULT_NO_MEMORY = -1,
    RESULT_WRITE_FAILED = -5,
    RESULT_READ_FAILED = -7,
    RESULT_NO_FILE_NAME = -8,
    RESULT_BAD_FORMAT = -9,
    RESULT_OPEN_FAILED = -10,
    RESULT_NULL_REQUEST = -13,
    RESULT_CREATE_FAILED = -14,
    RESULT_BAD_BPP = -27,
};
