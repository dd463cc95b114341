// The frame's front door: the renderer's global records, the tessellator's batch, the back end's state
// and the cvars the frame reads. The assets' records come from assets/Assets.h, the render commands from
// frame/tr_commands.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/CvarSystem.h"
#include "framework/Cvar.h"
#include "framework/Log.h"
#include "framework/Math.h"
#include "renderer/Renderer.h"
#include "renderer/assets/Assets.h"
#include "renderer/frame/scene/tr_scene_types.h"
#include "renderer/frame/scene/tr_light.h"
#include "renderer/frame/tr_commands.h"
#include "renderer/tr_cvars.h"

// ---------------------------------------------------------------------------------------------------------
// The tessellator.

struct shaderStage_t;
constexpr int MAX_MULTIDRAW_PRIMITIVES = 1000;
using stageIterator_t = void (*)();

// The batch being gathered (the tess/ code) after the streaming buffers it is written into (gl/).
struct shaderCommands_t : TessBuffers {

    uint32_t materialPackIndex, materialID, drawSurfID;
    drawSurf_t* currentDrawSurface;
    float color[4];
    Matrix4 textureMatrices[5];
    shader_t* surfaceShader;
    shader_t* lightShader;
    int16_t lightmapNum;
    int16_t fogNum;
    bool bspSurface;
    bool skipTangents;
    int multiDrawPrimitives;
    int64_t multiDrawOffsets[MAX_MULTIDRAW_PRIMITIVES];
    int multiDrawIndexCounts[MAX_MULTIDRAW_PRIMITIVES];
    int multiDrawFirstIndex[MAX_MULTIDRAW_PRIMITIVES];
    int numBones;
    Transform bones[256];
    stageIterator_t stageIteratorFunc;
    shaderStage_t* shaderStages;
    shaderStage_t* shaderStagesEnd;
};
using tessState_t = shaderCommands_t;
extern shaderCommands_t tess;

void DebugDrawEnd();

// ---------------------------------------------------------------------------------------------------------
// Global state of the renderer and the back end.

// Counted by the code that does the work; printed by r_speeds and cleared each frame.
struct frontEndCounters_t {
    int c_views, c_batches, c_surfaces, c_leafs, c_verts, c_tris;
    int c_lights, c_bout, c_pvsout, c_interactions;
    int c_box_cull_gen_in, c_box_cull_gen_out, c_box_cull_gen_clip, c_sphere_cull_in, c_sphere_cull_out;
    int c_sphere_cull_mdv_in, c_sphere_cull_mdv_clip, c_sphere_cull_mdv_out, c_box_cull_mdv_in, c_box_cull_mdv_clip,
        c_box_cull_mdv_out;
    int c_box_cull_md5_in, c_box_cull_md5_clip, c_box_cull_md5_out;
    int c_viewCluster;
    int c_dlightSurfaces, c_dlightSurfacesCulled, c_dlights, c_dlightInteractions;
    int c_pyramidTests, c_pyramid_cull_ent_in, c_pyramid_cull_ent_clip, c_pyramid_cull_ent_out;
    int c_fogSurfaces, c_fogBatches;
    int c_flareAdds, c_flareTests, c_flareRenders;
    int c_forwardAmbientTime, c_forwardLightingTime;
    float zNear, zFar;
    int c_droppedCommands; // commands that found the frame's list full
    int msec;              // front-end milliseconds accumulated since the last RE_EndFrame
};

struct backEndCounters_t : GLBufferCounters {
    int c_views, c_portalViews, c_batches, c_vertexes, c_indexes, c_drawElements,
        c_vboVertexes, c_vboIndexes, c_multiDrawElements, c_multiDrawPrimitives, c_multiVboIndexes;
    float c_overDraw;
    int msec;
};

struct backEndState_t {
    bool smpFrame;     // executing the list of backEndData[1]
    bool projection2D;
    uint8_t color2D[4];
    int currentMainFBO;
    backEndCounters_t pc;
    int c_smpBlockedOnRender, c_smpBlockedOnMain;
    // The view being drawn (copies from its command) and what the draw-surface loop has current.
    sceneDef_t refdef;
    viewParms_t viewParms;
    orientationr_t orientation;
    trRefEntity_t* currentEntity;   // null or &tr.worldEntity for world surfaces
    trRefLight_t* currentLight;     // set inside light passes
    bool skyRenderedThisView;
    bool hyperspace;
    bool lightTilesDone;
    GLuint visTestQueries[MAX_VISTESTS][2];   // visible samples, total samples
    bool visTestQueriesRunning[MAX_VISTESTS];
};
extern backEndState_t backEnd;

struct trGlobals_t : AssetGlobals {
    bool registered;
    int frameSceneNum;
    int sceneCount;
    int smpFrame; // index of the backEndData the front end fills
    float sinTable[FUNCTABLE_SIZE];
    float squareTable[FUNCTABLE_SIZE];
    float triangleTable[FUNCTABLE_SIZE];
    float sawToothTable[FUNCTABLE_SIZE];
    float inverseSawToothTable[FUNCTABLE_SIZE];
    float noiseTable[256];
    int noisePerm[256];
    frontEndCounters_t pc;

    // The front end's scene and view state.
    sceneDef_t refdef;
    viewParms_t viewParms;
    orientationr_t orientation;
    trRefEntity_t worldEntity;
    trRefEntity_t* currentEntity;
    int currentEntityNum;   // index in the scene's entity array, -1 for the world
    int viewCount;          // never reset
    int viewCountNoReset;
    int sceneViewNum;       // views of the current scene, -1 before the first
    visTest_t visTests[MAX_VISTESTS];
    int numVisTests;        // registered
    bool skyMaterialDraw;   // the material system asked for a sky draw without geometry
    // While cube probes are built: the RGBA buffer each scene's finished image is read into.
    byte* cubeProbeReadBack;
    int cubeProbeReadBackWidth, cubeProbeReadBackHeight;
};
extern trGlobals_t tr;

// ---------------------------------------------------------------------------------------------------------
// Start-up and shutdown.

bool R_Init(GLConfig* config, GLCapabilities* capabilities);
bool InitOpenGL();
void RE_EndRegistration();
void RE_Shutdown(bool destroyWindow);
void GfxInfo_f();
void R_GLSLRestart_f();
// Fills the waveform tables and, from srand(1001), the noise tables.
void R_InitFunctionTables();

// Steps served by the framebuffer, GLSL and scene code.
void R_InitFBOs();
// The point list of the light tiles (one vertex per tile); made only for the tiled light renderer.
void R_CreateLightTileVBO();
void GLSL_InitPrograms(bool fastSky);
void GLSL_ShutdownPrograms();
void GLSL_BuildPendingShaders();
void R_InitVisTests();
void R_ShutdownVisTests();
void R_ClearScene();
void R_CopyVisTestResults(backEndData_t* data);
void R_ResetSceneCounters();
void Tess_End();
void RB_ShowImages();

// Constructs a command of type T in the current list; null when it does not fit. Queueing is the hot
// path of every frame, so the reservation is inline here.
template <typename T> T* R_GetRenderCommand() {
    static_assert(sizeof(T) + RENDER_COMMAND_END_ROOM <= MAX_RENDER_COMMANDS);
    renderCommandList_t& list = backEndData[tr.smpFrame]->commands;
    if (list.used + int(sizeof(T)) + RENDER_COMMAND_END_ROOM > MAX_RENDER_COMMANDS) {
        R_CommandBufferRefused(sizeof(T));
        return nullptr;
    }
    void* room = list.cmds + list.used;
    list.used += int(sizeof(T));
    return new (room) T;
}
