// Forward lighting through the view's interactions: one additive pass per lit surface and light,
// and with shadow mapping each light's shadow maps first.
#include "renderer/frame/view/tr_lighting.h"

#include <algorithm>

#include "framework/Errors.h"
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// Draws the current view's light interactions, choosing in RB_RenderLightInteractions between a
// walk without shadow maps and one with them. RB_ForEachLightInteractions cuts the interaction
// list into runs of one light, and DrawLitSurfaces turns a run into Tess batches. The light's
// matrices are shared scratch state: the shadow passes and RB_SetupLightForEntity overwrite them,
// so a light's maps come first, then RB_RenderLightingPass, then its surfaces. The walks also
// change backEnd.currentEntity, the orientation, scissor and depth range, which RestoreView puts
// back to the view's values.
bool IsWorld(const trRefEntity_t* entity) { return !entity || entity == &tr.worldEntity; }

// The world check comes first because it also rejects a null entity, whose e could not be read.
bool DepthHacked(const trRefEntity_t* entity) { return !IsWorld(entity) && (entity->e.renderfx & RF_DEPTHHACK); }

// glDepthRange follows the entity's depth hack, switched only on a change.
void FollowDepthHack(const trRefEntity_t* entity, bool& hacked) {
    const bool hack = DepthHacked(entity);
    // The range 0 to 0.3 squeezes the entity's depths into the nearest part of the buffer, so it
    // stays in front of most of the scene.
    if (hack && !hacked) glDepthRange(0, 0.3);
    else if (!hack && hacked) glDepthRange(0, 1);
    hacked = hack;
}

void ScissorTo(const interaction_t& ia) { GL_Scissor(ia.scissorX, ia.scissorY, ia.scissorWidth, ia.scissorHeight); }

// Undoes what a lighting walk changed, so the next drawing starts from the world's orientation and
// the full view scissor. The depth range is touched only when the last entity left it hacked.
void RestoreView(bool depthHacked) {
    const viewParms_t& view = backEnd.viewParms;
    backEnd.currentEntity = &tr.worldEntity;
    backEnd.orientation = view.world;
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    if (depthHacked) glDepthRange(0, 1);
    GL_Scissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
}

bool Lights(const interaction_t& ia) { return (ia.type & IA_LIGHT) && ia.shader && ia.shader->interactLight; }

void LogIndex(const char* format, int index) {
    if (R_LogFileEnabled()) GLimp_LogComment(Str::Sprintf(format, index).c_str());
}

// The lighting walk of one light, shared by both renderers: batches of one entity and shader.
void DrawLitSurfaces(trRefLight_t* light, interaction_t* first, int begin, int end, bool shadowMapped) {
    // A null entity is a valid value meaning the world, so an impossible pointer marks "none yet"
    // and forces the entity setup on the first lit surface.
    trRefEntity_t* oldEntity = reinterpret_cast<trRefEntity_t*>(-1);
    shader_t* oldShader = nullptr;
    bool open = false, hacked = false;
    // Rebased so that the view's absolute indices work: with begin 12, interactions[12] is *first.
    interaction_t* interactions = first - begin;
    for (int i = begin; i < end; i++) {
        interaction_t& ia = interactions[i];
        if (!Lights(ia)) continue;
        if (!shadowMapped) GLimp_LogComment("----- Rendering new light -----\n");
        if (open && ia.entity == oldEntity && ia.shader == oldShader) {
            LogIndex("----- Batching Light Interaction: %i -----\n", i);
        } else {
            // The open batch must be drawn before the entity changes below, since its orientation
            // and light matrices would otherwise be those of the next entity.
            if (open) Tess_End();
            LogIndex("----- Beginning Light Interaction: %i -----\n", i);
            Tess_Begin(Tess_StageIteratorLighting, ia.shader, light->shader, shadowMapped && light->inverseShadows, -1, 0, false);
            open = true;
            // A change of shader alone keeps the orientation and light matrices.
            // RB_SetSurfaceEntity goes first because RB_SetupLightForEntity reads the orientation
            // it sets.
            if (ia.entity != oldEntity) {
                RB_SetSurfaceEntity(IsWorld(ia.entity) ? &tr.worldEntity : ia.entity);
                FollowDepthHack(ia.entity, hacked);
                RB_SetupLightForEntity(light, ia.entity);
            }
            oldEntity = ia.entity;
            oldShader = ia.shader;
        }
        Tess_Surface(ia.surface);
    }
    if (open) {
        LogIndex("----- Last Interaction: %i -----\n", end - 1);
        Tess_End();
    }
    RestoreView(hacked);
}

