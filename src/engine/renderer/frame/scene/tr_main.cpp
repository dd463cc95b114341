// View rendering: the views of a scene, their matrices, projections and frustums, the draw surfaces
// of polygons and entities with their sort keys, and the commands that draw them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/Errors.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/frame/model/tr_mesh.h"
#include "renderer/frame/scene/tr_light.h"
#include "renderer/frame/scene/tr_portal.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_view.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "renderer/frame/world/tr_world_view.h"


namespace {

// The surface every entity's draw surface points at: the tessellator reads the entity itself.
int entitySurface = SF_ENTITY;

// Engine axes (x forward, y left, z up) to GL eye axes (x right, y up, -z forward).
const Matrix4 flipMatrix = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// Read from the cvar at each call, so R_SetupFrustum and R_SetupProjection take the same near
// distance within a view as long as the cvar is left alone between them.
float ZNear() { return r_znear->floatValue; }

// World space to viewer space, column-major: row i holds viewer axis i, and the last column holds
// minus the origin measured along that axis. With unrotated axes and the viewer at (10,0,0), m[12]
// is -10, so the world point (15,0,0) lands at x = 5, five units ahead. The axes must be
// orthonormal for this to be a rigid transform.
Matrix4 ViewerMatrix(const orientationr_t& o) {
    Matrix4 m{};
    for (int i = 0; i < 3; i++) {
        m[0 + 4 * 0 + i] = o.axis[i].x;
        m[0 + 4 * 1 + i] = o.axis[i].y;
        m[0 + 4 * 2 + i] = o.axis[i].z;
        m[12 + i] = -DotProduct(o.origin, o.axis[i]);
    }
    m[15] = 1;
    return m;
}

// Type 3 marks the plane as non-axial even if its normal happens to lie along an axis. The sign
// bits depend on the normal, so they are computed after it is stored.
void SetPlane(Plane& plane, Vec3f normal, float distance) {
    plane.normal = normal;
    plane.distance = distance;
    plane.type = 3;
    PlaneSetSignbits(plane);
}

// Finds where each sort class begins in the view's draw surfaces. They must already be ordered by
// R_SortDrawSurfs, with shader sortedIndex rising along with shader sort, because the scan never
// steps back.
void SortBoundaries(viewParms_t& view) {
    drawSurf_t* surfaces = view.drawSurfs + view.firstDrawSurf;
    int count = view.numDrawSurfs;
    for (int i = 0; i < count; i++) {
        if (surfaces[i].shader->sort == float(SS_BAD)) {
            Sys::Drop("Shader '%s'with sort == SS_BAD", surfaces[i].shader->name);
        }
    }
    int at = 0;
    // Class b covers the surfaces with b-1 < sort <= b. For sorts 1, 3, 3, 4.5 the starts are 1
    // for b = 3, 3 for b = 4 and b = 5, and 4 for b = 6, so the fractional 4.5 belongs to class 5.
    // Classes past the last surface start at count and are therefore empty.
    for (int b = 0; b < NUM_SHADER_SORTS; b++) {
        while (at < count && !(surfaces[at].shader->sort > float(b - 1))) at++;
        view.firstDrawSurfBySort[b] = at;
    }
}

// Tests the cube of the sprite's radius around its origin, which encloses the sprite however it is
// turned towards the viewer. The result is 0 when no fog volume overlaps it.
int SpriteFog(const trRefEntity_t& entity) {
    float r = entity.e.radius;
    const Vec3f bounds[2] = {entity.e.origin - Vec3f{r, r, r}, entity.e.origin + Vec3f{r, r, r}};
    return R_FogWorldBox(bounds);
}

// Adds the scene's entities to the current view. tr.currentEntity and tr.currentEntityNum are set
// before anything is added because R_AddDrawSurf takes the record's entity and key bits from them,
// not from its arguments.
void AddEntitySurfaces() {
    bool portalView = tr.viewParms.portalLevel > 0 || tr.viewParms.isMirror;
    for (int i = 0; i < tr.refdef.numEntities; i++) {
        trRefEntity_t& entity = tr.refdef.entities[i];
        tr.currentEntityNum = i;
        tr.currentEntity = &entity;
        if ((entity.e.renderfx & RF_FIRST_PERSON) && portalView) continue;
        // A third-person entity, such as the player's own body, is left out of the main view but
        // drawn in portals and mirrors; first-person ones are the reverse. Models are still passed
        // on with this flag so the model code can treat them apart instead of losing them here.
        bool personal = (entity.e.renderfx & RF_THIRD_PERSON) && !portalView;
        switch (entity.e.reType) {
        case RT_SPRITE:
            if (personal) continue;
            R_AddDrawSurf(&entitySurface, R_GetShaderByHandle(entity.e.customShader), -1, SpriteFog(entity));
            break;
        case RT_PORTALSURFACE: break;
        case RT_MODEL: {
            // Must come before the model code runs: R_CullLocalBox and R_CullPointAndRadius
            // transform by tr.orientation, which would otherwise still belong to the previous
            // model.
            R_SetupEntityOrientation(&entity, &tr.viewParms, &tr.orientation);
            model_t* model = R_GetModelByHandle(entity.e.hModel);
            switch (model->type) {
            case MOD_BAD:
                if (!personal) R_AddDrawSurf(&entitySurface, shaderRegistry.defaultShader, -1, 0);
                break;
            case MOD_BSP: R_AddBrushModelSurfaces(&entity, personal); break;
            case MOD_MESH:
            case MOD_MD5:
            case MOD_IQM: R_AddModelSurfaces(&entity, model, personal); break;
            default: Sys::Drop("R_AddEntitySurfaces: Bad modeltype");
            }
            // Models that passed their cull take their light, personal ones too.
            if (model->type != MOD_BAD && entity.cull != CULL_OUT) R_SetupEntityLighting(&tr.refdef, &entity, nullptr);
            break;
        }
        default: Sys::Drop("R_AddEntitySurfaces: Bad reType");
        }
    }
    // Back to the world, so that surfaces added later are not attributed to the last entity of the
    // list.
    tr.currentEntityNum = -1;
    tr.currentEntity = &tr.worldEntity;
}

// Radix sort of (key, position) pairs, skipping the bytes all keys share, then one gather.
struct KeyRef {
    uint64_t key;
    // Place in the unsorted array. R_SortDrawSurfs gathers the records through it and inverts it
    // to relocate depth companions.
    uint32_t position;
};

// Least significant byte first, one stable counting pass per byte that differs, so equal keys keep
// their order. The caller's array holds the result whatever the number of passes, because both
// buffers are made equal after each one. Needs at least one key, as keys[0] is read at once.
void RadixSort(KeyRef* keys, KeyRef* scratch, int count) {
    uint64_t same = ~uint64_t(0), first = keys[0].key;
    // Leaves a bit set where all keys agree with the first. For keys 0x0102 and 0x0105 the low
    // byte becomes 0xF8 and the others stay 0xFF, so a single pass runs.
    for (int i = 1; i < count; i++) same &= ~(keys[i].key ^ first);
    for (int shift = 0; shift < 64; shift += 8) {
        if (((same >> shift) & 0xFF) == 0xFF) continue;
        // Counts are stored one slot up, so the running sum turns counts[b] into the first output
        // place of byte b. For bytes 2, 0, 2 that gives place 0 to byte 0 and place 1 to byte 2.
        int counts[257] = {};
        for (int i = 0; i < count; i++) counts[((keys[i].key >> shift) & 0xFF) + 1]++;
        for (int b = 0; b < 256; b++) counts[b + 1] += counts[b];
        // Walking forward while advancing the place keeps equal bytes in their earlier order. The
        // later passes rely on that to preserve what the lower bytes have already sorted.
        for (int i = 0; i < count; i++) scratch[counts[(keys[i].key >> shift) & 0xFF]++] = keys[i];
        std::swap(keys, scratch);
        // Copies the sorted pairs into the other buffer, so it no longer matters which of the two
        // the caller's pointer names.
        std::memcpy(scratch, keys, sizeof(KeyRef) * size_t(count));
    }
}

} // namespace

