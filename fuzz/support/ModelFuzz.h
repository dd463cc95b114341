// Shared by the model fuzz targets: models and skins load through a recording upload and a stand-in
// shader lookup (no scripts, no GL), with a fresh model registry per input.
#pragma once

#include <cstdint>

#include "framework/Hunk.h"
#include "renderer/frame/Frame.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/shade/tr_shader.h"

namespace ModelFuzz {
inline shader_t fakeShader{};
inline RecordingUpload upload;

inline shader_t* FindShader(const char*, int, int) { return &fakeShader; }

// Empties the hunk, the recorded buffers and the registries (skins, models, animations) for the next input.
inline void Reset() {
    static const bool started = [] {
        Com_InitHunkMemory();
        R_Register();
        shaderRegistry.defaultShader = &fakeShader;
        modelLoadServices = {&upload, FindShader};
        return true;
    }();
    (void)started;
    Hunk_Clear();
    upload.Clear();
    R_InitSkins();
    R_ModelInit();
    R_InitAnimations();
}
} // namespace ModelFuzz
