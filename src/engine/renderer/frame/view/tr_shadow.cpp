// Shadow maps of dynamic lights: the render target and projection of each kind (cube sides of omni
// lights, one map of a projective light, one cropped map per sun split), the caster walk and the
// soft-shadow blur. Every size comes from the shadow-map cvars the renderer started with.
#include <algorithm>
#include <cmath>

#include "renderer/assets/shade/tr_shader.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_lighting.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// Renders what a light sees into a shadow map and optionally softens it. RB_RenderShadowMaps
// attaches and clears the image for one light and side, and loads the projection.
// RB_DrawShadowCasters then combines the light's view matrix with each entity's transform and
// draws the casters in batches into the bound target, so it has to come second. RB_BlurShadowMap
// filters a finished map through a scratch image. For the sun, the projection is fitted to one
// view split and cropped to the bounds of its interactions. The matrices stored on the light carry
// the result from setup to the caster walk.
constexpr float BOUNDS_START = 99999.0f;

bool IsWorld(const trRefEntity_t* entity) { return !entity || entity == &tr.worldEntity; }

// The value passes through a signed byte before the clamp, so a stored 255 counts as -1 and gives
// 0 rather than 4. The result indexes the per-LOD framebuffers, images and resolutions.
int ShadowLOD(const trRefLight_t* light) { return std::clamp(int(int8_t(uint8_t(light->shadowLOD))), 0, 4); }

void Trace(const char* text) { GLimp_LogComment(text); }

template <typename... Args> void LogLine(const char* format, Args... args) {
    if (R_LogFileEnabled()) GLimp_LogComment(Str::Sprintf(format, args...).c_str());
}

void ClearTarget(int size) {
    GL_Viewport(0, 0, size, size);
    // glClear is limited by the scissor and not by the viewport, so the scissor has to cover the
    // whole map before the clear.
    GL_Scissor(0, 0, size, size);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

Bounds EmptyBounds() {
    // Mins start above maxs, so the first point added sets both ends. If no point is added, the
    // extent stays negative and UsableBox rejects the box.
    return {{BOUNDS_START, BOUNDS_START, BOUNDS_START}, {-BOUNDS_START, -BOUNDS_START, -BOUNDS_START}};
}

void AddClipPoint(const Matrix4& m, Vec3f p, Bounds& bounds) {
    const Vec4f clip = Matrix4TransformVector4(m, {p.x, p.y, p.z, 1.0f});
    // A point with w equal to 0 has no finite position after the divide, so it is left out of the
    // box.
    if (!(clip[3] != 0.0f)) return;
    BoundsAddPoint({clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3]}, bounds.mins, bounds.maxs);
}

bool UsableBox(const Bounds& b) {
    for (int i = 0; i < 3; i++) {
        const float extent = b.maxs[i] - b.mins[i];
        // Callers divide by these extents, so zero, negative, infinite and NaN sizes all have to
        // fail here.
        if (!std::isfinite(extent) || !(extent > 0.0f)) return false;
    }
    return true;
}

// The sun's direction as light travels; a sunless map uses the light's own direction.
Vec3f SunDirection(const trRefLight_t* light) {
    Vec3f l = -renderState.sunDirection;
    // Vec3Normalize returns the former length, so 0 marks a vector without direction. If the
    // light's own direction is zero too, straight down is used, and the result is a unit vector in
    // each case.
    if (Vec3Normalize(l) == 0.0f) {
        l = light->direction;
        if (Vec3Normalize(l) == 0.0f) l = {0, 0, -1};
    }
    return l;
}

