// The front end of dynamic lights: each light of a view completed (orientation, attenuation
// projection, bounds, frustum, scissor, shadow level of detail), culled, and given the world and
// entity surfaces it lights or that cast its shadows as interactions for the back end.
#include "renderer/frame/scene/tr_light.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "renderer/frame/model/tr_mesh.h"
#include "renderer/frame/world/tr_world_view.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

constexpr float EMPTY_RESTRICTION_SIZE = 346406.7f;
constexpr int SCISSOR_START = 100000000;

// Per world surface: the light stamp that last saw it and the interaction it got then.
struct surfaceLightMark_t {
    int stamp = 0;
    interaction_t* interaction = nullptr;
};
std::vector<surfaceLightMark_t> surfaceMarks;
int lightStamp;
bool interactionsFullWarned;


bool ShaderInteracts(const shader_t* shader) {
    return shader && !shader->isSky && (shader->interactLight || !shader->noShadows);
}

Plane MakePlane(Vec3f normal, float distance) {
    Plane plane;
    plane.normal = normal;
    plane.distance = distance;
    plane.type = 3;
    PlaneSetSignbits(plane);
    return plane;
}

Plane PlaneFromRow(Vec4f v) {
    float length = PlaneNormalize(v);
    if (length == 0.0f) v = {0, 0, 0, 0};
    return MakePlane({v[0], v[1], v[2]}, -v[3]);
}

float Element(const Matrix4& m, int row, int column) { return m[size_t(column * 4 + row)]; }

// Light space to clip space of a projected light: right and up over the cone, the target's
// direction as depth from the falloff start to its end.
Matrix4 ProjectedLightMatrix(trRefLight_t& light) {
    Vec3f target = light.projTarget, right = light.projRight, up = light.projUp;
    float targetLength = Vec3Normalize(target);
    float rightLength = Vec3Normalize(right);
    float upLength = Vec3Normalize(up);
    if (targetLength <= 0.0f) targetLength = 1.0f;
    if (rightLength <= 0.0f) rightLength = 1.0f;
    if (upLength <= 0.0f) upLength = 1.0f;

    Vec3f end = light.projEnd;
    if (end.x == 0.0f && end.y == 0.0f && end.z == 0.0f) end = light.projTarget;
    light.falloffLength = VectorDistance(end, light.projStart);
    float nearDistance = std::max(DotProduct(light.projStart, target), 1.0f);
    float farDistance = std::max(DotProduct(end, target), nearDistance + 1.0f);

    const float a = (farDistance + nearDistance) / (farDistance - nearDistance);
    const float b = -2.0f * farDistance * nearDistance / (farDistance - nearDistance);
    const Vec3f rows[4] = {right * (targetLength / rightLength), up * (targetLength / upLength), target * a, target};
    Matrix4 m{};
    for (int row = 0; row < 4; row++) {
        m[size_t(0 * 4 + row)] = rows[row].x;
        m[size_t(1 * 4 + row)] = rows[row].y;
        m[size_t(2 * 4 + row)] = rows[row].z;
    }
    m[14] = b;
    return m;
}

void SetupLocalBounds(trRefLight_t& light) {
    Vec3f& mins = light.localBounds[0];
    Vec3f& maxs = light.localBounds[1];
    if (light.rlType == RL_PROJ) {
        Plane planes[6];
        R_CalcFrustumPlanes(light.projectionMatrix, planes);
        R_CalcFrustumFarCorners(planes, light.frustumFarCorners);
        R_CalcFrustumNearCorners(planes, light.frustumNearCorners);
        mins = {1e30f, 1e30f, 1e30f};
        maxs = {-1e30f, -1e30f, -1e30f};
        for (Vec3f corner : light.frustumFarCorners) BoundsAddPoint(corner, mins, maxs);
        const Vec3f& start = light.projStart;
        if (start.x != 0.0f || start.y != 0.0f || start.z != 0.0f) {
            for (Vec3f corner : light.frustumNearCorners) BoundsAddPoint(corner, mins, maxs);
        } else {
            BoundsAddPoint({0, 0, 0}, mins, maxs);
        }
    } else {
        mins = {-light.radius, -light.radius, -light.radius};
        maxs = {light.radius, light.radius, light.radius};
    }
    light.sphereRadius = BoundsRadius(mins, maxs);
}