// The sun's split maps as 200 x 200 boxes along the bottom of the view.
// The split's frustum as the sun sees it, over the split's map: the near and far quads and the edges
// joining them.
void OutlineSplitFrustum(const trRefLight_t& light, int split) {
    Vec3f corners[2][4];
    // Split frustums sit one place after their map: map 0 uses frustums[1].
    R_CalcFrustumNearCorners(backEnd.viewParms.frustums[split + 1], corners[0]);
    R_CalcFrustumFarCorners(backEnd.viewParms.frustums[split + 1], corners[1]);
    DebugDrawBegin(1, 1);
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_POLYMODE_LINE);
    GL_Cull(CT_TWO_SIDED);
    // This matrix already holds projection times view for the split, so the model-view matrix is
    // the identity.
    GL_LoadProjectionMatrix(light.shadowMatrices[split]);
    GL_LoadModelViewMatrix(Matrix4Identity());
    if (gl_genericShader) {
        gl_genericShader->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    }
    const uint32_t white = 0xffffffffu;
    // Each step adds three lines: a near edge, a far edge and the edge joining them, 12 in all.
    // The modulo closes the quads, from corner 3 back to 0.
    for (int c = 0; c < 4; c++) {
        for (const Vec3f* quad : corners) {
            DebugDrawVertex(quad[c], white, nullptr);
            DebugDrawVertex(quad[(c + 1) % 4], white, nullptr);
        }
        DebugDrawVertex(corners[0][c], white, nullptr);
        DebugDrawVertex(corners[1][c], white, nullptr);
    }
    DebugDrawEnd();
}

void ShowSunShadowMaps(const trRefLight_t& light) {
    GLShader_debugShadowMap* program = gl_debugShadowMapShader;
    if (!program) return;
    const viewParms_t& view = backEnd.viewParms;
    // The highest split index, not a count: a setting of 3 shows maps 0 to 3. The clamp keeps it
    // inside the map array.
    const int splits = std::clamp(r_parallelShadowSplits->intValue, 0, MAX_SHADOWMAP_SPLITS - 1);
    GL_PushMatrix();
    GL_State(GLS_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    for (int i = 0; i <= splits; i++) {
        Image* map = builtinImages.sunShadowMapFBOImage[i];
        if (!map) continue;
        // Boxes start at offsets 0, 205 and 410, leaving 5 pixels between them. A missing map
        // leaves its place empty.
        const int x = view.viewportX + 205 * i, y = view.viewportY + 70;
        GL_Viewport(x, y, 200, 200);
        GL_Scissor(x, y, 200, 200);
        // Loaded for each map again, because OutlineSplitFrustum replaces the projection.
        GL_LoadProjectionMatrix(Matrix4Orthographic(0, 1, 0, 1, -99999, 99999));
        GL_BindProgram(program, 0);
        program->SetUniform_CurrentMapBindless(GL_BindToTMU(0, map));
        Tess_InstantQuad(*program, 0, 0, 1, 1);
        OutlineSplitFrustum(light, i);
    }
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_Scissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
    GL_PopMatrix();
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
}

void StartTimer(bool timed, int& start) {
    if (!timed) return;
    // GL runs asynchronously; waiting for it at both ends makes the clock cover the lighting work
    // itself and not what was queued before.
    glFinish();
    start = Sys::Milliseconds();
}

void StopTimer(bool timed, int start) {
    if (!timed) return;
    glFinish();
    tr.pc.c_forwardLightingTime += Sys::Milliseconds() - start;
}

} // namespace

