// The back end of a view: the clear, the depth pass with the visibility queries, the main pass's
// draw-surface loop over the sort ranges, and the switch back to 2D drawing.
#include <cmath>

#include "framework/Errors.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_view.h"

Cvar::Cvar<bool> r_clear("r_clear", "Clear screen before painting over it on every frame", 0, false);

namespace {

bool PassesFilter(const trRefEntity_t* entity, int filter) {
    if (!entity || entity == &tr.worldEntity) return filter & 1;
    return (entity->e.renderfx & RF_DEPTHHACK) ? (filter & 4) : (filter & 2);
}

// Two occlusion queries per test: samples drawn without the depth test, and those that pass it.
void RenderVisTests() {
    sceneDef_t& refdef = backEnd.refdef;
    if (!refdef.visTests || !gl_genericShader) return;
    const viewParms_t& view = backEnd.viewParms;
    GLShader_generic* program = gl_genericShader;
    for (int i = 0; i < refdef.numVisTests && i < MAX_VISTESTS; i++) {
        visTestQueued_t& test = refdef.visTests[i];
        if (test.handle <= 0 || test.handle > MAX_VISTESTS) continue;
        GLuint* queries = backEnd.visTestQueries[test.handle - 1];
        bool& running = backEnd.visTestQueriesRunning[test.handle - 1];
        if (!queries[0]) continue;
        if (running && !test.changed) {
            GLuint visibleReady = 0, totalReady = 0;
            glGetQueryObjectuiv(queries[0], GL_QUERY_RESULT_AVAILABLE, &visibleReady);
            glGetQueryObjectuiv(queries[1], GL_QUERY_RESULT_AVAILABLE, &totalReady);
            if (!visibleReady || !totalReady) continue;
            GLuint visible = 0, total = 0;
            glGetQueryObjectuiv(queries[0], GL_QUERY_RESULT, &visible);
            glGetQueryObjectuiv(queries[1], GL_QUERY_RESULT, &total);
            test.result = total ? float(visible) / float(total) : 0.0f;
            running = false;
        }
        Vec3f d = backEnd.orientation.viewOrigin - test.position;
        if (DotProduct(d, d) > 0.0f) Vec3Normalize(d);
        Vec3f c = test.position + test.depthAdjust * d;
        Vec3f left = view.orientation.axis[1] * test.area, up = view.orientation.axis[2] * test.area;
        const Vec3f corners[4] = {c + left + up, c - left + up, c - left - up, c + left - up};
        Tess_Reset();
        Tess_MapVBOs(false);
        for (int k = 0; k < 4; k++) {
            shaderVertex_t& v = tess.verts[k];
            v = {};
            v.xyz[0] = corners[k].x;
            v.xyz[1] = corners[k].y;
            v.xyz[2] = corners[k].z;
        }
        const uint32_t indexes[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; k++) tess.indexes[k] = indexes[k];
        tess.numVertexes = 4;
        tess.numIndexes = 6;
        Tess_UpdateVBOs();
        program->SetMacro_USE_VERTEX_SKINNING(false);
        program->SetMacro_USE_VERTEX_ANIMATION(false);
        program->SetMacro_USE_TCGEN_ENVIRONMENT(false);
        program->SetMacro_USE_TCGEN_LIGHTMAP(false);
        program->SetMacro_USE_DEPTH_FADE(false);
        GL_BindProgram(program, 0);
        const float white[4] = {1, 1, 1, 1};
        program->SetUniform_AlphaThreshold(1.5f);
        program->SetUniform_Color(white);
        program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
        program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
        program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
        program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
        program->SetUniform_ColorMapBindless(GL_BindToTMU(0, builtinImages.whiteImage));
        program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
        GL_VertexAttribPointers(attr_Position);
        GL_State(GLS_COLORMASK_BITS | GLS_DEPTHTEST_DISABLE);
        glBeginQuery(GL_SAMPLES_PASSED, queries[1]);
        Tess_DrawElements();
        glEndQuery(GL_SAMPLES_PASSED);
        GL_State(GLS_COLORMASK_BITS);
        glBeginQuery(GL_SAMPLES_PASSED, queries[0]);
        Tess_DrawElements();
        glEndQuery(GL_SAMPLES_PASSED);
        Tess_Reset();
        running = true;
    }
}

void RenderView(const DrawViewCommand& cmd) {
    GLimp_LogComment("--- DrawViewCommand::ExecuteSelf ---\n");
    Tess_End();
    RB_EnterView(cmd.refdef, cmd.viewParms);
    if (R_LogFileEnabled()) {
        GLimp_LogComment(Str::Sprintf("--- RB_RenderView( %i surfaces, %i interactions ) ---\n",
                                      backEnd.viewParms.numDrawSurfs, backEnd.viewParms.numInteractions).c_str());
    }
    GL_CheckErrorsOffThread();
    tr.pc.c_surfaces += backEnd.viewParms.numDrawSurfs;
    RB_BindViewTarget();
    backEnd.projection2D = false;
    RB_SetupViewProjection();
    GL_State(GLS_DEPTHMASK_TRUE);

    if (backEnd.refdef.rdflags & RDF_HYPERSPACE) {
        float grey = float(backEnd.refdef.time & 255) / 255.0f;
        GL_ClearColor(grey, grey, grey);
        glClear(GL_COLOR_BUFFER_BIT);
        backEnd.hyperspace = true;
        return;
    }
    backEnd.hyperspace = false;
    backEnd.skyRenderedThisView = false;

    const bool timed = r_speeds->intValue == 8;
    int start = 0;
    if (timed) {
        glFinish();
        start = Sys::Milliseconds();
    }

    const bool materials = glConfig2.materialSystemAvailable;
    const uint32_t viewID = backEnd.viewParms.viewID;
    if (cmd.depthPass) {
        if (materials) materialSystem.RenderMaterials(SS_DEPTH, SS_DEPTH, viewID);
        RB_RenderDrawSurfaces(SS_DEPTH, SS_DEPTH, 7);
        Tess_End();
        RenderVisTests();
        if (!backEnd.lightTilesDone && !backEnd.viewParms.isPortal) {
            if (glConfig2.realtimeLighting && r_realtimeLightingRenderer.Get() == 1) RB_RenderPostDepthLightTile();
            backEnd.lightTilesDone = true;
        }
        return;
    }

    const Vec3f& blur = backEnd.refdef.blurVec;
    if (materials) materialSystem.RenderMaterials(SS_ENVIRONMENT_FOG, SS_OPAQUE, viewID);
    if (blur.x == 0 && blur.y == 0 && blur.z == 0) {
        RB_RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, 7);
    } else {
        // Depth-hack entities (the view weapon) are drawn after the blur so they stay sharp.
        RB_RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, 3);
        RB_RenderMotionBlur();
        RB_RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, 4);
    }
    RB_RenderSSAO();
    if (timed) {
        glFinish();
        tr.pc.c_forwardAmbientTime += Sys::Milliseconds() - start;
    }
    RB_RenderLightInteractions();
    RB_RenderGlobalFog();
    if (materials) materialSystem.RenderMaterials(SS_ENVIRONMENT_NOFOG, SS_POST_PROCESS, viewID);
    RB_RenderDrawSurfaces(SS_ENVIRONMENT_NOFOG, SS_POST_PROCESS, 7);
    GL_CheckErrorsOffThread();
    RB_RenderBloom();
    RB_RenderDebugUtils();
    if (backEnd.viewParms.portalLevel > 0) {
        Image* portal = builtinImages.portalRenderImage;
        if (r_liquidMapping->intValue && portal) {
            GL_SelectTexture(0);
            GL_Bind(portal);
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, portal->uploadWidth, portal->uploadHeight);
        }
        backEnd.pc.c_portalViews++;
    }
    backEnd.pc.c_views++;
}

} // namespace