void SetupFrustum(trRefLight_t& light) {
    if (light.rlType == RL_PROJ) {
        R_CalcFrustumPlanes(Matrix4Multiply(light.projectionMatrix, light.viewMatrix), light.frustum);
        return;
    }
    Vec3f axis[3];
    QuaternionToAxis(light.rotation, axis);
    for (int i = 0; i < 3; i++) {
        const float d = DotProduct(axis[i], light.origin);
        light.frustum[i * 2] = MakePlane(axis[i], d - light.radius);
        light.frustum[i * 2 + 1] = MakePlane(-axis[i], -d - light.radius);
    }
}

// Window coordinates of a world point in the current view; false behind the eye.
bool ProjectToWindow(Vec3f point, float& x, float& y) {
    const viewParms_t& view = tr.viewParms;
    Vec4f eye = Matrix4TransformVector4(view.world.modelViewMatrix, {point.x, point.y, point.z, 1.0f});
    Vec4f clip = Matrix4TransformVector4(view.projectionMatrix, eye);
    if (!(clip[3] > 0.0f)) return false;
    x = float(view.viewportX) + (clip[0] / clip[3] * 0.5f + 0.5f) * float(view.viewportWidth);
    y = float(view.viewportY) + (clip[1] / clip[3] * 0.5f + 0.5f) * float(view.viewportHeight);
    return std::isfinite(x) && std::isfinite(y);
}

void ExtendScissor(trRefLight_t& light, Vec3f point) {
    float x, y;
    if (!ProjectToWindow(point, x, y)) return;
    x = std::clamp(x, -float(SCISSOR_START), float(SCISSOR_START));
    y = std::clamp(y, -float(SCISSOR_START), float(SCISSOR_START));
    light.scissor[0] = std::min(light.scissor[0], int(std::floor(x)));
    light.scissor[1] = std::min(light.scissor[1], int(std::floor(y)));
    light.scissor[2] = std::max(light.scissor[2], int(std::ceil(x)));
    light.scissor[3] = std::max(light.scissor[3], int(std::ceil(y)));
}

// Keeps the part of the edge in front of the plane; false when none is.
bool ClipEdge(const Plane& plane, Vec3f& p1, Vec3f& p2) {
    const float d1 = DotProduct(plane.normal, p1) - plane.distance;
    const float d2 = DotProduct(plane.normal, p2) - plane.distance;
    if (d1 < 0.0f && d2 < 0.0f) return false;
    if (d1 >= 0.0f && d2 >= 0.0f) return true;
    const Vec3f cut = p1 + (p2 - p1) * (d1 / (d1 - d2));
    if (d1 < 0.0f) p1 = cut; else p2 = cut;
    return true;
}

