#include "tool/formats/jpeg_error.h"

#include <cstring>

#include <jerror.h>

namespace {

void jumpOut(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings of corrupt data the library steps over are not printed (the
// tool's messages are its own), except that entropy data ending before the
// image does is damage: the library would fill the rest in grey.
void onMessage(j_common_ptr cinfo, int level) {
    if (level == -1 && cinfo->err->msg_code == JWRN_HIT_MARKER) jumpOut(cinfo);
}

}  // namespace

jpeg_error_mgr* useJpegError(JpegError* err) {
    jpeg_std_error(&err->manager);
    err->manager.error_exit = jumpOut;
    err->manager.emit_message = onMessage;
    std::strcpy(err->message, "unknown error");
    return &err->manager;
}