// Packs the sort order into one integer, most significant first: 16 bits of shader order, 9 of
// lightmap, 10 of entity, 13 of fog and 16 of submission index. Lightmap -1 becomes 0 and so sorts
// first. Values wider than their field are masked, not clamped. At index 5 the low bits are 0x0005
// for an opaque shader and 0xFFFA for a translucent one.
uint64_t R_DrawSurfKey(const shader_t* surfaceShader, int lightmapNum, int entityNum, int fogNum, int index) {
    // Translucent surfaces sort later ones first; 0xFFFF - index keeps that order for index 0 too.
    uint64_t low =
        surfaceShader->sort > float(SS_OPAQUE) ? uint64_t(0xFFFF - (index & 0xFFFF)) : uint64_t(index & 0xFFFF);
    return uint64_t(uint16_t(surfaceShader->sortedIndex)) << 48 | uint64_t((lightmapNum + 1) & 0x1FF) << 39 |
           uint64_t(entityNum & 0x3FF) << 29 | uint64_t(fogNum & 0x1FFF) << 16 | low;
}

// Appends one record to the frame's shared array for the current entity. A null shader falls back
// to the default one. A shader with a separate depth shader gets a second record through a
// recursive call, linked from the first.
void R_AddDrawSurf(int* surface, shader_t* surfaceShader, int lightmapNum, int fogNum, bool bspSurface) {
    if (!surfaceShader) surfaceShader = shaderRegistry.defaultShader;
    if (!surfaceShader) return;
    int index = sceneCounters.numDrawSurfs;
    // Records of earlier views are still read by their queued commands: never overwrite them.
    if (index >= MAX_DRAWSURFS) {
        // The flag limits the warning to one, since a full array would otherwise report each
        // further surface.
        if (!sceneCounters.drawSurfsFullWarned) {
            Log::Warn("R_AddDrawSurf: the frame's %d draw surfaces are used up, further surfaces are dropped", MAX_DRAWSURFS);
            sceneCounters.drawSurfsFullWarned = true;
        }
        return;
    }
    if (fogNum > 0) tr.pc.c_fogSurfaces++;
    drawSurf_t& record = backEndData[tr.smpFrame]->drawSurfs[index];
    record = {};
    record.entity = tr.currentEntity ? tr.currentEntity : &tr.worldEntity;
    record.surface = surface;
    record.shader = surfaceShader;
    record.bspSurface = bspSurface;
    // The world is entity number -1, so adding one gives it key 0, ahead of the scene's entities,
    // which start at 1.
    record.sort = R_DrawSurfKey(surfaceShader, lightmapNum, tr.currentEntityNum + 1, fogNum, index);
    // The count must advance before the recursive call below, or the depth companion would
    // overwrite this record.
    sceneCounters.numDrawSurfs++;
    if (surfaceShader->depthShader && surfaceShader->depthShader != surfaceShader) {
        int depthIndex = sceneCounters.numDrawSurfs;
        R_AddDrawSurf(surface, surfaceShader->depthShader, 0, 0, bspSurface);
        // An unchanged count means the companion was refused because the array is full;
        // depthSurface then stays null.
        if (sceneCounters.numDrawSurfs > depthIndex) {
            drawSurf_t& depth = backEndData[tr.smpFrame]->drawSurfs[depthIndex];
            depth.isDepthSurface = true;
            record.depthSurface = &depth;
        }
    }
}

