// Walking the world for one view: the leaves the view's cluster can see (five cached cluster marks),
// the area mask, the BSP tree front to back against the frustum, and each surface once per view.
#include <algorithm>
#include <climits>
#include <set>
#include <tuple>

#include "renderer/assets/model/tr_model.h"
#include "renderer/frame/world/tr_world_view.h"
#include "renderer/frame/tess/tr_tess.h"

// Collects the surfaces of the world and of brush models for one view. R_AddWorldSurfaces copies
// the view and settings into worldView, R_WalkWorld marks the nodes visible from the view's
// cluster and descends the tree, and R_AddWorldSurface hands what survives culling to the
// addSurface callback. R_AddBrushModelSurfaces skips the tree and offers a model's surfaces to the
// same function. The shared worldView has to be filled before the walk starts, and its view count
// keeps a surface from being added twice.
worldViewState_t worldView;

namespace {

constexpr int CONTENTS_SOLID_LEAF = 1;
constexpr float BOUNDS_START = 99999;
// No cluster number a leaf can hold: the mark of an empty slot.
constexpr int EMPTY_SLOT = INT32_MIN;

// Each slot remembers the marks made for one cluster. A node is marked when its own count for the
// slot equals the slot's count, so raising the slot's count drops the old marks without touching
// the nodes.
struct visCache_t {
    int clusters[MAX_VIS_SLOTS] = {EMPTY_SLOT, EMPTY_SLOT, EMPTY_SLOT, EMPTY_SLOT, EMPTY_SLOT};
    int counts[MAX_VIS_SLOTS] = {};
    int index = 0;
};
visCache_t visCache;

bool Marked(const worldNode_t* node) { return node->visCounts[visCache.index] == visCache.counts[visCache.index]; }

// A set bit hides the area: area 10 is bit 2 of byte 1. Without a mask, or with a number out of
// range, the area counts as open.
bool AreaHidden(int area) {
    if (area < 0 || area >= MAX_MAP_AREAS || !worldView.areaMask) return false;
    return (worldView.areaMask[area >> 3] & (1 << (area & 7))) != 0;
}

// Missing visibility data or a cluster outside the table passes, so doubt leads to more being
// drawn and not less.
bool PassesPVS(const world_t* w, const uint8_t* row, int cluster) {
    if (!w->vis || cluster < 0 || cluster >= w->numClusters) return true;
    return (row[cluster >> 3] & (1 << (cluster & 7))) != 0;
}

// Makes the slot current and stamps the leaves seen from the cluster together with their
// ancestors. A sky-box view that reads the visibility row instead adds the leaves' surfaces at
// once and leaves the nodes unstamped.
void Remark(int slot, int cluster) {
    world_t* w = renderState.world;
    visCache.clusters[slot] = cluster;
    int stamp = ++visCache.counts[slot];
    visCache.index = slot;
    if (worldView.showCluster) Log::defaultLogger.Notice("update cluster:%i  area:%i  index:%i", cluster, worldView.viewArea, slot);

    // A view outside the clusters has no row to consult, so all nodes but solid leaves are marked.
    if (worldView.novis || cluster == -1) {
        for (int i = 0; i < w->numNodes; i++) {
            if (w->nodes[i].contents != CONTENTS_SOLID_LEAF) w->nodes[i].visCounts[slot] = stamp;
        }
        return;
    }
    const uint8_t* row = w->vis && cluster >= 0 && cluster < w->numClusters ? w->vis + static_cast<size_t>(cluster) * w->clusterBytes : w->novis;
    for (int i = 0; i < w->numNodes; i++) {
        worldNode_t* node = &w->nodes[i];
        if (!PassesPVS(w, row, node->cluster)) continue;
        if (node->area == -1 || AreaHidden(node->area)) continue;
        if (worldView.rdflags & RDF_SKYBOXPORTAL) {
            // R_WalkWorld draws later sky-box views from this list. A leaf that no longer fits
            // still has its surfaces added this time.
            if (w->numSkyNodes < MAX_SKY_NODES) w->skyNodes[w->numSkyNodes++] = node;
            R_AddLeafSurfaces(node, 31);
            continue;
        }
        // R_RecursiveWorldNode starts at the root and turns back at an unmarked node, so the whole
        // path up needs the stamp. The climb ends at the first stamped node, whose ancestors were
        // stamped along with it.
        for (; node && node->visCounts[slot] != stamp; node = node->parent) node->visCounts[slot] = stamp;
    }
}

// The surface's box where it stands in the world.
Bounds SurfaceBox(const worldSurface_t* surface) {
    Vec3f mins, maxs;
    if (*surface->data == SF_VBO_MESH) {
        const auto* mesh = reinterpret_cast<const vboMeshSurface_t*>(surface->data);
        mins = mesh->mins;
        maxs = mesh->maxs;
    } else {
        const auto* generic = reinterpret_cast<const srfGeneric_t*>(surface->data);
        mins = generic->mins;
        maxs = generic->maxs;
    }
    if (worldView.surfaceToWorld) return Matrix4TransformBounds(*worldView.surfaceToWorld, mins, maxs);
    return {mins, maxs};
}

// Bit i of planeBits says that plane i still needs a test. One plane with the box wholly behind it
// is enough to reject; a box that crosses a plane is kept and counted as clipped.
bool CullSurfaceBox(const Bounds& box, int planeBits) {
    bool clipped = false;
    for (int i = 0; i < 5; i++) {
        if (!(planeBits & (1 << i))) continue;
        int side = BoundsOnPlaneSide(box.mins, box.maxs, worldView.frustum[i]);
        if (side == 2) {
            worldView.counters.boxOut++;
            return true;
        }
        if (side == 3) clipped = true;
    }
    (clipped ? worldView.counters.boxClip : worldView.counters.boxIn)++;
    return false;
}

} // namespace