// Places the light's view at the eye, looking along the sun, and takes eight corners of the volume
// to cover. An orthographic projection is fitted around them in light space and, with splits
// enabled, narrowed by RB_SunCropMatrix. Both matrices end up on the light.
void SetupDirectionalShadow(trRefLight_t* light, int side, const interaction_t* first, int begin, int end) {
    const viewParms_t& view = backEnd.viewParms;
    const Vec3f L = SunDirection(light);
    const Vec3f origin = view.orientation.origin;
    const int splits = r_parallelShadowSplits->intValue;
    Vec3f side0 = CrossProduct(L, view.orientation.axis[0]);
    // When the eye looks exactly along the light the cross product is zero, and any perpendicular
    // serves as the side axis.
    if (Vec3Normalize(side0) == 0.0f) side0 = VectorPerpendicular(L);
    Vec3f up = CrossProduct(L, side0);
    Vec3Normalize(up);
    const Matrix4 lightView = Matrix4LookAt(origin, L, up);

    Vec3f corners[8];
    // The light's whole box is covered when splits are off or the view has no such split: with 3
    // splits, sides 0 to 2 use a frustum and side 3 uses the box.
    if (splits <= 0 || view.numShadowSplits <= side) {
        const Bounds& b = light->worldBounds;
        for (int i = 0; i < 8; i++) {
            // The low three bits of i choose the maximum or minimum per axis, so i = 5 gives max
            // x, min y, max z.
            corners[i] = {(i & 1) ? b.maxs.x : b.mins.x, (i & 2) ? b.maxs.y : b.mins.y, (i & 4) ? b.maxs.z : b.mins.z};
        }
    } else {
        // Split frustums are stored from index 1, so side 0 reads frustums[1];
        // RB_ShadowSplitDistances uses the same offset.
        const Plane* planes = view.frustums[side + 1];
        R_CalcFrustumNearCorners(planes, corners);
        R_CalcFrustumFarCorners(planes, corners + 4);
        if (R_LogFileEnabled()) {
            const Vec3f forward = view.orientation.axis[0];
            LogLine("split frustum %i: near = %5.3f, far = %5.3f\n", side,
                    DotProduct(corners[0] - origin, forward), DotProduct(corners[4] - origin, forward));
            Trace("pyramid nearCorners\n");
            for (int i = 0; i < 4; i++) LogLine("(%5.3f, %5.3f, %5.3f)\n", corners[i].x, corners[i].y, corners[i].z);
            Trace("pyramid farCorners\n");
            for (int i = 4; i < 8; i++) LogLine("(%5.3f, %5.3f, %5.3f)\n", corners[i].x, corners[i].y, corners[i].z);
        }
    }
    Bounds lightSpace = EmptyBounds();
    for (Vec3f c : corners) AddClipPoint(lightView, c, lightSpace);
    // The light looks down negative z, so the nearest corner has the largest z. Corners between z
    // -10 and -200 give a near distance of 10 and a far distance of 200.
    const Matrix4 ortho = Matrix4OrthographicZeroToOne(lightSpace.mins.x, lightSpace.maxs.x, lightSpace.mins.y,
                                                       lightSpace.maxs.y, -lightSpace.maxs.z, -lightSpace.mins.z);
    Matrix4 projection = ortho;
    // A flat or invalid box gives no usable projection to test interactions against, so the crop
    // is skipped for it.
    if (splits > 0 && UsableBox(lightSpace)) {
        const Matrix4 viewProjection = Matrix4Multiply(ortho, lightView);
        Bounds casters, receivers, split = EmptyBounds();
        const int numCasters = RB_CalcInteractionClipBounds(viewProjection, first, begin, end, casters, true);
        RB_CalcInteractionClipBounds(viewProjection, first, begin, end, receivers, false);
        for (Vec3f c : corners) AddClipPoint(viewProjection, c, split);
        if (R_LogFileEnabled()) {
            LogLine("shadow casters = %i\n", numCasters);
            const char* names[3] = {"split frustum", "shadow caster", "light receiver"};
            const Bounds* boxes[3] = {&split, &casters, &receivers};
            for (int i = 0; i < 3; i++) {
                LogLine("%s light space clip bounds (%5.3f, %5.3f, %5.3f) (%5.3f, %5.3f, %5.3f)\n", names[i],
                        boxes[i]->mins.x, boxes[i]->mins.y, boxes[i]->mins.z, boxes[i]->maxs.x, boxes[i]->maxs.y,
                        boxes[i]->maxs.z);
            }
        }
        // The crop stands on the left and so acts after ortho, on the clip coordinates in which
        // the three boxes were measured.
        projection = Matrix4Multiply(RB_SunCropMatrix(casters, receivers, split, numCasters), ortho);
    }
    light->viewMatrix = lightView;
    light->projectionMatrix = projection;
}