// Sorts a view's slice by key and repairs the depthSurface links. The large buffers are static, so
// two threads must not sort at once. Pointers into the slice held from before the call may name a
// different record afterwards.
void R_SortDrawSurfs(drawSurf_t* surfaces, int count) {
    if (count <= 1) return;
    static KeyRef keys[MAX_DRAWSURFS], scratch[MAX_DRAWSURFS];
    static drawSurf_t sorted[MAX_DRAWSURFS];
    count = std::min(count, MAX_DRAWSURFS);
    // Views often arrive in order already (one shader, submission order): nothing to move then.
    int ordered = 1;
    while (ordered < count && surfaces[ordered - 1].sort <= surfaces[ordered].sort) ordered++;
    // Leaving early is correct for the companions as well: no record has moved, so their pointers
    // still hold.
    if (ordered == count) return;
    for (int i = 0; i < count; i++) keys[i] = {surfaces[i].sort, uint32_t(i)};
    RadixSort(keys, scratch, count);
    // The passes moved just the small key pairs; each full record is copied once, here.
    for (int i = 0; i < count; i++) sorted[i] = surfaces[keys[i].position];
    // Depth companions move with the sort: point each record at its companion's new place.
    bool companions = false;
    for (int i = 0; i < count && !companions; i++) companions = sorted[i].depthSurface != nullptr;
    std::memcpy(surfaces, sorted, sizeof(drawSurf_t) * size_t(count));
    if (!companions) return;
    static int newPlace[MAX_DRAWSURFS];
    // Inverse of the sort: old place to new place. If the sorted positions are 2, 0, 1, then
    // newPlace[0] is 1, newPlace[1] is 2 and newPlace[2] is 0, so a link to old record 1 is
    // redirected to record 2.
    for (int i = 0; i < count; i++) newPlace[keys[i].position] = i;
    for (int i = 0; i < count; i++) {
        drawSurf_t* companion = surfaces[i].depthSurface;
        if (!companion) continue;
        // The copied pointer still describes the layout before the sort, so its offset is the
        // companion's old place. A companion outside the sorted range has no known new place and
        // its link is cleared.
        ptrdiff_t old = companion - surfaces;
        surfaces[i].depthSurface = old >= 0 && old < count ? &surfaces[newPlace[old]] : nullptr;
    }
}