// Empties the slots, so the next R_MarkLeaves has to mark anew unless the marks are locked. The
// stamps restart at zero, which only fits a world whose node counts are fresh too.
void R_ResetVisCache() { visCache = {}; }

void R_MarkLeaves() {
    if (worldView.lockPVS) return;
    const worldNode_t* leaf = R_PointInLeaf(worldView.origin);
    int cluster = leaf->cluster;
    worldView.viewArea = leaf->area;
    tr.pc.c_viewCluster = cluster;

    // The marks in the slots were made with the old area mask, so none of them can be reused.
    if (worldView.areaMaskModified) {
        for (int& c : visCache.clusters) c = EMPTY_SLOT;
        Remark(0, cluster);
        return;
    }
    // Marks anew even for a cluster already in a slot, so that switching the print on reports the
    // current one at once.
    if (worldView.showClusterSwitched) {
        Remark((visCache.index + 1) % MAX_VIS_SLOTS, cluster);
        return;
    }
    for (int j = 0; j < MAX_VIS_SLOTS; j++) {
        if (visCache.clusters[j] != cluster) continue;
        if (j != visCache.index && worldView.showCluster) {
            Log::defaultLogger.Notice("found cluster:%i  area:%i  index:%i", cluster, leaf->area, j);
        }
        visCache.index = j;
        return;
    }
    // Slots are replaced in turn, the one after the current slot first: with five of them, 4 is
    // followed by 0.
    Remark((visCache.index + 1) % MAX_VIS_SLOTS, cluster);
}

// Returns false only for a surface this view has already met; a culled one returns true. The stamp
// is set before the culling, so a rejected surface is not tested again from another leaf.
bool R_AddWorldSurface(worldSurface_t* surface, int fogNum, int planeBits) {
    if (surface->viewCount == worldView.viewCount) return false;
    surface->viewCount = worldView.viewCount;

    if (!worldView.nocull) {
        switch (*surface->data) {
        case SF_GRID:
            if (worldView.nocurves) return true;
            break;
        case SF_FACE:
            if (worldView.facePlaneCull) {
                const auto* face = reinterpret_cast<const faceSurface_t*>(surface->data);
                float d = DotProduct(worldView.entityOrigin, face->plane.normal) - face->plane.distance;
                int cull = surface->shader->cullType;
                // The margin of 8 units keeps faces seen nearly edge on: a front-sided face at d =
                // -5 stays, at -10 it goes. Two-sided faces pass at any distance.
                if ((cull == CT_FRONT_SIDED && d < -8) || (cull == CT_BACK_SIDED && d > 8)) {
                    worldView.counters.planeOut++;
                    return true;
                }
                worldView.counters.planeIn++;
            }
            break;
        case SF_TRIANGLES:
        case SF_VBO_MESH:
            break;
        default:
            return true;
        }
    }
    switch (*surface->data) {
    case SF_FACE: case SF_GRID: case SF_TRIANGLES: case SF_VBO_MESH: {
        const Bounds box = SurfaceBox(surface);
        // No bits left means that an enclosing box was already found inside the planes.
        if (!worldView.nocull && planeBits && CullSurfaceBox(box, planeBits)) return true;
        // A surface reaches past the leaf that lists it (a merged one holds surfaces of other leaves):
        // the far plane has to take in all of it.
        BoundsUnion(worldView.drawnMins, worldView.drawnMaxs, box.mins, box.maxs);
        break;
    }
    default:
        break;
    }
    if (worldView.addSurface) worldView.addSurface(surface->data, surface->shader, surface->lightmapNum, fogNum);
    return true;
}

