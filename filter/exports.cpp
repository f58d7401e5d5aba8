#include <cstdint>

#include "filter/result.h"
#include "host/call_convention.h"
#include "read/info_query.h"
#include "read/load_image.h"
#include "write/save_image.h"

#if defined(_WIN32)
#  define FILTER_EXPORT __declspec(dllexport)
// The loader calls DllMain with __stdcall whatever convention the exports use.
#  define DLLMAIN_CALL __stdcall
#else
#  define FILTER_EXPORT __attribute__((visibility("default")))
#  define DLLMAIN_CALL
#endif

extern "C" {

FILTER_EXPORT int32_t DLLMAIN_CALL DllMain(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

FILTER_EXPORT int32_t TGA_CALL fltInfo(void* request) {
    if (request == nullptr) return RESULT_NULL_REQUEST;
    return queryInfo(static_cast<uint8_t*>(request));
}

FILTER_EXPORT int32_t TGA_CALL fltLoad(void* request) {
    if (request == nullptr) return RESULT_NULL_REQUEST;
    return loadImage(static_cast<uint8_t*>(request));
}

FILTER_EXPORT int32_t TGA_CALL fltSave(void* request) {
    if (request == nullptr) return RESULT_NULL_REQUEST;
    return saveImage(static_cast<uint8_t*>(request));
}

}  // extern "C"
