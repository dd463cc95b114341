// Shared by the frame's world code: walking the loaded world for one view.
#pragma once

#include <vector>

#include "renderer/assets/world/tr_world.h"
#include "renderer/frame/scene/tr_scene.h"

// The view the world walk works for; the scene code fills it before R_AddWorldSurfaces and raises
// viewCount for every view.
struct worldViewState_t {
    Vec3f origin;
    Vec3f entityOrigin;        // the view origin in the current entity's space
    Plane frustum[5];          // pointing inward
    const Matrix4* surfaceToWorld = nullptr;  // a brush model's transform; null for the world's own surfaces
    const uint8_t* areaMask;   // 32 bytes; a set bit hides the area
    bool areaMaskModified;
    int rdflags;
    int viewCount;
    bool drawWorld = true, lockPVS, novis, nocull, nocurves, facePlaneCull = true;
    bool showCluster, showClusterSwitched;
    // The next walk skips the visibility tests and adds one surface of each shader, lightmap and fog of
    // the world and its brush models, then clears itself.
    bool everyShaderOnce;
    int viewArea;
    // Receives every surface that survives the culls (data, shader, lightmap, fog).
    void (*addSurface)(surfaceType_t* surface, shader_t* shader, int lightmapNum, int fogNum);
    Vec3f visMins, visMaxs;
    Vec3f drawnMins, drawnMaxs;
    std::vector<worldNode_t*> visitedNodes;
    struct {
        int leafs, planeIn, planeOut, boxIn, boxClip, boxOut;
    } counters;
};
extern worldViewState_t worldView;

// The walk for the scene's current view (tr.viewParms, tr.refdef): every surface goes to R_AddDrawSurf.
void R_AddWorldSurfaces();
// The surfaces of a brush-model entity (its orientation is current): the entity's box, then each
// surface's box in its moved place, fog, each surface once.
void R_AddBrushModelSurfaces(trRefEntity_t* entity, bool personal);
// The walk for worldView as it stands.
void R_WalkWorld();
void R_MarkLeaves();
// planeBits: one bit per frustum plane still to test (31: all five).
void R_RecursiveWorldNode(worldNode_t* node, int planeBits);
void R_AddLeafSurfaces(worldNode_t* leaf, int planeBits);
// False when the surface was already added in this view; true when added or culled.
bool R_AddWorldSurface(worldSurface_t* surface, int fogNum, int planeBits);
// Whether the node is marked in the current view's potentially visible set.
bool R_NodeInPVS(const worldNode_t* node);
