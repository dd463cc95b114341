// Shared by the renderer's JPEG reader and writer: libjpeg's error manager, whose errors jump back
// to the caller's setjmp with the library's message.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Fills the manager (errors jump, library messages go to the log at notice level) and returns what
// the codec's err field takes.
jpeg_error_mgr* JPEG_InitErrors(JpegErrorManager& manager);
