// Shared by the renderer's own files: the back end's view set-up and the passes run around a view.
#pragma once

#include "renderer/frame/scene/tr_scene.h"
#include "renderer/gl/GL.h"

// Where the command after this one starts.
template <typename T> const RenderCommand* RB_After(const T* command) {
    return reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(command) + sizeof(T));
}

// The main framebuffer the back end draws into (by backEnd.currentMainFBO).
inline FBO* RB_CurrentMainFBO() { return fboSet.mainFBO[backEnd.currentMainFBO & 1]; }
inline Image* RB_CurrentMainImage() { return builtinImages.currentRenderImage[backEnd.currentMainFBO & 1]; }

// "Clear screen before painting over it on every frame".
extern Cvar::Cvar<bool> r_clear;

// Makes the scene and view current in the back end; faces wind the other way in a view seen through
// an odd number of mirrors.
void RB_EnterView(const sceneDef_t& refdef, const viewParms_t& viewParms);
// Projection (with the portal's oblique near plane below the main view), viewport and scissor.
void RB_SetupViewProjection();
// The view projection with its near plane moved onto the eye-space plane (a, b, c, d).
Matrix4 RB_ObliqueProjection(const Matrix4& projection, const float plane[4]);
// Where the current view draws: the current main framebuffer, or the window for views without a world,
// which are drawn over what the window already holds and get no screen-space passes.
FBO* RB_ViewTarget();
// Binds RB_ViewTarget.
void RB_BindViewTarget();
// The orthographic projection of the view port for full-screen passes.
Matrix4 RB_ViewPortProjection();
// Binds a program reading the current main image, then makes the other main framebuffer current, for
// passes that write a filtered copy of the image.
template <typename Program> void RB_BeginMainCopy(Program* program) {
    GL_State(GLS_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    GL_BindProgram(program, 0);
    program->SetUniform_ColorMapBindless(GL_BindToTMU(0, RB_CurrentMainImage()));
    backEnd.currentMainFBO = 1 - backEnd.currentMainFBO;
    R_BindFBO(RB_CurrentMainFBO());
}

// r_FXAA as the renderer started with it (latched).
bool r_FXAAOn();

// Uploads the scene's lights into the light buffer of the tiled renderer.
class SetupLightsCommand final : public RenderCommand {
public:
    sceneDef_t refdef;
    const RenderCommand* ExecuteSelf() const override;
};
// Queues a SetupLightsCommand for the current scene when the tiled light renderer is on.
void R_AddSetupLightsCmd();

// Bytes of one light record in the light buffer (std140: centre, radius, colour, type, direction, angle).
constexpr int LIGHT_RECORD_BYTES = 48;
// Light numbers in a tile are 8 bits (1 to 255, 0 ends a layer) over 4 layers, so 1,020 lights can be tiled.
constexpr int MAX_TILED_LIGHTS = 1020;
// Fills n light records from the scene's lights, skipping inverse lights; records left over are zeroed.
void RB_FillLightRecords(const trRefLight_t* lights, int numLights, float* records, int n);
// The scene's light count the tiles can hold; warns once when lights are left out.
int RB_TiledLightCount(int numLights);
VBO* RB_LightTileVBO();

// The passes of a view's main pass and its depth pass.
void RB_RenderPostDepthLightTile();
void RB_RenderMotionBlur();
void RB_RenderSSAO();
void RB_RenderGlobalFog();
void RB_RenderBloom();
// Forward lighting through the view's interactions.
void RB_RenderLightInteractions();
// The debug overlays of a view.
void RB_RenderDebugUtils();

// Marks a portal surface's screen area in the stencil buffer (L to L + 1) and pushes its depth to the
// far plane, before the view seen through it.
class PreparePortalCommand final : public RenderCommand {
public:
    sceneDef_t refdef;
    viewParms_t viewParms;
    drawSurf_t surface;
    const RenderCommand* ExecuteSelf() const override;
};
// Draws the portal's own stages over the view seen through it and closes the area again (L + 1 to L).
class FinalisePortalCommand final : public RenderCommand {
public:
    sceneDef_t refdef;
    viewParms_t viewParms;
    drawSurf_t surface;
    const RenderCommand* ExecuteSelf() const override;
};
// Queue the portal commands with copies of the current refdef and view parameters.
void R_AddPreparePortalCmd(const drawSurf_t* surface);
void R_AddFinalisePortalCmd(const drawSurf_t* surface);
// The entity of a draw surface made current, with its model-view matrix loaded.
void RB_SetSurfaceEntity(trRefEntity_t* entity);

// The immediate debug batch: mode 0 points, 1 lines, 2 triangles, 3 quads, with the point size or line
// width. A full batch is drawn and a new one begun, so primitives stay whole.
void DebugDrawBegin(int mode, float size);
void DebugDrawVertex(const Vec3f& position, uint32_t color, const float* texCoords);