Matrix4 RB_ObliqueProjection(const Matrix4& projection, const float plane[4]) {
    Matrix4 p = projection;
    auto sign = [](float x) { return x < 0 ? -1.0f : 1.0f; };
    const float v[4] = {sign(plane[0]) / p[0], sign(plane[1]) / p[5], -1.0f, (1.0f + p[10]) / p[14]};
    const float s = 2.0f / (plane[0] * v[0] + plane[1] * v[1] - plane[2] + plane[3] * v[3]);
    p[2] = s * plane[0];
    p[6] = s * plane[1];
    p[10] = s * plane[2] + 1.0f;
    p[14] = s * plane[3];
    return p;
}

void RB_EnterView(const sceneDef_t& refdef, const viewParms_t& viewParms) {
    backEnd.refdef = refdef;
    backEnd.viewParms = viewParms;
    backEndMirrorCount = viewParms.mirrorCount;
}

void RB_SetupViewProjection() {
    const viewParms_t& view = backEnd.viewParms;
    if (view.portalLevel > 0) {
        // The portal plane holds the eye-space clip plane, its distance as the fourth term.
        const float plane[4] = {view.portalPlane.normal.x, view.portalPlane.normal.y, view.portalPlane.normal.z,
                                view.portalPlane.distance};
        GL_LoadProjectionMatrix(RB_ObliqueProjection(view.projectionMatrix, plane));
    } else {
        GL_LoadProjectionMatrix(view.projectionMatrix);
    }
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_Scissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
}

FBO* RB_ViewTarget() {
    if (backEnd.refdef.rdflags & RDF_NOWORLDMODEL) return nullptr;
    return RB_CurrentMainFBO();
}

void RB_BindViewTarget() {
    R_BindFBO(RB_ViewTarget());
}