// Fills the orientation with the entity's local-to-world matrix, its inverse, its model-view
// matrix and the viewer seen from the entity. The view's world matrices must be complete, which
// R_RenderView sees to before it adds entities.
void R_SetupEntityOrientation(const trRefEntity_t* entity, const viewParms_t* view, orientationr_t* o) {
    o->origin = entity->e.origin;
    for (int i = 0; i < 3; i++) o->axis[i] = entity->e.axis[i];
    o->transformMatrix = Matrix4FromAxisAndOrigin(o->axis, o->origin);
    o->viewMatrix = o->transformMatrix;
    Matrix4Inverse(o->viewMatrix);
    o->modelViewMatrix = Matrix4Multiply(view->world.modelViewMatrix, o->transformMatrix);
    Vec3f delta = view->orientation.origin - o->origin;
    float scale = 1.0f;
    if (entity->e.nonNormalizedAxes) {
        float length = std::sqrt(DotProduct(o->axis[0], o->axis[0]));
        // A zero-length axis gives scale 0 instead of a division by zero.
        scale = length != 0.0f ? 1.0f / length : 0.0f;
    }
    for (int i = 0; i < 3; i++) o->viewOrigin[i] = DotProduct(delta, o->axis[i]) * scale;
}

// Called twice per view. The first call uses an infinite far plane because the extent of what is
// drawn is still unknown; the second, after the world surfaces are added, fits the far plane to
// drawnBounds. A stored zFar of 0 stands for no far plane.
void R_SetupProjection(bool infiniteFarPlane) {
    viewParms_t& view = tr.viewParms;
    float zFar = 2048.0f;
    if (!(tr.refdef.rdflags & RDF_NOWORLDMODEL)) {
        zFar = 0.0f;
        for (int i = 0; i < 8; i++) {
            // The three bits of i pick mins or maxs per axis: i = 5 takes maxs.x, mins.y, maxs.z.
            // The point of a box farthest from the viewer is one of its corners, so this distance
            // reaches everything inside it.
            Vec3f corner{view.drawnBounds[i & 1].x, view.drawnBounds[(i >> 1) & 1].y, view.drawnBounds[(i >> 2) & 1].z};
            zFar = std::max(zFar, VectorDistance(corner, view.orientation.origin));
        }
    }
    // A portal view keeps the near distance it came with.
    if (!view.isPortal) view.zNear = ZNear();
    float zfarCvar = r_zfar->floatValue;
    // r_zfar can push the far plane out but not pull it in: 4096 replaces a fitted 1500, while a
    // fitted 6000 stays.
    if (zfarCvar != 0.0f) zFar = std::max(zfarCvar, zFar);
    else if (infiniteFarPlane) zFar = 0.0f;
    view.zFar = zFar;

    // The second test also catches a finite request with nothing drawn, where the bounds are still
    // the viewer's own point and the distance is 0.
    if (infiniteFarPlane || zFar <= 0.0f) {
        Matrix4 m{};
        m[0] = 1.0f / std::tan(DegreesToRadians(view.fovX * 0.5f));
        m[5] = 1.0f / std::tan(DegreesToRadians(view.fovY * 0.5f));
        // The usual perspective matrix with the far distance taken to infinity. Depth at distance
        // d becomes 1 - 2 * zNear / d: with zNear 4 that is -1 at d = 4, 0 at d = 8, and it
        // approaches 1 without reaching it.
        m[10] = -1.0f;
        m[11] = -1.0f;
        m[14] = -2.0f * view.zNear;
        view.projectionMatrix = m;
    } else {
        view.projectionMatrix = Matrix4PerspectiveFovXY(view.fovX, view.fovY, view.zNear, zFar);
    }
    tr.pc.zNear = view.zNear;
    tr.pc.zFar = view.zFar;
}

namespace {

// The view frustum cut into shadow splits, logarithmic by the split weight.
void SetupShadowSplits(viewParms_t& view) {
    // The cvar counts the cuts, so 0 still gives one split covering the whole range.
    int count = std::clamp(r_parallelShadowSplits->intValue + 1, 1, MAX_SHADOWMAP_SPLITS);
    float weight = r_parallelShadowSplitWeight->floatValue;
    float n = view.zNear, f = view.zFar;
    view.numShadowSplits = 0;
    // Without a finite far distance beyond the near one there is nothing to divide, and the
    // logarithm-like ratio f / n has no use; the view then has no splits.
    if (!(n > 0.0f) || !(f > n)) return;
    Vec3f forward = view.orientation.axis[0];
    float base = DotProduct(forward, view.orientation.origin);
    float previous = 0.0f;
    for (int i = 1; i <= count; i++) {
        float t = float(i) / float(count);
        // Blends logarithmic and even spacing. For n = 4, f = 1024 and two splits, weight 1 ends
        // the first at 4 * 16 * 1.005, about 64.3, and weight 0 ends it at 514. The 1.005 pushes
        // the logarithmic ends slightly outwards.
        float distance = weight * n * std::pow(f / n, t) * 1.005f + (1.0f - weight) * (n + t * (f - n));
        Plane* planes = view.frustums[i];
        // Takes the sides and near plane of the whole view, so frustums[0] must be final by now,
        // including the portal plane of a sub-view. The first split keeps that near plane.
        for (int p = 0; p < 5; p++) planes[p] = view.frustums[0][p];
        // Starts slightly before the end of the previous split, so neighbours overlap and no gap
        // opens between them.
        if (i > 1) SetPlane(planes[4], forward, base + 0.995f * previous);
        // The far plane faces back towards the viewer, so both its normal and its distance are
        // negated to keep the inside in front.
        SetPlane(planes[5], -forward, -(base + distance));
        previous = distance;
    }
    view.numShadowSplits = count;
}

} // namespace