void SetupScissor(trRefLight_t& light) {
    const viewParms_t& view = tr.viewParms;
    const int vx0 = view.viewportX, vy0 = view.viewportY;
    const int vx1 = view.viewportX + view.viewportWidth, vy1 = view.viewportY + view.viewportHeight;
    light.scissor[0] = light.scissor[1] = SCISSOR_START;
    light.scissor[2] = light.scissor[3] = -SCISSOR_START;

    const Bounds& b = light.worldBounds;
    const bool visible = BoundsIntersect(b.mins, b.maxs, view.visBounds[0], view.visBounds[1]);
    if (visible && light.rlType == RL_OMNI) {
        Vec3f c[8];
        for (int i = 0; i < 8; i++) c[i] = {(i & 1) ? b.maxs.x : b.mins.x, (i & 2) ? b.maxs.y : b.mins.y, (i & 4) ? b.maxs.z : b.mins.z};
        static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& e : edges) R_AddEdgeToLightScissor(&light, c[e[0]], c[e[1]]);
    } else if (visible && light.rlType == RL_PROJ) {
        Vec3f farCorners[4], nearCorners[4];
        for (int i = 0; i < 4; i++) {
            farCorners[i] = Matrix4TransformPoint(light.transformMatrix, light.frustumFarCorners[i]);
            nearCorners[i] = Matrix4TransformPoint(light.transformMatrix, light.frustumNearCorners[i]);
        }
        const Vec3f& start = light.projStart;
        const bool apex = start.x == 0.0f && start.y == 0.0f && start.z == 0.0f;
        for (int i = 0; i < 4; i++) {
            R_AddEdgeToLightScissor(&light, farCorners[i], farCorners[(i + 1) & 3]);
            if (apex) {
                R_AddEdgeToLightScissor(&light, light.origin, farCorners[i]);
            } else {
                R_AddEdgeToLightScissor(&light, nearCorners[i], nearCorners[(i + 1) & 3]);
                R_AddEdgeToLightScissor(&light, nearCorners[i], farCorners[i]);
            }
        }
    }
    // A light that misses the visible world, a directional light (no edges) and one whose edges all
    // lie behind the eye get the whole viewport, never an inverted or stale rectangle.
    if (light.scissor[0] > light.scissor[2] || light.scissor[1] > light.scissor[3]) {
        light.scissor[0] = vx0;
        light.scissor[1] = vy0;
        light.scissor[2] = vx1;
        light.scissor[3] = vy1;
        return;
    }
    light.scissor[0] = std::clamp(light.scissor[0], vx0, vx1);
    light.scissor[2] = std::clamp(light.scissor[2], vx0, vx1);
    light.scissor[1] = std::clamp(light.scissor[1], vy0, vy1);
    light.scissor[3] = std::clamp(light.scissor[3], vy0, vy1);
}

void SetupShadowLOD(trRefLight_t& light) {
    if (light.noShadows) {
        light.shadowLOD = LIGHT_SHADOWLOD_NONE;
        return;
    }
    const int bias = int(r_shadowLodBias->floatValue);
    const float d = R_ProjectRadius(light.sphereRadius, light.lightOrigin);
    int lod = bias;
    if (d != 0.0f) {
        const float scale = std::min(r_shadowLodScale->floatValue, 20.0f);
        lod = bias + std::max(0, int((1.0f - d * scale) * 5.0f));
    }
    if (lod <= 0) lod = light.rlType == RL_OMNI ? 1 : 0;
    if (lod > 4) lod = LIGHT_SHADOWLOD_NONE;
    light.shadowLOD = lod;
}

// A restricted inverse omni light becomes a projected light aimed at its entities.
void AimAtRestrictedEntities(trRefLight_t& light) {
    Vec3f mins{1e30f, 1e30f, 1e30f}, maxs{-1e30f, -1e30f, -1e30f};
    bool any = false;
    for (int i = light.restrictInteractionFirst; i <= light.restrictInteractionLast; i++) {
        if (i < 0 || i >= tr.refdef.numEntities) continue;
        const trRefEntity_t& entity = tr.refdef.entities[i];
        BoundsUnion(mins, maxs, entity.worldBounds.mins, entity.worldBounds.maxs);
        any = true;
    }
    Vec3f center{0, 0, 0};
    float size = EMPTY_RESTRICTION_SIZE;
    if (any) {
        center = (mins + maxs) * 0.5f;
        size = 2.0f * VectorDistance(center, maxs);
    }
    Vec3f forward = center - light.origin;
    if (Vec3Normalize(forward) == 0.0f) forward = {1, 0, 0};
    const Vec3f right = VectorPerpendicular(forward);
    const Vec3f up = CrossProduct(forward, right);
    light.projTarget = forward * light.radius;
    light.projRight = right * size;
    light.projUp = up * size;
    light.projStart = light.projEnd = {0, 0, 0};
    light.rlType = RL_PROJ;
}