// The light's space as the orientation of the caster's entity.
void SetCasterEntity(const trRefLight_t* light, trRefEntity_t* entity) {
    backEnd.currentEntity = IsWorld(entity) ? &tr.worldEntity : entity;
    orientationr_t& o = backEnd.orientation;
    // The world and entities that are not models get an identity transform, so their model-view
    // matrix is the light's view alone.
    if (IsWorld(entity) || entity->e.reType != RT_MODEL) {
        o = {};
        o.axis[0] = {1, 0, 0};
        o.axis[1] = {0, 1, 0};
        o.axis[2] = {0, 0, 1};
        o.transformMatrix = Matrix4Identity();
        o.viewMatrix = light->viewMatrix;
        o.viewOrigin = light->origin;
        o.modelViewMatrix = light->viewMatrix;
    } else {
        R_SetupEntityOrientation(entity, &backEnd.viewParms, &o);
        // The setup call is given the camera's view, so the model-view matrix is replaced by the
        // light's view times the entity's transform.
        o.modelViewMatrix = Matrix4Multiply(light->viewMatrix, o.transformMatrix);
    }
    GL_LoadModelViewMatrix(o.modelViewMatrix);
}

bool CastsShadow(const interaction_t& ia) {
    // A null entity counts as the world, so IsWorld has to be tested before renderfx is read.
    if (!IsWorld(ia.entity) && (ia.entity->e.renderfx & (RF_DEPTHHACK | RF_NOSHADOW))) return false;
    const shader_t* shader = ia.shader;
    return shader && !shader->noShadows && shader->sort <= float(SS_OPAQUE) && !shader->isSky;
}

} // namespace