// Builds the four side planes and the near plane of frustums[0], facing inwards. Plane 5, the far
// one, is not written, which is why the cull functions stop at five planes.
void R_SetupFrustum() {
    viewParms_t& view = tr.viewParms;
    const Vec3f* axis = view.orientation.axis;
    Vec3f origin = view.orientation.origin;
    float ax = DegreesToRadians(view.fovX * 0.5f), ay = DegreesToRadians(view.fovY * 0.5f);
    float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay);
    // Each normal is a sideways axis leaned towards forward by half the field of view. At 90
    // degrees both weights are about 0.707, so a point 10 units straight ahead lies about 7.07
    // inside each side plane. All four planes pass through the viewer.
    Vec3f normals[4] = {sx * axis[0] + cx * axis[1], sx * axis[0] - cx * axis[1], sy * axis[0] + cy * axis[2],
                        sy * axis[0] - cy * axis[2]};
    for (int i = 0; i < 4; i++) SetPlane(view.frustums[0][i], normals[i], DotProduct(normals[i], origin));
    SetPlane(view.frustums[0][4], axis[0], DotProduct(axis[0], origin) + ZNear());
}

// Classifies a world-space box against the view. A box is rejected only when it lies wholly behind
// a single plane, so one near a frustum corner may be kept although it is not visible. With
// r_nocull set the answer is clipped, never in, so no caller may take it as fully inside.
int R_CullBox(const Vec3f bounds[2]) {
    if (r_nocull->intValue) return CULL_CLIP;
    bool clipped = false;
    for (int i = 0; i < 5; i++) {
        const Plane& plane = tr.viewParms.frustums[0][i];
        int side = BoundsOnPlaneSide(bounds[0], bounds[1], plane);
        if (side == 2) return CULL_OUT;
        if (side == 3) clipped = true;
    }
    return clipped ? CULL_CLIP : CULL_IN;
}

// The box is in the space of tr.orientation, which must be set for the right entity first. The
// test is done on the world-aligned box around the transformed one.
int R_CullLocalBox(const Vec3f bounds[2]) {
    Bounds world = Matrix4TransformBounds(tr.orientation.transformMatrix, bounds[0], bounds[1]);
    const Vec3f box[2] = {world.mins, world.maxs};
    return R_CullBox(box);
}

// The point is local to tr.orientation, but the radius is compared as given, in world units. With
// radius 8, a plane distance of -10 rejects the sphere, 5 marks it clipped and 20 leaves it inside
// that plane.
int R_CullPointAndRadius(Vec3f point, float radius) {
    if (r_nocull->intValue) return CULL_CLIP;
    Vec3f p = Matrix4TransformPoint(tr.orientation.transformMatrix, point);
    bool clipped = false;
    for (int i = 0; i < 5; i++) {
        const Plane& plane = tr.viewParms.frustums[0][i];
        float d = DotProduct(plane.normal, p) - plane.distance;
        if (d < -radius) return CULL_OUT;
        if (d <= radius) clipped = true;
    }
    return clipped ? CULL_CLIP : CULL_IN;
}

// Index of the first fog volume that overlaps the box, or 0 for none; entry 0 of the list is
// therefore never tested. Where volumes overlap, the lower index wins. The comparisons are strict,
// so a box that merely touches a fog's face is not in it.
int R_FogWorldBox(const Vec3f bounds[2]) {
    if ((tr.refdef.rdflags & RDF_NOWORLDMODEL) || renderState.fogs.size() <= 1) return 0;
    for (size_t f = 1; f < renderState.fogs.size(); f++) {
        const Bounds& b = renderState.fogs[f].bounds;
        if (bounds[0].x < b.maxs.x && bounds[1].x > b.mins.x && bounds[0].y < b.maxs.y && bounds[1].y > b.mins.y &&
            bounds[0].z < b.maxs.z && bounds[1].z > b.mins.z) {
            return int(f);
        }
    }
    return 0;
}