bool SetupLight(trRefLight_t& light) {
    if (light.rlType < RL_OMNI || light.rlType > RL_DIRECTIONAL) Sys::Drop("R_SetupLightProjection: Bad rlType");
    Vec3f axis[3];
    QuaternionToAxis(light.rotation, axis);
    light.transformMatrix = Matrix4FromAxisAndOrigin(axis, light.origin);
    if (light.rlType == RL_DIRECTIONAL) {
        const bool hasCenter = light.center.x != 0.0f || light.center.y != 0.0f || light.center.z != 0.0f;
        Vec3f toward = Matrix4TransformPoint(light.transformMatrix, hasCenter ? light.center : Vec3f{0, 0, 1}) - light.origin;
        Vec3Normalize(toward);
        light.direction = toward;
        light.lightOrigin = hasCenter ? light.origin + toward * 10000.0f : light.origin;
    } else {
        light.lightOrigin = Matrix4TransformPoint(light.transformMatrix, light.center);
    }
    light.viewMatrix = Matrix4AffineInverse(light.transformMatrix);

    if (light.rlType == RL_PROJ) {
        light.projectionMatrix = ProjectedLightMatrix(light);
    } else {
        const float inverse = light.radius > 0.0f ? 1.0f / light.radius : 0.0f;
        light.projectionMatrix = Matrix4Identity();
        Matrix4MultiplyScale(light.projectionMatrix, inverse, inverse, inverse);
    }
    SetupLocalBounds(light);

    const Bounds world = Matrix4TransformBounds(light.transformMatrix, light.localBounds[0], light.localBounds[1]);
    const Vec3f box[2] = {world.mins, world.maxs};
    switch (R_CullBox(box)) {
    case CULL_OUT: tr.pc.c_box_cull_gen_out++; return false;
    case CULL_CLIP: tr.pc.c_box_cull_gen_clip++; break;
    default: tr.pc.c_box_cull_gen_in++; break;
    }
    light.worldBounds = world;
    SetupFrustum(light);
    SetupScissor(light);
    SetupShadowLOD(light);
    light.shader = light.attenuationShader ? R_GetShaderByHandle(light.attenuationShader) : nullptr;
    if (!light.shader || light.shader->defaultShader) {
        light.shader = light.rlType == RL_PROJ ? shaderRegistry.defaultProjectedLightShader
                                               : shaderRegistry.defaultPointLightShader;
    }
    light.firstInteraction = light.lastInteraction = nullptr;
    light.numInteractions = light.numShadowOnlyInteractions = light.numLightOnlyInteractions = 0;
    light.noSort = false;
    return true;
}

bool InLightFrustum(const trRefLight_t& light, const Vec3f bounds[2]) {
    if (r_noLightFrustums->intValue) return true;
    return R_CullLightWorldBounds(&light, bounds) != CULL_OUT;
}

surfaceLightMark_t* MarkOf(const worldSurface_t* surface) {
    const world_t* w = renderState.world;
    if (!w || surface < w->surfaces || surface >= w->surfaces + w->numSurfaces) return nullptr;
    if (surfaceMarks.size() != size_t(w->numSurfaces)) surfaceMarks.assign(size_t(w->numSurfaces), {});
    return &surfaceMarks[size_t(surface - w->surfaces)];
}

void AddLeafInteractions(trRefLight_t& light, worldNode_t* leaf, int type) {
    // Nothing to give from here; the surfaces stay unseen for the leaves that can light them.
    if (!(type & (IA_LIGHT | IA_SHADOW | IA_SHADOWCLIP))) return;
    const world_t* w = renderState.world;
    for (int i = 0; i < leaf->numMarkSurfaces; i++) {
        const int m = leaf->firstMarkSurface + i;
        if (m < 0 || m >= w->numMarkSurfaces) break;
        worldSurface_t* surface = w->markSurfaces[m];
        surfaceLightMark_t* mark = MarkOf(surface);
        if (!mark) continue;
        if (mark->stamp == lightStamp) {
            // Seen from another leaf: only the kind of interaction can grow.
            if (interaction_t* ia = mark->interaction) {
                const int grown = ia->type | type;
                if (!(ia->type & IA_LIGHT) && (grown & IA_LIGHT)) light.numShadowOnlyInteractions--;
                if (!(ia->type & (IA_SHADOW | IA_SHADOWCLIP)) && (grown & (IA_SHADOW | IA_SHADOWCLIP))) {
                    light.numLightOnlyInteractions--;
                }
                ia->type = grown;
            }
            continue;
        }
        mark->stamp = lightStamp;
        mark->interaction = nullptr;
        shader_t* shader = surface->shader;
        if (!ShaderInteracts(shader)) continue;
        const int kind = *surface->data;
        if (kind == SF_GRID && r_nocurves->intValue) continue;
        if (kind != SF_FACE && kind != SF_GRID && kind != SF_TRIANGLES && kind != SF_VBO_MESH) continue;
        const auto* generic = reinterpret_cast<const srfGeneric_t*>(surface->data);
        const Vec3f bounds[2] = {generic->mins, generic->maxs};
        if (!BoundsIntersect(bounds[0], bounds[1], light.worldBounds.mins, light.worldBounds.maxs)) continue;
        if (!InLightFrustum(light, bounds)) continue;
        if (kind == SF_FACE && r_facePlaneCull->intValue) {
            const Plane& plane = reinterpret_cast<const faceSurface_t*>(surface->data)->plane;
            const float d = light.rlType == RL_DIRECTIONAL ? DotProduct(light.direction, plane.normal)
                                                           : DotProduct(light.lightOrigin, plane.normal) - plane.distance;
            if (shader->cullType == CT_FRONT_SIDED && d < -8.0f) continue;
            if (shader->cullType == CT_BACK_SIDED && d > 8.0f) continue;
        }
        const uint8_t sides = R_CalcLightCubeSideBits(&light, bounds);
        if (R_AddLightInteraction(&light, reinterpret_cast<int*>(surface->data), shader, sides, type)) {
            mark->interaction = light.lastInteraction;
        }
    }
}