// Finds runs by comparing neighbours, so a light whose interactions are not adjacent gets several
// calls. Lights A, A, B, null give (A, 0, 2) and (B, 2, 3) when the view starts at 0; the null run
// is skipped.
void RB_ForEachLightInteractions(const std::function<void(trRefLight_t*, interaction_t*, int, int)>& each) {
    const viewParms_t& view = backEnd.viewParms;
    interaction_t* interactions = backEnd.refdef.interactions;
    if (!interactions || view.numInteractions <= 0 || view.firstInteraction < 0) return;
    // The clamp keeps a view's range from reaching past the interaction array.
    const int end = std::min(view.firstInteraction + view.numInteractions, MAX_INTERACTIONS);
    for (int i = view.firstInteraction; i < end;) {
        trRefLight_t* light = interactions[i].light;
        int j = i + 1;
        while (j < end && interactions[j].light == light) j++;
        if (light) each(light, &interactions[i], i, j);
        i = j;
    }
}

void RB_SetupLightForEntity(trRefLight_t* light, const trRefEntity_t*) {
    // The current orientation is the entity's.
    const Matrix4 modelToLight = Matrix4Multiply(light->viewMatrix, backEnd.orientation.transformMatrix);
    // Built right to left: model to light space, the light's projection, then the move from -1..1
    // to the texture range 0..1, so 0.5 becomes 0.75. Projective lights take a separate depth
    // scale and no depth offset.
    Matrix4 m = Matrix4Identity();
    if (light->rlType == RL_PROJ) {
        Matrix4MultiplyTranslation(m, 0.5f, 0.5f, 0.0f);
        Matrix4MultiplyScale(m, 0.5f, 0.5f, 1.0f / std::min(light->falloffLength, 1.0f));
    } else {
        Matrix4MultiplyTranslation(m, 0.5f, 0.5f, 0.5f);
        Matrix4MultiplyScale(m, 0.5f, 0.5f, 0.5f);
    }
    m = Matrix4Multiply(Matrix4Multiply(m, light->projectionMatrix), modelToLight);
    light->attenuationMatrix = m;
    // A directional light keeps its per-split matrices here, which this must not overwrite.
    if (light->rlType != RL_DIRECTIONAL) light->shadowMatrices[0] = m;
}

void RB_RenderInteractions() {
    GLimp_LogComment("--- RB_RenderInteractions ---\n");
    const bool timed = r_speeds->intValue == 8;
    int start = 0;
    StartTimer(timed, start);
    RB_ForEachLightInteractions([](trRefLight_t* light, interaction_t* first, int begin, int end) {
        backEnd.currentLight = light;
        // The whole run is drawn under its first interaction's scissor. It is set per light
        // because DrawLitSurfaces ends by restoring the view's.
        ScissorTo(*first);
        DrawLitSurfaces(light, first, begin, end, false);
    });
    Tess_End();
    backEnd.currentLight = nullptr;
    RestoreView(false);
    GL_CheckErrorsOffThread();
    StopTimer(timed, start);
}

// Brings back the state that drawing the shadow maps replaced: target, viewport, scissor and
// matrices. It must run between a light's last map and DrawLitSurfaces.
void RB_RenderLightingPass(trRefLight_t* light, const interaction_t& first, int firstIndex) {
    GLimp_LogComment("--- Rendering lighting ---\n");
    LogIndex("----- First Light Interaction: %i -----\n", firstIndex);
    const viewParms_t& view = backEnd.viewParms;
    RB_BindViewTarget();
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    ScissorTo(first);
    GL_LoadProjectionMatrix(view.projectionMatrix);
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    if (light->rlType == RL_OMNI) {
        // The cube sides replaced the light's matrices with theirs.
        light->viewMatrix = Matrix4AffineInverse(light->transformMatrix);
        // Scales the light's radius to 1: with radius 200, a point 100 units away along an axis
        // lands at 0.5. A radius of 0 gives scale 0 instead of a division by zero.
        const float inverse = light->radius > 0.0f ? 1.0f / light->radius : 0.0f;
        light->projectionMatrix = Matrix4Identity();
        Matrix4MultiplyScale(light->projectionMatrix, inverse, inverse, inverse);
    }
}

