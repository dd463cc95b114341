// Shared by the renderer's own files: the scene interface the client calls through the export table,
// the view rendering of the front end and the draw-surface list.
#pragma once

#include "renderer/frame/Frame.h"

// ---- Scene interface (tr_scene.cpp) ----

// Per-frame counts and the first index of the current scene in the frame's arrays.
struct sceneCounters_t {
    int numEntities, numLights, numPolys, numPolyVerts, numVisTests, numDrawSurfs, numInteractions;
    int firstSceneEntity, firstSceneLight, firstScenePoly, firstSceneVisTest, firstSceneDrawSurf, firstSceneInteraction;
    bool polySizeWarned;       // once per frame: polygons of fewer than 3 or more than 9999 vertexes
    bool drawSurfsFullWarned;  // once per frame: the draw-surface array is full
};
extern sceneCounters_t sceneCounters;

void RE_ClearScene();
void RE_AddRefEntityToScene(const refEntity_t* entity);
void RE_AddPolysToScene(qhandle_t shader, int numVerts, const polyVert_t* verts, int numPolys);
void RE_AddPolyToScene(qhandle_t shader, int numVerts, const polyVert_t* verts);
void RE_AddLightToScene(const float origin[3], float radius, float intensity, float r, float g, float b,
                        qhandle_t shader, int flags);
void RE_AddAdditiveLightToScene(const float origin[3], float radius, float r, float g, float b);
void RE_RenderScene(const refdef_t* view);
qhandle_t RE_RegisterVisTest();
void RE_AddVisTestToScene(qhandle_t test, const float position[3], float depthAdjust, float area);
float RE_CheckVisibility(qhandle_t test);
void RE_UnregisterVisTest(qhandle_t test);
// 1 with the outputs filled from the world's light grid; 0 without a world or grid.
int R_LightForPoint(float point[3], float ambient[3], float directed[3], float direction[3]);
void RE_SendBotDebugDrawCommands(std::vector<char> commands);
// Draws the bot debug stream while r_debugSurface is on; a bad command byte stops it with a warning,
// a stream cut inside a command drops.
void R_DebugDrawBotCommands();

// ---- Views and draw surfaces (tr_main.cpp) ----

// Builds the views of one refdef and queues their commands; drops without a world unless rdflags 1.
void R_RenderScene(const refdef_t* view);
void R_RenderView(const viewParms_t* parms);
// Draws one surface of every shader the loaded world uses into a single pixel, so that the driver
// prepares each program with each state the level will draw with before the level's first frame.
void R_DrawEveryWorldShader();
// Appends a draw surface of the current entity; past the frame's array it is refused (one warning
// per frame).
void R_AddDrawSurf(int* surface, shader_t* shader, int lightmapNum, int fogNum, bool bspSurface = false);
void R_SetupEntityOrientation(const trRefEntity_t* entity, const viewParms_t* view, orientationr_t* orientation);
void R_SetupProjection(bool infiniteFarPlane);
void R_SetupFrustum();
int R_CullBox(const Vec3f bounds[2]);
int R_CullLocalBox(const Vec3f bounds[2]);
int R_CullPointAndRadius(Vec3f point, float radius);
int R_FogWorldBox(const Vec3f bounds[2]);
// Sorts draw surfaces by ascending key.
void R_SortDrawSurfs(drawSurf_t* surfaces, int count);
// The sort key of a draw surface: shader, lightmap, entity, fog, then submission order.
uint64_t R_DrawSurfKey(const shader_t* shader, int lightmapNum, int entityNum, int fogNum, int index);

enum { CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2 };

// ---- Back end of views (tr_backend_view.cpp) ----

class ClearBufferCommand final : public RenderCommand {
public:
    sceneDef_t refdef;
    viewParms_t viewParms;
    const RenderCommand* ExecuteSelf() const override;
};
class DrawViewCommand final : public RenderCommand {
public:
    sceneDef_t refdef;
    viewParms_t viewParms;
    int depthPass;
    const RenderCommand* ExecuteSelf() const override;
};
class RenderPostProcessCommand final : public RenderCommand {
public:
    sceneDef_t refdef;
    viewParms_t viewParms;
    const RenderCommand* ExecuteSelf() const override;
};

void R_AddDrawViewCmd(bool depthPass);
// Draws the view's surfaces of sorts firstSort..lastSort whose entity passes the filter (1 world,
// 2 ordinary entities, 4 depth-hack entities).
void RB_RenderDrawSurfaces(int firstSort, int lastSort, int filter);
void RB_SetGL2D();