void RecursiveInteractionNode(worldNode_t* node, trRefLight_t& light, int planeBits, int type) {
    while (node) {
        if (!R_NodeInPVS(node)) type &= ~IA_LIGHT;
        if (!r_nocull->intValue) {
            for (int i = 0; i < 6; i++) {
                if (!(planeBits & (1 << i))) continue;
                const int side = BoundsOnPlaneSide(node->mins, node->maxs, light.frustum[i]);
                if (side == 2) return;
                if (side == 1) planeBits &= ~(1 << i);
            }
        }
        if (node->contents != -1) {
            AddLeafInteractions(light, node, type);
            return;
        }
        const int side = BoundsOnPlaneSide(light.worldBounds.mins, light.worldBounds.maxs, *node->plane);
        if (side == 1) {
            node = node->children[0];
        } else if (side == 2) {
            node = node->children[1];
        } else {
            RecursiveInteractionNode(node->children[0], light, planeBits, type);
            node = node->children[1];
        }
    }
}

int EntityInteractionType(const trRefLight_t& light, int entityIndex) {
    if (!glConfig2.shadowMapping || light.noShadows) return IA_LIGHT;
    if (light.restrictInteractionFirst < 0) return IA_DEFAULT;
    const bool inside = entityIndex >= light.restrictInteractionFirst && entityIndex <= light.restrictInteractionLast;
    return inside ? IA_DEFAULT & ~IA_LIGHT : IA_LIGHT;
}

void AddEntityInteractions(trRefLight_t& light) {
    const bool portalView = tr.viewParms.portalLevel > 0 || tr.viewParms.isMirror;
    for (int i = 0; i < tr.refdef.numEntities; i++) {
        trRefEntity_t& entity = tr.refdef.entities[i];
        tr.currentEntityNum = i;
        tr.currentEntity = &entity;
        if ((entity.e.renderfx & RF_FIRST_PERSON) && portalView) continue;
        switch (entity.e.reType) {
        case RT_SPRITE:
        case RT_PORTALSURFACE:
            continue;
        case RT_MODEL:
            break;
        default:
            Sys::Drop("R_AddEntityInteractions: Bad reType");
        }
        int type = EntityInteractionType(light, i);
        if (entity.cull == CULL_OUT) type &= ~IA_LIGHT;
        model_t* model = R_GetModelByHandle(entity.e.hModel);
        switch (model->type) {
        case MOD_BAD:
            continue;
        case MOD_BSP: {
            const worldSubmodel_t* bmodel = model->bsp;
            if (!bmodel) continue;
            const Vec3f bounds[2] = {entity.worldBounds.mins, entity.worldBounds.maxs};
            if (!BoundsIntersect(bounds[0], bounds[1], light.worldBounds.mins, light.worldBounds.maxs)) continue;
            if (!r_nocull->intValue && !InLightFrustum(light, bounds)) continue;
            for (int s = 0; s < bmodel->numSurfaces; s++) {
                worldSurface_t& surface = bmodel->firstSurface[s];
                R_AddLightInteraction(&light, reinterpret_cast<int*>(surface.data), surface.shader, CUBESIDE_CLIPALL, type);
            }
            break;
        }
        case MOD_MESH:
        case MOD_MD5:
        case MOD_IQM: {
            // The view's own model never lights or shadows itself outside portal views.
            if ((entity.e.renderfx & RF_THIRD_PERSON) && !portalView) continue;
            if (model->type == MOD_IQM && entity.cull == CULL_OUT && type < IA_SHADOW) continue;
            const Vec3f bounds[2] = {entity.worldBounds.mins, entity.worldBounds.maxs};
            if (!BoundsIntersect(bounds[0], bounds[1], light.worldBounds.mins, light.worldBounds.maxs)) continue;
            if (!InLightFrustum(light, bounds)) continue;
            const uint8_t sides = R_CalcLightCubeSideBits(&light, bounds);
            R_ForEachModelSurface(&entity, model, [&](int* surface, shader_t* shader) {
                R_AddLightInteraction(&light, surface, shader, sides, type);
            });
            break;
        }
        default:
            Sys::Drop("R_AddEntityInteractions: Bad modeltype");
        }
    }
    tr.currentEntityNum = -1;
    tr.currentEntity = &tr.worldEntity;
}