Matrix4 RB_ViewPortProjection() {
    const viewParms_t& view = backEnd.viewParms;
    const float x = float(view.viewportX), y = float(view.viewportY);
    return Matrix4Orthographic(x, x + float(view.viewportWidth), y, y + float(view.viewportHeight), -99999, 99999);
}

void RB_RenderDrawSurfaces(int firstSort, int lastSort, int filter) {
    GLimp_LogComment("--- RB_RenderDrawSurfaces ---\n");
    backEnd.currentLight = nullptr;
    const viewParms_t& view = backEnd.viewParms;
    if (firstSort < 0 || lastSort + 1 >= NUM_SHADER_SORTS || !view.drawSurfs) return;
    drawSurf_t* surfaces = view.drawSurfs + view.firstDrawSurf;
    int begin = view.firstDrawSurfBySort[firstSort], end = view.firstDrawSurfBySort[lastSort + 1];
    if (begin >= end) {
        backEnd.orientation = view.world;
        GL_LoadModelViewMatrix(view.world.modelViewMatrix);
        GL_CheckErrorsOffThread();
        return;
    }
    trRefEntity_t* oldEntity = nullptr;
    shader_t* oldShader = nullptr;
    int oldLightmap = -1, oldFog = -1;
    bool depthRange = false, open = false;
    for (int i = begin; i < end; i++) {
        drawSurf_t& surface = surfaces[i];
        tess.currentDrawSurface = &surface;
        if (!surface.surface || !PassesFilter(surface.entity, filter)) continue;
        trRefEntity_t* entity = surface.entity;
        shader_t* surfaceShader = surface.shader;
        int lightmap = surface.lightmapNum(), fog = surface.fogNum();
        bool entityChanged = entity != oldEntity;
        bool sameBatch = surfaceShader == oldShader && lightmap == oldLightmap && fog == oldFog &&
                         (!entityChanged || surfaceShader->entityMergable);
        if (!sameBatch || !open) {
            if (open) Tess_End();
            Tess_Begin(Tess_StageIteratorColor, surfaceShader, nullptr, false, lightmap, fog, surface.bspSurface);
            open = true;
        }
        if (entityChanged) {
            backEnd.currentEntity = entity;
            // Sprites are built in world space around their origin.
            if (entity == &tr.worldEntity || entity->e.reType != RT_MODEL) {
                backEnd.orientation = view.world;
            } else {
                R_SetupEntityOrientation(entity, &view, &backEnd.orientation);
            }
            GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
            bool hack = entity != &tr.worldEntity && (entity->e.renderfx & RF_DEPTHHACK);
            if (hack && !depthRange) {
                glDepthRange(0, 0.3);
                depthRange = true;
            } else if (!hack && depthRange) {
                glDepthRange(0, 1);
                depthRange = false;
            }
        }
        Tess_Surface(surface.surface);
        oldEntity = entity;
        oldShader = surfaceShader;
        oldLightmap = lightmap;
        oldFog = fog;
    }
    if (open) Tess_End();
    backEnd.currentEntity = &tr.worldEntity;
    backEnd.orientation = view.world;
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    if (depthRange) glDepthRange(0, 1);
    GL_CheckErrorsOffThread();
}

void RB_SetGL2D() {
    GLimp_LogComment("--- RB_SetGL2D ---\n");
    R_BindNullFBO();
    backEnd.projection2D = true;
    backEndMirrorCount = 0;
    GL_Viewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    GL_Scissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    GL_LoadProjectionMatrix(Matrix4Orthographic(0, float(glConfig.vidWidth), float(glConfig.vidHeight), 0, 0, 1));
    GL_LoadModelViewMatrix(Matrix4Identity());
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA);
    GL_Cull(CT_TWO_SIDED);
    backEnd.currentEntity = nullptr;
    backEnd.orientation = {};
    backEnd.orientation.transformMatrix = Matrix4Identity();
    backEnd.refdef.time = Sys::Milliseconds();
    backEnd.refdef.floatTime = float(double(backEnd.refdef.time) * 0.001);
}

const RenderCommand* ClearBufferCommand::ExecuteSelf() const {
    GLimp_LogComment("--- ClearBufferCommand::ExecuteSelf ---\n");
    Tess_End();
    RB_EnterView(refdef, viewParms);
    backEnd.lightTilesDone = false;
    GL_CheckErrorsOffThread();
    if (r_finish->intValue == 1 && !glState.finishCalled) {
        glFinish();
        glState.finishCalled = true;
    } else if (r_finish->intValue == 0) {
        glState.finishCalled = true;
    }
    RB_BindViewTarget();
    backEnd.projection2D = false;
    RB_SetupViewProjection();
    GL_State(GLS_DEPTHMASK_TRUE);
    GLbitfield bits = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    if (r_clear.Get() || r_fastsky.Get()) bits |= GL_COLOR_BUFFER_BIT;
    glClear(bits);
    return RB_After(this);
}

const RenderCommand* DrawViewCommand::ExecuteSelf() const {
    RenderView(*this);
    return RB_After(this);
}