void RB_RenderInteractionsShadowMapped() {
    GLimp_LogComment("--- RB_RenderInteractionsShadowMapped ---\n");
    const bool timed = r_speeds->intValue == 8;
    int start = 0;
    StartTimer(timed, start);
    // The shadow maps are cleared under this white clear colour; black is put back after the walk
    // so that later clears do not inherit it.
    GL_ClearColor(1, 1, 1);
    RB_ForEachLightInteractions([](trRefLight_t* light, interaction_t* first, int begin, int end) {
        backEnd.currentLight = light;
        int sides = 1;
        if (light->rlType == RL_OMNI) sides = 6;
        else if (light->rlType == RL_DIRECTIONAL) sides = std::max(r_parallelShadowSplits->intValue + 1, 1);
        if (light->rlType == RL_DIRECTIONAL) sides = std::min(sides, MAX_SHADOWMAP_SPLITS);
        for (int side = 0; side < sides; side++) {
            // The byte is reread as signed, so a stored 255 counts as -1 and the light draws no
            // maps. Its lighting pass still runs.
            if (light->noShadows || int8_t(uint8_t(light->shadowLOD)) < 0) {
                if (R_LogFileEnabled()) GLimp_LogComment(Str::Sprintf("----- Skipping shadowCube side: %i -----\n", side).c_str());
                continue;
            }
            RB_RenderShadowMaps(light, side, false, first, begin, end);
            // The opaque pass also reports translucent casters, so the second map is drawn just
            // for lights that have them.
            const bool translucent = RB_DrawShadowCasters(light, side, first, begin, end, IA_SHADOW);
            if (translucent) {
                RB_RenderShadowMaps(light, side, true, first, begin, end);
                RB_DrawShadowCasters(light, side, first, begin, end, IA_SHADOWCLIP);
            }
            // Saved now because the next split replaces the light's view and projection. The plain
            // matrix serves the debug outline, the biased one maps into texture space.
            if (light->rlType == RL_DIRECTIONAL) {
                const Matrix4 viewProjection = Matrix4Multiply(light->projectionMatrix, light->viewMatrix);
                light->shadowMatrices[side] = viewProjection;
                light->shadowMatricesBiased[side] = Matrix4Multiply(RB_ShadowBiasMatrix(), viewProjection);
            }
            const bool soft = glConfig2.shadowMapping && !light->inverseShadows &&
                              r_softShadowsPP->intValue != 0;
            if (soft && light->rlType != RL_OMNI) RB_BlurShadowMap(light, side);
        }
        RB_RenderLightingPass(light, *first, begin);
        DrawLitSurfaces(light, first, begin, end, true);
        // After the light's own passes, which would add onto the boxes.
        if (light->rlType == RL_DIRECTIONAL && r_showShadowMaps->intValue) ShowSunShadowMaps(*light);
    });
    Tess_End();
    backEnd.currentLight = nullptr;
    RestoreView(false);
    GL_ClearColor(0, 0, 0);
    GL_CheckErrorsOffThread();
    StopTimer(timed, start);
}

void RB_RenderLightInteractions() {
    // Only renderer value 0 is lit here; value 1 takes the tiled path.
    if (!glConfig2.realtimeLighting || r_realtimeLightingRenderer.Get() != 0) return;
    if (backEnd.viewParms.numInteractions <= 0) return;
    if (glConfig2.shadowMapping) RB_RenderInteractionsShadowMapped();
    else RB_RenderInteractions();
}