int EntityOrder(const trRefEntity_t* entity) {
    if (!entity || entity == &tr.worldEntity) return -1;
    return int(entity - tr.refdef.entities);
}

// The light's interactions (contiguous in the frame's array) ordered by shader, then world first,
// then entities in scene order; relinked in that order.
void SortInteractions(trRefLight_t& light) {
    interaction_t* first = light.firstInteraction;
    const int count = light.numInteractions;
    std::stable_sort(first, first + count, [](const interaction_t& a, const interaction_t& b) {
        if (a.shaderSortedIndex != b.shaderSortedIndex) return a.shaderSortedIndex < b.shaderSortedIndex;
        return EntityOrder(a.entity) < EntityOrder(b.entity);
    });
    for (int i = 0; i < count; i++) first[i].next = i + 1 < count ? &first[i + 1] : nullptr;
    light.lastInteraction = &first[count - 1];
}

} // namespace

bool R_AddLightInteraction(trRefLight_t* light, int* surface, shader_t* surfaceShader, uint8_t cubeSideBits, int type) {
    if (!ShaderInteracts(surfaceShader)) return false;
    if (!(type & (IA_LIGHT | IA_SHADOW | IA_SHADOWCLIP))) return false;
    sceneCounters_t& c = sceneCounters;
    // The counter starts from 0 each frame, so a frame that has room again may warn again.
    if (c.numInteractions < MAX_INTERACTIONS) interactionsFullWarned = false;
    // The frame's array is never reused while its interactions are live: past its end nothing more
    // is added.
    if (c.numInteractions >= MAX_INTERACTIONS || light->numInteractions >= UINT16_MAX) {
        if (!interactionsFullWarned) {
            Log::Warn("R_AddLightInteraction: too many interactions in this frame (%i)", MAX_INTERACTIONS);
            interactionsFullWarned = true;
        }
        return false;
    }
    interaction_t* ia = &backEndData[tr.smpFrame]->interactions[c.numInteractions++];
    *ia = {};
    ia->type = type;
    ia->light = light;
    ia->entity = tr.currentEntity;
    ia->surface = surface;
    ia->shader = surfaceShader;
    ia->shaderSortedIndex = surfaceShader->sortedIndex;
    ia->cubeSideBits = cubeSideBits;
    ia->scissorX = int16_t(std::clamp(light->scissor[0], -32768, 32767));
    ia->scissorY = int16_t(std::clamp(light->scissor[1], -32768, 32767));
    ia->scissorWidth = int16_t(std::clamp(light->scissor[2] - light->scissor[0], 0, 32767));
    ia->scissorHeight = int16_t(std::clamp(light->scissor[3] - light->scissor[1], 0, 32767));
    if (light->lastInteraction) light->lastInteraction->next = ia; else light->firstInteraction = ia;
    light->lastInteraction = ia;
    light->numInteractions++;
    if (!(type & IA_LIGHT)) light->numShadowOnlyInteractions++;
    if (!(type & (IA_SHADOW | IA_SHADOWCLIP))) light->numLightOnlyInteractions++;
    tr.pc.c_dlightInteractions++;
    return true;
}