// Renders one view, and the sub-views seen through its portal surfaces by way of
// R_MirrorViewBySurface. It works in the global tr.viewParms, and its steps feed one another:
// world surfaces settle the far plane, the far plane gives the shadow splits, and entities and
// lights follow before the sort.
void R_RenderView(const viewParms_t* parms) {
    // R_RenderScene resets this to -1, so the scene's first view is number 0. It is raised before
    // the limit check, so a skipped view still uses up a number.
    tr.sceneViewNum++;
    tr.viewCountNoReset++;
    if (tr.sceneViewNum >= MAX_VIEWS) {
        Log::Notice("MAX_VIEWS (%i) hit. Don't add more mirrors or portals. Skipping view ...", MAX_VIEWS);
        return;
    }
    tr.viewParms = *parms;
    viewParms_t& view = tr.viewParms;
    view.frameSceneNum = tr.frameSceneNum;
    view.frameCount = tr.frameCount;
    view.viewCount = tr.sceneViewNum;
    tr.viewCount++;
    tr.pc.c_views++;

    tr.currentEntityNum = -1;
    tr.currentEntity = &tr.worldEntity;
    orientationr_t& world = view.world;
    world = {};
    world.axis[0] = {1, 0, 0};
    world.axis[1] = {0, 1, 0};
    world.axis[2] = {0, 0, 1};
    world.transformMatrix = Matrix4Identity();
    world.viewOrigin = view.orientation.origin;
    // Viewer space first, then the axis flip: a point 5 units ahead is (5,0,0) to the viewer and
    // (0,0,-5) in eye space.
    world.viewMatrix = Matrix4Multiply(flipMatrix, ViewerMatrix(view.orientation));
    world.modelViewMatrix = world.viewMatrix;
    view.orientation.modelViewMatrix = world.modelViewMatrix;
    tr.orientation = world;

    // Views share one array, so this view's records run from here to the count taken before
    // sorting. Sub-views append behind them.
    int firstDrawSurf = sceneCounters.numDrawSurfs;
    view.firstDrawSurf = firstDrawSurf;
    view.drawSurfs = backEndData[tr.smpFrame]->drawSurfs;
    // Both boxes start as the viewer's own point, so the far distance measured from them starts at
    // zero.
    view.visBounds[0] = view.visBounds[1] = view.orientation.origin;
    view.drawnBounds[0] = view.drawnBounds[1] = view.orientation.origin;

    R_SetupProjection(true);
    R_SetupFrustum();
    // A sub-view sees only what lies beyond its portal.
    if (view.portalLevel > 0) view.frustums[0][4] = R_PortalPlaneInWorld(view);
    if (glConfig2.materialSystemAvailable) {
        view.viewID = materialSystem.currentView;
        materialSystem.AddView(view);
    }
    R_AddWorldSurfaces();
    if (r_drawpolies->intValue) {
        for (int i = 0; i < tr.refdef.numPolys; i++) {
            srfPoly_t& poly = tr.refdef.polys[i];
            R_AddDrawSurf(reinterpret_cast<int*>(&poly), R_GetShaderByHandle(poly.hShader), -1, poly.fogIndex, false);
        }
    }
    // Now that the world is added, the far plane can be fitted. The unprojection matrix and the
    // shadow splits below depend on this second result.
    R_SetupProjection(false);

    Matrix4 unproject = Matrix4Multiply(view.projectionMatrix, world.modelViewMatrix);
    Matrix4Inverse(unproject);
    // Together with the scale, turns window pixels and 0..1 depth into clip coordinates before the
    // inverse is applied. In a 1920 pixel wide window, x = 960 becomes 960 * 2 / 1920 - 1 = 0.
    Matrix4MultiplyTranslation(unproject, -1.0f, -1.0f, -1.0f);
    Matrix4MultiplyScale(unproject, 2.0f / float(std::max(glConfig.vidWidth, 1)), 2.0f / float(std::max(glConfig.vidHeight, 1)), 2.0f);
    view.unprojectionMatrix = unproject;
    SetupShadowSplits(view);

    if (r_drawentities->intValue) AddEntitySurfaces();
    // Marked before the lights record anything, so it names this view's first interaction.
    view.firstInteraction = sceneCounters.numInteractions;
    R_SetupLightProjection();

    // Taken after the entities and lights but before any sub-view, whose surfaces must not be
    // counted here.
    view.numDrawSurfs = std::min(sceneCounters.numDrawSurfs - firstDrawSurf, MAX_DRAWSURFS);
    R_SortDrawSurfs(view.drawSurfs + firstDrawSurf, view.numDrawSurfs);
    SortBoundaries(view);

    // Queue order matters: this view's depth pass, then the commands of its sub-views, then its
    // main pass.
    R_AddDrawViewCmd(true);
    // Each PORTAL-sorted surface opens its sub-view; they nest depth-first.
    const int firstPortal = view.firstDrawSurfBySort[SS_PORTAL], endPortal = view.firstDrawSurfBySort[SS_PORTAL + 1];
    drawSurf_t* viewSurfaces = view.drawSurfs + view.firstDrawSurf;
    for (int i = firstPortal; i < endPortal; i++) R_MirrorViewBySurface(&viewSurfaces[i]);
    R_AddDrawViewCmd(false);
    R_DebugDrawBotCommands();
}

