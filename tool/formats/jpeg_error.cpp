#include "tool/formats/jpeg_error.h"

#include <cstring>

namespace {

void jumpOut(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data the library steps over) are not printed: the
// tool's messages are its own.
void stayQuiet(j_common_ptr, int) {}

}  // namespace

jpeg_error_mgr* useJpegError(JpegError* err) {
    jpeg_std_error(&err->manager);
    err->manager.error_exit = jumpOut;
    err->manager.emit_message = stayQuiet;
    std::strcpy(err->message, "unknown error");
    return &err->manager;
}
