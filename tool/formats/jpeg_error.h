#pragma once

// libjpeg reports a fatal error by calling error_exit, which must not
// return: ours keeps the library's message and jumps back to the setjmp of
// the call that failed. Every call into libjpeg sits alone behind such a
// setjmp, in a function that holds no C++ object the jump would skip.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Sets up err for cinfo's err field.
jpeg_error_mgr* useJpegError(JpegError* err);