namespace {

// r_showCubeProbeFace: one face of one probe (index probe x 6 + face) as one more scene.
void ShowCubeProbeFace(const refdef_t& scene) {
    const int index = r_showCubeProbeFace.Get();
    // R_RenderScene ends by calling this function again for the probe scene, so that scene must
    // carry RDF_NOCUBEMAP for the recursion to stop here.
    if (index < 0 || cubeProbes.probes.empty() || !r_reflectionMapping->intValue ||
        (scene.rdflags & RDF_NOCUBEMAP)) {
        return;
    }
    // Index 13 is face 1 of probe 2.
    const int probe = index / 6, count = int(cubeProbes.probes.size());
    if (probe >= count) {
        Log::Warn("Cube probe face out of range! (%i/%i)", probe, count);
        return;
    }
    R_SyncRenderThread();
    refdef_t fd = R_CubeProbeFaceView(cubeProbes.probes[size_t(probe)]->origin, index % 6, r_cubeProbeSize.Get());
    fd.time = scene.time;
    for (int i = 0; i < 3; i++) fd.gradingWeights[i] = scene.gradingWeights[i];
    R_RenderScene(&fd);
    // The material system culls one scene ahead: the second scene draws what the first one culled.
    if (glConfig2.materialSystemAvailable) R_RenderScene(&fd);
}

} // namespace

// Turns what was added since the last scene into views and queued commands. The order is fixed:
// slice the frame's arrays, queue the clear and light set-up, render the view, queue the
// post-processing, then move the marks.
void R_RenderScene(const refdef_t* fd) {
    int start = Sys::Milliseconds();
    if (!R_WorldLoaded() && !(fd->rdflags & RDF_NOWORLDMODEL)) Sys::Drop("R_RenderScene: NULL worldmodel");

    sceneDef_t& refdef = tr.refdef;
    refdef.x = fd->x;
    refdef.y = fd->y;
    refdef.width = fd->width;
    refdef.height = fd->height;
    refdef.fov_x = fd->fov_x;
    refdef.fov_y = fd->fov_y;
    refdef.vieworg = R_Vec3(fd->vieworg);
    for (int i = 0; i < 3; i++) refdef.viewaxis[i] = R_Vec3(fd->viewaxis[i]);
    refdef.blurVec = R_Vec3(fd->blurVec);
    refdef.time = fd->time;
    refdef.rdflags = fd->rdflags;
    for (int i = 0; i < 4; i++) refdef.gradingWeights[i] = fd->gradingWeights[i];
    refdef.areamaskModified = false;
    // A sky-portal view that reuses the world's sky nodes keeps the main view's areas.
    const bool skyNodesKept = (fd->rdflags & RDF_SKYBOXPORTAL) && renderState.world && renderState.world->numSkyNodes > 0;
    if (!(fd->rdflags & RDF_NOWORLDMODEL) && !skyNodesKept) {
        // Compared before the copy below, since afterwards the two masks would be equal.
        refdef.areamaskModified = std::memcmp(refdef.areamask, fd->areamask, sizeof(refdef.areamask)) != 0;
        std::memcpy(refdef.areamask, fd->areamask, sizeof(refdef.areamask));
    }

    backEndData_t& frame = *backEndData[tr.smpFrame];
    const sceneCounters_t& c = sceneCounters;
    // The scene owns what lies between its mark and the running count. If an earlier scene added
    // 10 entities and this one 4, the slice starts at entity 10 and holds 4.
    refdef.entities = frame.entities + c.firstSceneEntity;
    refdef.numEntities = c.numEntities - c.firstSceneEntity;
    refdef.lights = frame.lights + c.firstSceneLight;
    refdef.numLights = c.numLights - c.firstSceneLight;
    refdef.polys = frame.polys + c.firstScenePoly;
    refdef.numPolys = c.numPolys - c.firstScenePoly;
    // The mark may lie beyond the results at hand; clamping keeps the count from going negative.
    int firstVisTest = std::min(c.firstSceneVisTest, frame.numVisTestResults);
    refdef.visTests = frame.visTests + firstVisTest;
    refdef.numVisTests = frame.numVisTestResults - firstVisTest;
    refdef.drawSurfs = frame.drawSurfs;
    refdef.numDrawSurfs = c.numDrawSurfs;
    refdef.numInteractions = c.numInteractions;
    refdef.interactions = frame.interactions;
    refdef.floatTime = float(double(fd->time) * 0.001);
    tr.sceneCount++;
    tr.frameSceneNum++;
    tr.sceneViewNum = -1;

    viewParms_t parms{};
    parms.viewportX = fd->x;
    // Scene coordinates count down from the top, the viewport up from the bottom: in a window 1080
    // high, y = 100 and height 300 give 680. Scenes with RDF_NOCUBEMAP take the negated y without
    // the window height.
    parms.viewportY = (fd->rdflags & RDF_NOCUBEMAP) ? -fd->y : glConfig.vidHeight - (fd->y + fd->height);
    parms.viewportWidth = fd->width;
    parms.viewportHeight = fd->height;
    parms.scissorX = parms.viewportX;
    parms.scissorY = parms.viewportY;
    parms.scissorWidth = parms.viewportWidth;
    parms.scissorHeight = parms.viewportHeight;
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
        parms.viewportVerts[i][0] = float(parms.viewportX) + corners[i][0] * float(parms.viewportWidth);
        parms.viewportVerts[i][1] = float(parms.viewportY) + corners[i][1] * float(parms.viewportHeight);
        parms.viewportVerts[i][2] = 0.0f;
        parms.viewportVerts[i][3] = 1.0f;
    }
    parms.fovX = fd->fov_x;
    parms.fovY = fd->fov_y;
    parms.orientation.origin = refdef.vieworg;
    for (int i = 0; i < 3; i++) parms.orientation.axis[i] = refdef.viewaxis[i];
    parms.orientation.viewOrigin = refdef.vieworg;
    for (int i = 0; i < 4; i++) parms.gradingWeights[i] = fd->gradingWeights[i];
    // Set here too because an empty scene skips R_RenderView, yet the post-process command still
    // copies tr.viewParms.
    tr.viewParms = parms;

    if (auto* cmd = R_GetRenderCommand<ClearBufferCommand>()) {
        cmd->refdef = tr.refdef;
        cmd->viewParms = parms;
    }
    if (glConfig2.materialSystemAvailable && !(fd->rdflags & RDF_NOWORLDMODEL)) materialSystem.BeginScene();
    R_AddSetupLightsCmd();
    if (fd->width > 0 && fd->height > 0) R_RenderView(&parms);
    if (auto* cmd = R_GetRenderCommand<RenderPostProcessCommand>()) {
        cmd->refdef = tr.refdef;
        cmd->viewParms = tr.viewParms;
    }

    sceneCounters_t& marks = sceneCounters;
    // Moves the marks past this scene's data so the next one starts empty. Doing it before the
    // view is rendered would not change refdef, but the counts of surfaces and interactions are
    // final only now.
    marks.firstSceneLight = marks.numLights;
    marks.firstSceneEntity = marks.numEntities;
    marks.firstScenePoly = marks.numPolys;
    marks.firstSceneVisTest = marks.numVisTests;
    marks.firstSceneDrawSurf = marks.numDrawSurfs;
    marks.firstSceneInteraction = marks.numInteractions;
    tr.pc.msec += Sys::Milliseconds() - start;

    // Runs after the marks have moved, so the probe scene does not take over this scene's
    // entities, lights and polygons.
    ShowCubeProbeFace(*fd);
}