void R_SetupLightProjection() {
    const bool tiled = r_realtimeLightingRenderer.Get() == 1;
    for (int l = 0; l < tr.refdef.numLights; l++) {
        trRefLight_t& light = tr.refdef.lights[l];
        light.firstInteraction = light.lastInteraction = nullptr;
        light.numInteractions = light.numShadowOnlyInteractions = light.numLightOnlyInteractions = 0;
        if (light.inverseShadows && light.rlType == RL_OMNI && light.restrictInteractionFirst >= 0) {
            AimAtRestrictedEntities(light);
        }
        tr.pc.c_dlights++;
        if (tiled) continue;
        if (!SetupLight(light)) continue;

        const interaction_t* before = &backEndData[tr.smpFrame]->interactions[sceneCounters.numInteractions];
        const bool world = r_drawworld->intValue && !(tr.refdef.rdflags & RDF_NOWORLDMODEL) &&
                           renderState.world && renderState.world->numNodes > 0;
        if (world) {
            lightStamp++;
            int type = IA_LIGHT;
            if (glConfig2.shadowMapping && !light.noShadows) {
                type = light.restrictInteractionFirst >= 0 ? IA_DEFAULTCLIP : IA_DEFAULT;
            }
            tr.currentEntityNum = -1;
            tr.currentEntity = &tr.worldEntity;
            RecursiveInteractionNode(renderState.world->nodes, light, 63, type);
        }
        if (r_drawentities->intValue) AddEntityInteractions(light);

        if (light.numInteractions == 0) continue;
        if (light.numShadowOnlyInteractions == light.numInteractions) {
            // Nothing lit: give the interactions back.
            sceneCounters.numInteractions = int(before - backEndData[tr.smpFrame]->interactions);
            light.firstInteraction = light.lastInteraction = nullptr;
            light.numInteractions = light.numShadowOnlyInteractions = light.numLightOnlyInteractions = 0;
            continue;
        }
        if (!r_noInteractionSort->intValue && !light.noSort) SortInteractions(light);
        tr.pc.c_lights++;
    }
    tr.viewParms.numInteractions = sceneCounters.numInteractions - tr.viewParms.firstInteraction;
}

int R_CullLightWorldBounds(const trRefLight_t* light, const Vec3f bounds[2]) {
    if (r_nocull->intValue) return CULL_CLIP;
    bool clipped = false;
    for (const Plane& plane : light->frustum) {
        const int side = BoundsOnPlaneSide(bounds[0], bounds[1], plane);
        if (side == 2) return CULL_OUT;
        if (side == 3) clipped = true;
    }
    return clipped ? CULL_CLIP : CULL_IN;
}

uint8_t R_CalcLightCubeSideBits(const trRefLight_t* light, const Vec3f bounds[2]) {
    if (light->rlType != RL_OMNI || !glConfig2.shadowMapping || r_noShadowPyramids->intValue) {
        return CUBESIDE_CLIPALL;
    }
    // Each face sees the 90-degree pyramid around one axis: |other axis offsets| <= the axis offset.
    const Vec3f o = light->lightOrigin;
    static const Vec3f units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    uint8_t bits = 0;
    for (int side = 0; side < 6; side++) {
        const int k = side / 2;
        const Vec3f forward = units[k] * ((side & 1) ? -1.0f : 1.0f);
        bool outside = false;
        for (int j = 0; j < 3 && !outside; j++) {
            if (j == k) continue;
            for (float sign : {1.0f, -1.0f}) {
                Vec3f n = forward + units[j] * sign;
                Vec3Normalize(n);
                if (BoundsOnPlaneSide(bounds[0], bounds[1], MakePlane(n, DotProduct(n, o))) == 2) outside = true;
            }
        }
        if (!outside) bits |= uint8_t(1 << side);
    }
    return bits;
}