bool R_NodeInPVS(const worldNode_t* node) { return Marked(node); }

void R_AddLeafSurfaces(worldNode_t* leaf, int planeBits) {
    world_t* w = renderState.world;
    worldView.counters.leafs++;
    BoundsUnion(worldView.visMins, worldView.visMaxs, leaf->mins, leaf->maxs);
    BoundsUnion(worldView.drawnMins, worldView.drawnMaxs, leaf->mins, leaf->maxs);
    for (int i = 0; i < leaf->numMarkSurfaces; i++) {
        int m = leaf->firstMarkSurface + i;
        // The surface to draw comes from viewSurfaces, where a merged one can stand in for the
        // original; the original at the same index is stamped as in view as well.
        R_AddWorldSurface(w->viewSurfaces[m], w->viewSurfaces[m]->fogIndex, planeBits);
        w->markSurfaces[m]->viewCount = worldView.viewCount;
    }
}

// Recurses into the child on the viewer's side and then loops on the far one, which gives the
// front-to-back order and saves a call per level. A leaf without surfaces ends the descent before
// any plane test.
void R_RecursiveWorldNode(worldNode_t* node, int planeBits) {
    while (true) {
        if (!Marked(node)) return;
        if (node->contents != -1 && node->numMarkSurfaces == 0) return;
        if (!worldView.nocull) {
            for (int i = 0; i < 5; i++) {
                if (!(planeBits & (1 << i))) continue;
                int side = BoundsOnPlaneSide(node->mins, node->maxs, worldView.frustum[i]);
                if (side == 2) return;
                // Children lie inside their parent's box, so a plane with the whole box in front
                // needs no test further down: clearing bit 0 turns 31 into 30.
                if (side == 1) planeBits &= ~(1 << i);
            }
        }
        worldView.visitedNodes.push_back(node);
        if (node->contents != -1) {
            R_AddLeafSurfaces(node, planeBits);
            return;
        }
        float d = DotProduct(worldView.origin, node->plane->normal) - node->plane->distance;
        int near = d > 0 ? 0 : 1;
        R_RecursiveWorldNode(node->children[near], planeBits);
        node = node->children[near ^ 1];
    }
}

namespace {

// One surface of each shader, lightmap and fog: the driver readies its code for a program and state,
// and each texture, at their first draw.
void AddEveryShader(world_t* w) {
    std::set<std::tuple<const shader_t*, int, int>> seen;
    auto add = [&](worldSurface_t* surface) {
        if (!worldView.addSurface || !seen.emplace(surface->shader, surface->lightmapNum, surface->fogIndex).second) return;
        worldView.addSurface(surface->data, surface->shader, surface->lightmapNum, surface->fogIndex);
    };
    for (int i = 0; i < w->numMarkSurfaces; i++) add(w->viewSurfaces[i]);
    // Starts at 1, as submodel 0 is the world itself, whose surfaces come from the mark list
    // above.
    for (int i = 1; i < w->numSubmodels; i++) {
        for (int j = 0; j < w->submodels[i].numSurfaces; j++) add(&w->submodels[i].firstSurface[j]);
    }
    // Nothing was culled, so the bounds are those of the whole tree.
    worldView.visMins = worldView.drawnMins = w->nodes[0].mins;
    worldView.visMaxs = worldView.drawnMaxs = w->nodes[0].maxs;
}

} // namespace

void R_WalkWorld() {
    world_t* w = renderState.world;
    // A minimum above the maximum stands for an empty box: the first union replaces both, and
    // R_AddWorldSurfaces uses it to tell that nothing was walked. It is set before the early
    // return for that reason.
    worldView.visMins = worldView.drawnMins = {BOUNDS_START, BOUNDS_START, BOUNDS_START};
    worldView.visMaxs = worldView.drawnMaxs = {-BOUNDS_START, -BOUNDS_START, -BOUNDS_START};
    if (!worldView.drawWorld || !w || w->numNodes == 0 || (worldView.rdflags & RDF_NOWORLDMODEL)) return;
    worldView.counters = {};
    worldView.entityOrigin = worldView.origin;
    // Reuses the leaves Remark collected. While that list is still empty, a sky-box view takes the
    // ordinary path below, where marking can fill it.
    if ((worldView.rdflags & RDF_SKYBOXPORTAL) && w->numSkyNodes > 0) {
        for (int i = 0; i < w->numSkyNodes; i++) R_AddLeafSurfaces(w->skyNodes[i], 31);
        return;
    }
    if (worldView.everyShaderOnce) {
        worldView.everyShaderOnce = false;
        AddEveryShader(w);
        return;
    }
    R_MarkLeaves();
    worldView.visitedNodes.clear();
    R_RecursiveWorldNode(w->nodes, 31);
}