// Renders a one-pixel scene from the middle of the world's root node with everyShaderOnce set for
// its duration, then puts the frame's counters back as if it had not happened. Does nothing
// without a world or when the material system is in use.
void R_DrawEveryWorldShader() {
    // The material system draws the world from its own buffers, not surface by surface.
    if (!R_WorldLoaded() || glConfig2.materialSystemAvailable || renderState.world->numNodes == 0) return;
    const world_t& w = *renderState.world;
    refdef_t fd{};
    fd.width = fd.height = 1;
    fd.fov_x = fd.fov_y = 90;
    const Vec3f center = (w.nodes[0].mins + w.nodes[0].maxs) * 0.5f;
    R_SetVec3(fd.vieworg, {center.x, center.y, center.z});
    R_SetVec3(fd.viewaxis[0], {1, 0, 0});
    R_SetVec3(fd.viewaxis[1], {0, 1, 0});
    R_SetVec3(fd.viewaxis[2], {0, 0, 1});
    // The frame being recorded keeps its counts: these surfaces are drawn before it goes on.
    const sceneCounters_t counters = sceneCounters;
    const int sceneCount = tr.sceneCount, frameSceneNum = tr.frameSceneNum;
    worldView.everyShaderOnce = true;
    R_RenderScene(&fd);
    worldView.everyShaderOnce = false;
    // The queued commands point at records beyond the saved counts. They must be executed before
    // the counters go back, because the frame then reuses those slots.
    R_FlushRenderCommands();
    sceneCounters = counters;
    tr.sceneCount = sceneCount;
    tr.frameSceneNum = frameSceneNum;
}

// Queues one pass of the current view. The scene and view parameters are copied, so later changes
// to tr leave the command alone, but the arrays they point into are shared and must stay intact
// until it runs. Without room for a command the pass is skipped.
void R_AddDrawViewCmd(bool depthPass) {
    auto* cmd = R_GetRenderCommand<DrawViewCommand>();
    if (!cmd) return;
    cmd->refdef = tr.refdef;
    cmd->viewParms = tr.viewParms;
    cmd->depthPass = depthPass ? 1 : 0;
}
