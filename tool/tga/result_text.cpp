/*
 * Turns a numeric result code into the spelling of its constant, and joins that name with the
 * number for use in messages. A value that matches no case still yields a name, so a quoted code
 * reads properly for a callback's own values too.
 */
#include "tool/tga/result_text.h"

#include "host/result.h"

const char* resultName(int32_t code) {
    switch (code) {
        case RESULT_OK: return "RESULT_OK";
        case RESULT_FAILED: return "RESULT_FAILED";
        case RESULT_NO_MEMORY: return "RESULT_NO_MEMORY";
        case RESULT_WRITE_FAILED: return "RESULT_WRITE_FAILED";
        case RESULT_READ_FAILED: return "RESULT_READ_FAILED";
        case RESULT_NO_FILE_NAME: return "RESULT_NO_FILE_NAME";
        case RESULT_BAD_FORMAT: return "RESULT_BAD_FORMAT";
        case RESULT_OPEN_FAILED: return "RESULT_OPEN_FAILED";
        case RESULT_NULL_REQUEST: return "RESULT_NULL_REQUEST";
        case RESULT_CREATE_FAILED: return "RESULT_CREATE_FAILED";
        case RESULT_BAD_BPP: return "RESULT_BAD_BPP";
    }
    return "no result code";
}

std::string quoteResult(int32_t code) {
    return std::string("(") + resultName(code) + ", " + std::to_string(code) + ")";
}
