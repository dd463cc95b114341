// Shared by the model fuzz targets: shaders and vertex and index buffers answered by records without
// GL (the definitions below take the renderer's place, see fuzz/CMakeLists.txt), and a fresh model
// registry per input.
#pragma once

#include <cstdint>

#include "framework/Hunk.h"
#include "renderer/core/tr_local.h"
#include "renderer/model/tr_model.h"
#include "renderer/shade/tr_shader.h"

namespace ModelFuzz {
inline shader_t fakeShader{};
inline VBO fakeVBO{};
inline IBO fakeIBO{};

// Empties the hunk and the registries (skins, models, animations) for the next input.
inline void Reset() {
    static const bool started = [] {
        Com_InitHunkMemory();
        shaderRegistry.defaultShader = &fakeShader;
        return true;
    }();
    (void)started;
    Hunk_Clear();
    R_InitSkins();
    R_ModelInit();
    R_InitAnimations();
}
} // namespace ModelFuzz

shader_t* R_FindOrParseShader(const char*, int, int) { return &ModelFuzz::fakeShader; }
VBO* R_CreateStaticVBO(const char*, const VertexAttributeSpec*,
                                                                             const VertexAttributeSpec*, int numVerts, int) {
    ModelFuzz::fakeVBO.vertexesNum = numVerts;
    return &ModelFuzz::fakeVBO;
}
IBO* R_CreateStaticIBO2(const char*, int numTriangles, const uint32_t*) {
    ModelFuzz::fakeIBO.indexesNum = numTriangles * 3;
    return &ModelFuzz::fakeIBO;
}
