// Shared by the renderer's fuzz targets that load through the recording upload: every input starts from
// an empty hunk, image list and recording, with one stand-in record for the built-in images.
#pragma once

#include "framework/Hunk.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/image/tr_image.h"

namespace RecordedImagesFuzz {

// The stand-in, which the default, white and no-falloff built-in images point at.
inline Image* StartInput(RecordingUpload& upload) {
    Hunk_Clear();
    R_ShutdownImages();
    upload.Clear();
    ImageParams params;
    Image* standIn = R_CreateImage("_default", nullptr, 8, 8, 1, params);
    builtinImages.defaultImage = builtinImages.whiteImage = builtinImages.noFalloffImage = standIn;
    return standIn;
}

} // namespace RecordedImagesFuzz