Matrix4 RB_ShadowBiasMatrix() {
    // Maps clip coordinates from -1..1 to 0..1 on all three axes as 0.5 * v + 0.5: -1 becomes 0
    // and 1 becomes 1. The offsets sit in the last column, elements 12 to 14.
    return {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
}

void RB_ShadowSplitDistances(const viewParms_t& view, float distances[4]) {
    const Vec3f forward = view.orientation.axis[0];
    const float base = DotProduct(forward, view.orientation.origin);
    for (int i = 0; i < 4; i++) {
        // Split i + 1 ends at its far plane (-forward, -(base + distance)).
        distances[i] = i + 1 <= view.numShadowSplits ? -view.frustums[i + 1][5].distance - base : 0.0f;
    }
}

Matrix4 RB_CubeSideViewMatrix(int side, Vec3f origin) {
    // Per face: the directions of s and t and the major axis, as GL picks a cube face.
    static const Vec3f axes[6][3] = {
        {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
        {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
    };
    const Vec3f* a = axes[std::clamp(side, 0, 5)];
    // The view looks down negative z, so the third row is the negated major axis. The translation
    // below then carries origin to 0, 0, 0.
    const Vec3f rows[3] = {a[0], a[1], -a[2]};
    Matrix4 m{};
    for (int r = 0; r < 3; r++) {
        m[size_t(0 * 4 + r)] = rows[r].x;
        m[size_t(1 * 4 + r)] = rows[r].y;
        m[size_t(2 * 4 + r)] = rows[r].z;
        m[size_t(12 + r)] = -DotProduct(rows[r], origin);
    }
    m[15] = 1;
    return m;
}

Matrix4 RB_SunCropMatrix(const Bounds& casters, const Bounds& receivers, const Bounds& split, int numCasters) {
    Bounds crop = split;
    if (numCasters > 0) {
        for (int i = 0; i < 2; i++) {
            // Across the map only the overlap of all three boxes matters. Casters at x -0.5..0.2,
            // receivers at -0.3..0.8 and a split at -1..1 give -0.3..0.2.
            crop.mins[i] = std::max({casters.mins[i], receivers.mins[i], split.mins[i]});
            crop.maxs[i] = std::min({casters.maxs[i], receivers.maxs[i], split.maxs[i]});
        }
        crop.mins.z = std::min(split.mins.z, receivers.mins.z);
        crop.maxs.z = std::min(split.maxs.z, casters.maxs.z);
    }
    // Casters and receivers that do not overlap would give a negative or empty scale.
    if (!UsableBox(crop)) crop = split;
    // If the split itself is unusable the identity leaves the projection uncropped, which also
    // keeps the divisions below away from zero.
    if (!UsableBox(crop)) return Matrix4Identity();
    // Stretches the crop to -1..1 in x and y. For -0.3..0.2 the scale is 2 / 0.5 = 4 and the
    // offset 0.2, so -0.3 goes to -1 and 0.2 to 1.
    const float sx = 2.0f / (crop.maxs.x - crop.mins.x);
    const float sy = 2.0f / (crop.maxs.y - crop.mins.y);
    // Depth runs from 0 to 1 here, so the scale is 1 over the extent and the offset moves the
    // minimum to 0: z 0.25..0.75 gets scale 2 and offset -0.5.
    const float sz = 1.0f / (crop.maxs.z - crop.mins.z);
    Matrix4 m = Matrix4Identity();
    m[0] = sx;
    m[5] = sy;
    m[10] = sz;
    m[12] = -0.5f * (crop.maxs.x + crop.mins.x) * sx;
    m[13] = -0.5f * (crop.maxs.y + crop.mins.y) * sy;
    m[14] = -crop.mins.z * sz;
    return m;
}

int RB_CalcInteractionClipBounds(const Matrix4& viewProjection, const interaction_t* first, int begin, int end,
                                 Bounds& bounds, bool casters) {
    bounds = EmptyBounds();
    Plane planes[6];
    R_CalcFrustumPlanes(viewProjection, planes);
    // first points at the interaction numbered begin, so this shift lets the loop index by the
    // same numbers as begin and end.
    const interaction_t* interactions = first - begin;
    int numCasters = 0;
    for (int i = begin; i < end && i < backEnd.viewParms.firstInteraction + backEnd.viewParms.numInteractions; i++) {
        const interaction_t& ia = interactions[i];
        if (!(ia.type & (casters ? IA_SHADOW : IA_LIGHT)) || !ia.surface) continue;
        const int kind = *ia.surface;
        // The cast to srfGeneric_t, which reads mins and maxs, is made for these four kinds only.
        if (kind != SF_FACE && kind != SF_GRID && kind != SF_TRIANGLES && kind != SF_VBO_MESH) continue;
        const auto* surface = reinterpret_cast<const srfGeneric_t*>(ia.surface);
        bool outside = false;
        for (int p = 0; p < 6 && !outside; p++) {
            // Casters behind the near plane still throw shadows into the split.
            if (casters && p == 4) continue;
            outside = BoundsOnPlaneSide(surface->mins, surface->maxs, planes[p]) == 2;
        }
        if (outside) continue;
        // The count follows the IA_SHADOW bit in both modes; the sun setup keeps only the count
        // from its caster call. With none found, bounds stays inverted.
        if (ia.type & IA_SHADOW) numCasters++;
        for (int c = 0; c < 8; c++) {
            const Vec3f corner{(c & 1) ? surface->maxs.x : surface->mins.x, (c & 2) ? surface->maxs.y : surface->mins.y,
                               (c & 4) ? surface->maxs.z : surface->mins.z};
            AddClipPoint(viewProjection, corner, bounds);
        }
    }
    return numCasters;
}

// Prepares one map: side is a cube face for omni lights and a split for directional ones, and clip
// chooses the second set of images for the same framebuffer. A missing framebuffer or image
// returns before anything is bound or cleared for that map.
void RB_RenderShadowMaps(trRefLight_t* light, int side, bool clip, interaction_t* first, int begin, int end) {
    GLSL_UseProgram(nullptr);
    // Depth writes must be on before ClearTarget, because glClear leaves the depth buffer alone
    // while the depth mask is off.
    GL_State(GLS_DEPTHMASK_TRUE);
    GL_BindToTMU(0, builtinImages.whiteImage);
    const bool check = r_checkGLErrors && r_checkGLErrors->intValue > 0;
    const int lod = ShadowLOD(light);
    switch (light->rlType) {
    case RL_PROJ: {
        Trace("--- Rendering projective shadowMap ---\n");
        FBO* fbo = fboSet.shadowMapFBO[lod];
        Image* image = clip ? builtinImages.shadowClipMapFBOImage[lod] : builtinImages.shadowMapFBOImage[lod];
        if (!fbo || !image) return;
        R_BindFBO(fbo);
        R_AttachFBOTexture2D(GL_TEXTURE_2D, image->texnum);
        if (check) R_CheckFBO(fbo);
        ClearTarget(tr.shadowMapResolutions[lod]);
        GL_LoadProjectionMatrix(light->projectionMatrix);
        break;
    }
    case RL_OMNI: {
        LogLine("----- Rendering shadowCube side: %i -----\n", side);
        FBO* fbo = fboSet.shadowMapFBO[lod];
        Image* image = clip ? builtinImages.shadowClipCubeFBOImage[lod] : builtinImages.shadowCubeFBOImage[lod];
        if (!fbo || !image) return;
        R_BindFBO(fbo);
        // GL numbers the cube faces consecutively from positive x, so side 3 is negative y, the
        // same order as the table in RB_CubeSideViewMatrix.
        R_AttachFBOTexture2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(side), image->texnum);
        if (check) R_CheckFBO(fbo);
        ClearTarget(tr.shadowMapResolutions[lod]);
        light->viewMatrix = RB_CubeSideViewMatrix(side, light->origin);
        // Six views of 90 degrees meet exactly at the cube's edges. The far distance is kept above
        // the near distance of 1, since a radius of 1 or less would leave no depth range.
        light->projectionMatrix = Matrix4PerspectiveFovXY(90.0f, 90.0f, 1.0f, std::max(light->radius, 1.0f + 1e-3f));
        GL_LoadProjectionMatrix(light->projectionMatrix);
        break;
    }
    case RL_DIRECTIONAL: {
        Trace("--- Rendering directional shadowMap ---\n");
        const int split = std::clamp(side, 0, MAX_SHADOWMAP_SPLITS - 1);
        FBO* fbo = fboSet.sunShadowMapFBO[split];
        Image* image = clip ? builtinImages.sunShadowClipMapFBOImage[split] : builtinImages.sunShadowMapFBOImage[split];
        if (!fbo || !image) return;
        R_BindFBO(fbo);
        // The EVSM post-processed map is one float channel, which cannot be a depth attachment:
        // it stays a colour attachment like every other map.
        R_AttachFBOTexture2D(GL_TEXTURE_2D, image->texnum);
        if (check) R_CheckFBO(fbo);
        ClearTarget(tr.sunShadowMapResolutions[split]);
        // The projection depends on the interactions of this split, so it is built here from the
        // same range that the caster walk receives.
        SetupDirectionalShadow(light, split, first, begin, end);
        GL_LoadProjectionMatrix(light->projectionMatrix);
        break;
    }
    default:
        return;
    }
    if (first) LogLine("----- First Shadow Interaction: %i -----\n", begin);
}

bool RB_DrawShadowCasters(trRefLight_t* light, int side, interaction_t* first, int begin, int end, int typeBit) {
    interaction_t* interactions = first - begin;
    // Null stands for the world in this walk, so a null start value could match the first caster
    // and skip its entity setup. This marker differs from any real entity.
    trRefEntity_t* oldEntity = reinterpret_cast<trRefEntity_t*>(-1);
    shader_t* oldShader = nullptr;
    bool open = false, translucent = false, hacked = false;
    for (int i = begin; i < end; i++) {
        interaction_t& ia = interactions[i];
        if (!CastsShadow(ia)) continue;
        // Noted before the filters below, so the result reports clip casters in the range even if
        // typeBit or the cube side keeps them from being drawn in this call.
        if (ia.type & IA_SHADOWCLIP) translucent = true;
        if (!(ia.type & typeBit)) continue;
        // Bit n stands for cube side n, so a value of 5 draws the surface for sides 0 and 2 only.
        if (light->rlType == RL_OMNI && !(ia.cubeSideBits & (1 << side))) continue;
        // A batch draws with its first shader's culling, so a two-sided caster does not join a one-sided batch.
        const bool alphaTest = ia.shader->alphaTest || (oldShader && oldShader->alphaTest);
        const bool sameCull = oldShader && ia.shader->cullType == oldShader->cullType;
        const bool batched = open && ia.entity == oldEntity && sameCull && (!alphaTest || ia.shader == oldShader);
        if (batched) {
            LogLine("----- Batching Shadow Interaction: %i -----\n", i);
        } else {
            // The open batch has to be drawn before the entity setup below replaces the model-view
            // matrix its surfaces were gathered for.
            if (open) Tess_End();
            LogLine("----- Beginning Shadow Interaction: %i -----\n", i);
            Tess_Begin(Tess_StageIteratorShadowFill, ia.shader, light->shader, true, -1, 0, false);
            open = true;
            // A new shader on the same entity starts a batch but keeps the matrices and light
            // setup already in place.
            if (ia.entity != oldEntity) {
                SetCasterEntity(light, ia.entity);
                const bool hack = !IsWorld(ia.entity) && (ia.entity->e.renderfx & RF_DEPTHHACK);
                if (hack != hacked) glDepthRange(0, hack ? 0.3 : 1);
                hacked = hack;
                RB_SetupLightForEntity(light, ia.entity);
            }
        }
        oldEntity = ia.entity;
        oldShader = ia.shader;
        if (light->rlType >= RL_OMNI && light->rlType <= RL_DIRECTIONAL) Tess_Surface(ia.surface);
    }
    LogLine("----- Last Interaction: %i -----\n", end - 1);
    Tess_End();
    if (hacked) glDepthRange(0, 1);
    return translucent;
}

void RB_BlurShadowMap(const trRefLight_t* light, int side) {
    const bool sun = light->rlType == RL_DIRECTIONAL;
    const int m = sun ? std::clamp(side, 0, MAX_SHADOWMAP_SPLITS - 1) : ShadowLOD(light);
    FBO* fbo = sun ? fboSet.sunShadowMapFBO[m] : fboSet.shadowMapFBO[m];
    Image* const* shadowImages = sun ? builtinImages.sunShadowMapFBOImage : builtinImages.shadowMapFBOImage;
    Image* map = shadowImages[m];
    // Each map's scratch image lies five entries further on in the same array, so LOD 2 blurs
    // through image 7.
    Image* scratch = shadowImages[m + 5];
    if (!fbo || !map || !scratch || !gl_blurXShader || !gl_blurYShader) return;
    const float texScale[2] = {1.0f / float(fbo->width), 1.0f / float(fbo->height)};
    R_BindFBO(fbo);
    GL_Viewport(0, 0, fbo->width, fbo->height);
    GL_Scissor(0, 0, fbo->width, fbo->height);
    GL_Cull(CT_TWO_SIDED);
    GL_State(GLS_DEPTHTEST_DISABLE);
    GL_PushMatrix();
    GL_LoadProjectionMatrix(Matrix4Orthographic(0, float(fbo->width), 0, float(fbo->height), -99999, 99999));
    GL_LoadModelViewMatrix(Matrix4Identity());
    // Both passes share one framebuffer and swap its colour attachment. Source and target must
    // differ, as GL leaves sampling from the texture being drawn to undefined.
    auto pass = [&](GLShader_blur* program, Image* source, Image* target) {
        R_AttachFBOTexture2D(GL_TEXTURE_2D, target->texnum);
        glClear(GL_COLOR_BUFFER_BIT);
        GL_BindProgram(program, 0);
        program->SetUniform_DeformMagnitude(1.0f);
        program->SetUniform_TexScale(texScale);
        program->SetUniform_ColorMapBindless(GL_BindToTMU(0, source));
        Tess_InstantQuad(*program, 0, 0, float(fbo->width), float(fbo->height));
    };
    // X goes into the scratch image and Y comes back, so the softened result ends in the original
    // map, which also stays attached.
    pass(gl_blurXShader, map, scratch);
    pass(gl_blurYShader, scratch, map);
    GL_PopMatrix();
}