void R_AddEdgeToLightScissor(trRefLight_t* light, Vec3f p1, Vec3f p2) {
    const int mode = r_lightScissors->intValue;
    if (mode == 1) {
        if (!ClipEdge(tr.viewParms.frustums[0][4], p1, p2)) return;
        ExtendScissor(*light, p1);
        ExtendScissor(*light, p2);
    } else if (mode == 2) {
        for (int i = 0; i < 5; i++) {
            if (!ClipEdge(tr.viewParms.frustums[0][i], p1, p2)) return;
            ExtendScissor(*light, p1);
            ExtendScissor(*light, p2);
        }
    }
}

float R_ProjectRadius(float radius, Vec3f location) {
    const viewParms_t& view = tr.viewParms;
    const Vec3f forward = view.orientation.axis[0];
    const float d = DotProduct(forward, location) - DotProduct(forward, view.orientation.origin);
    if (d <= 0.0f) return 0.0f;
    const Vec4f p = Matrix4TransformVector4(view.projectionMatrix, {0.0f, std::fabs(radius), -d, 1.0f});
    if (!(p[3] != 0.0f)) return 0.0f;
    return std::min(p[1] / p[3], 1.0f);
}

void R_CalcFrustumPlanes(const Matrix4& m, Plane planes[6]) {
    auto row = [&](int r) { return Vec4f{Element(m, r, 0), Element(m, r, 1), Element(m, r, 2), Element(m, r, 3)}; };
    const Vec4f r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto add = [](Vec4f a, Vec4f b, float s) { return Vec4f{a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2], a[3] + s * b[3]}; };
    planes[0] = PlaneFromRow(add(r3, r0, 1));
    planes[1] = PlaneFromRow(add(r3, r0, -1));
    planes[2] = PlaneFromRow(add(r3, r1, 1));
    planes[3] = PlaneFromRow(add(r3, r1, -1));
    planes[4] = PlaneFromRow(add(r3, r2, 1));
    planes[5] = PlaneFromRow(add(r3, r2, -1));
}

void R_CalcFrustumFarCorners(const Plane planes[6], Vec3f corners[4]) {
    PlanesIntersectionPoint(planes[0], planes[2], planes[5], corners[0]);
    PlanesIntersectionPoint(planes[1], planes[2], planes[5], corners[1]);
    PlanesIntersectionPoint(planes[1], planes[3], planes[5], corners[2]);
    PlanesIntersectionPoint(planes[0], planes[3], planes[5], corners[3]);
}

void R_CalcFrustumNearCorners(const Plane planes[6], Vec3f corners[4]) {
    PlanesIntersectionPoint(planes[0], planes[2], planes[4], corners[0]);
    PlanesIntersectionPoint(planes[1], planes[2], planes[4], corners[1]);
    PlanesIntersectionPoint(planes[1], planes[3], planes[4], corners[2]);
    PlanesIntersectionPoint(planes[0], planes[3], planes[4], corners[3]);
}

void R_SetupEntityLighting(const sceneDef_t* refdef, trRefEntity_t* entity, const Vec3f* point) {
    if (entity->lightingCalculated) return;
    entity->lightingCalculated = true;
    const bool noGrid = (refdef->rdflags & RDF_NOWORLDMODEL) || !renderState.world ||
                        !renderState.world->lightGridData1;
    if (noGrid) {
        entity->lightDir = {-0.5298128f, 0.5298128f, 0.6622660f};
        entity->ambientLight = {64.0f / 255.0f, 64.0f / 255.0f, 96.0f / 255.0f};
        entity->directedLight = {1.0f, 232.0f / 255.0f, 224.0f / 255.0f};
    } else {
        Vec3f origin = point ? *point : (entity->e.renderfx & RF_LIGHTING_ORIGIN) ? entity->e.lightingOrigin : entity->e.origin;
        float p[3] = {origin.x, origin.y, origin.z}, ambient[3], directed[3], dir[3];
        R_LightForPoint(p, ambient, directed, dir);
        entity->ambientLight = {ambient[0], ambient[1], ambient[2]};
        entity->directedLight = {directed[0], directed[1], directed[2]};
        entity->lightDir = {dir[0], dir[1], dir[2]};
    }
    if (entity->e.renderfx & RF_MINLIGHT) entity->ambientLight = entity->ambientLight + Vec3f{0.125f, 0.125f, 0.125f};
}
