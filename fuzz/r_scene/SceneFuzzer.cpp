// Arbitrary bytes as a view definition followed by a stream of scene calls (polygons, entities,
// lights, vis tests, scene clears and renders), run through the front end for one frame. The back
// end is skipped, so no GL context is needed: this checks the front end's own arrays.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "renderer/frame/scene/tr_light.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool Empty() const { return at >= size; }
    // Copies up to n bytes into out (the rest zero); the bytes consumed.
    size_t Read(void* out, size_t n) {
        size_t take = std::min(n, size - at);
        std::memset(out, 0, n);
        std::memcpy(out, data + at, take);
        at += take;
        return take;
    }
    template <typename T> T Get() {
        T value;
        Read(&value, sizeof(T));
        return value;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Shaders of every sort the view distinguishes, including the bad sort that drops the view.
shader_t shaders[4];

void SetUpOnce() {
    Com_InitHunkMemory();
    R_Register();
    Cvar_Set("r_skipBackEnd", "1");
    const float sorts[4] = {SS_OPAQUE, SS_BLEND0, SS_DEPTH, SS_BAD};
    for (int i = 0; i < 4; i++) {
        shaders[i] = {};
        std::snprintf(shaders[i].name, sizeof(shaders[i].name), "fuzz/%d", i);
        shaders[i].index = shaders[i].sortedIndex = i;
        shaders[i].sort = sorts[i];
        shaderRegistry.shaders[i] = shaderRegistry.sortedShaders[i] = &shaders[i];
    }
    shaderRegistry.numShaders = 4;
    shaderRegistry.defaultShader = &shaders[0];
    auto* data = static_cast<backEndData_t*>(Hunk_Alloc(sizeof(backEndData_t), 0));
    data->polys = static_cast<srfPoly_t*>(Hunk_Alloc(r_maxpolys->intValue * int(sizeof(srfPoly_t)), 0));
    data->polyVerts = static_cast<polyVert_t*>(Hunk_Alloc(r_maxpolyverts->intValue * int(sizeof(polyVert_t)), 0));
    data->entities = static_cast<trRefEntity_t*>(Hunk_Alloc(int(sizeof(trRefEntity_t)) * MAX_REF_ENTITIES, 0));
    data->lights = static_cast<trRefLight_t*>(Hunk_Alloc(int(sizeof(trRefLight_t)) * MAX_REF_LIGHTS, 0));
    // The interaction array is larger than the fuzzer's hunk; it lives for the whole run.
    static interaction_t* interactions = new interaction_t[MAX_INTERACTIONS];
    data->interactions = interactions;
    data->drawSurfs = static_cast<drawSurf_t*>(Hunk_Alloc(int(sizeof(drawSurf_t)) * MAX_DRAWSURFS, 0));
    backEndData[0] = data;
    glConfig.vidWidth = 640;
    glConfig.vidHeight = 480;
    glConfig2.realtimeLighting = true;
    tr.registered = true;
    tr.mapInverseLightFactor = 1.0f;
}

void Run(Input& in) {
    refdef_t view = in.Get<refdef_t>();
    static polyVert_t verts[2048];
    while (!in.Empty()) {
        switch (in.Get<uint8_t>() % 8) {
        case 0: {
            int shader = in.Get<uint8_t>() % 6;   // 4 and 5 are out of range
            int numVerts = in.Get<int16_t>();
            int numPolys = in.Get<uint8_t>() % 8;
            size_t room = sizeof(verts) / sizeof(verts[0]);
            size_t wanted = size_t(std::max(numVerts, 0)) * size_t(numPolys);
            if (wanted > room) break;
            in.Read(verts, wanted * sizeof(polyVert_t));
            RE_AddPolysToScene(shader, numVerts, verts, numPolys);
            break;
        }
        case 1: {
            static refEntity_t entity;
            // Raw bytes, as the cgame message carries them; the flag byte may hold any value.
            in.Read(&entity, offsetof(refEntity_t, skeleton));
            RE_AddRefEntityToScene(&entity);
            break;
        }
        case 2: {
            float values[6];
            in.Read(values, sizeof(values));
            RE_AddLightToScene(values, values[3], values[4], values[5], 1, 1, 0, in.Get<uint8_t>());
            break;
        }
        case 3: {
            float values[5];
            in.Read(values, sizeof(values));
            RE_AddVisTestToScene(in.Get<int16_t>(), values, values[3], values[4]);
            break;
        }
        case 4: RE_RegisterVisTest(); break;
        case 5: RE_UnregisterVisTest(in.Get<int16_t>()); break;
        case 6: RE_ClearScene(); break;
        case 7: RE_RenderScene(&view); break;
        }
    }
    RE_RenderScene(&view);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const bool ready = [] {
        SetUpOnce();
        return true;
    }();
    (void)ready;
    Input in(data, size);
    try {
        Run(in);
    } catch (const Sys::DropErr&) {
        // Bad entity types and shaders of the bad sort drop the scene, as they should.
    }
    FuzzSupport::Check(sceneCounters.numDrawSurfs <= MAX_DRAWSURFS);
    FuzzSupport::Check(sceneCounters.numEntities <= MAX_REF_ENTITIES);
    FuzzSupport::Check(sceneCounters.numPolyVerts <= r_maxpolyverts->intValue);
    R_IssueRenderCommands(false);
    R_SwapFrameData();
    R_CopyVisTestResults(backEndData[0]);
    for (int i = 1; i <= MAX_VISTESTS; i++) RE_UnregisterVisTest(i);
    return 0;
}
