#include <cstdint>
#include <initializer_list>

#include "host/bytes.h"
#include "host/call_convention.h"
#include "host/host_records.h"
#include "host/result.h"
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

namespace {

// A request is refused whole when it lacks a record or a callback that the
// call would follow: nothing is opened, allocated or called first. The file
// name is not among them; each call gives its own result for a missing one.
bool holdsEvery(const uint8_t* request, std::initializer_list<uint32_t> pointerFields) {
    if (request == nullptr) return false;
    for (uint32_t offset : pointerFields)
        if (get32le(request + offset) == 0) return false;
    return true;
}

}  // namespace

extern "C" {

FILTER_EXPORT int32_t DLLMAIN_CALL DllMain(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

FILTER_EXPORT int32_t TGA_CALL fltInfo(void* request) {
    uint8_t* record = static_cast<uint8_t*>(request);
    if (!holdsEvery(record, {InfoRequest::fileInfo})) return RESULT_NULL_REQUEST;
    return queryInfo(record);
}

FILTER_EXPORT int32_t TGA_CALL fltLoad(void* request) {
    uint8_t* record = static_cast<uint8_t*>(request);
    if (!holdsEvery(record, {LoadRequest::bitmap, LoadRequest::rowCallback}))
        return RESULT_NULL_REQUEST;
    return loadImage(record);
}

FILTER_EXPORT int32_t TGA_CALL fltSave(void* request) {
    uint8_t* record = static_cast<uint8_t*>(request);
    if (!holdsEvery(record, {SaveRequest::bitmap, SaveRequest::prepare, SaveRequest::getRow,
                             SaveRequest::finish}))
        return RESULT_NULL_REQUEST;
    return saveImage(record);
}

}  // extern "C"