namespace {

bool lastShowCluster;

void AddToView(surfaceType_t* surface, shader_t* shader, int lightmapNum, int fogNum) {
    R_AddDrawSurf(reinterpret_cast<int*>(surface), shader, lightmapNum, fogNum, true);
}

} // namespace

Cvar::Cvar<bool> r_showCluster("r_showCluster", "print cluster changes of the view", Cvar::CHEAT, false);

namespace {

void SetViewFlags() {
    worldView.viewCount = tr.viewCount;
    worldView.drawWorld = r_drawworld->intValue != 0;
    worldView.lockPVS = r_lockpvs->intValue != 0;
    worldView.novis = r_novis->intValue != 0;
    worldView.nocull = r_nocull->intValue != 0;
    worldView.nocurves = r_nocurves->intValue != 0;
    worldView.facePlaneCull = r_facePlaneCull->intValue != 0;
    worldView.addSurface = AddToView;
}

} // namespace

void R_AddBrushModelSurfaces(trRefEntity_t* entity, bool personal) {
    const model_t* model = R_GetModelByHandle(entity->e.hModel);
    const worldSubmodel_t* bmodel = model->bsp;
    if (model->type != MOD_BSP || !bmodel) return;
    const Vec3f local[2] = {bmodel->mins, bmodel->maxs};
    // Bounds and cull result are stored before the return, so an entity that adds no surfaces
    // still has them.
    entity->worldBounds = Matrix4TransformBounds(tr.orientation.transformMatrix, bmodel->mins, bmodel->maxs);
    entity->cull = R_CullLocalBox(local);
    if (entity->cull == CULL_OUT || personal) return;
    const Vec3f world[2] = {entity->worldBounds.mins, entity->worldBounds.maxs};
    // One fog serves the whole model, found from its moved box, whereas world surfaces bring their
    // own fog index.
    int fogNum = R_FogWorldBox(world);
    SetViewFlags();
    // Faces are tested against the view origin in the model's own space, surface boxes where the
    // entity has moved them; inside a wholly visible entity box no surface box needs a test.
    worldView.entityOrigin = tr.orientation.viewOrigin;
    for (int i = 0; i < 5; i++) worldView.frustum[i] = tr.viewParms.frustums[0][i];
    worldView.surfaceToWorld = &tr.orientation.transformMatrix;
    int planeBits = entity->cull == CULL_IN ? 0 : 31;
    for (int i = 0; i < bmodel->numSurfaces; i++) R_AddWorldSurface(&bmodel->firstSurface[i], fogNum, planeBits);
    // Left set, it would make SurfaceBox move later world surfaces by this entity's matrix.
    worldView.surfaceToWorld = nullptr;
}

void R_AddWorldSurfaces() {
    worldView.origin = tr.viewParms.orientation.origin;
    for (int i = 0; i < 5; i++) worldView.frustum[i] = tr.viewParms.frustums[0][i];
    worldView.areaMask = tr.refdef.areamask;
    worldView.areaMaskModified = tr.refdef.areamaskModified;
    worldView.rdflags = tr.refdef.rdflags;
    worldView.surfaceToWorld = nullptr;
    SetViewFlags();
    worldView.showCluster = r_showCluster.Get();
    // Compared with the previous view's value, so a switch in either direction is noticed for one
    // view.
    worldView.showClusterSwitched = worldView.showCluster != lastShowCluster;
    lastShowCluster = worldView.showCluster;
    tr.currentEntity = &tr.worldEntity;
    R_WalkWorld();
    // Nothing walked: the bounds stay the view origin's, so the far plane is left open.
    if (worldView.visMins.x <= worldView.visMaxs.x) {
        // The first pair covers the leaf boxes alone; the drawn pair also takes in surfaces that
        // reach beyond their leaves.
        tr.viewParms.visBounds[0] = worldView.visMins;
        tr.viewParms.visBounds[1] = worldView.visMaxs;
        tr.viewParms.drawnBounds[0] = worldView.drawnMins;
        tr.viewParms.drawnBounds[1] = worldView.drawnMaxs;
    }
    tr.pc.c_leafs += worldView.counters.leafs;
    tr.pc.c_sphere_cull_in += worldView.counters.planeIn;
    tr.pc.c_sphere_cull_out += worldView.counters.planeOut;
    tr.pc.c_box_cull_gen_in += worldView.counters.boxIn;
    tr.pc.c_box_cull_gen_clip += worldView.counters.boxClip;
    tr.pc.c_box_cull_gen_out += worldView.counters.boxOut;
}
