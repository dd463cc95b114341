// The sky: a batch of a sky shader throws its own geometry away and draws the world's sky-box cube
// around the viewer, once with the shader's cube map and once per cloud stage, at the far end of depth.
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/assets/world/tr_world.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

} // namespace

// Draws the sky in place of the batch it receives. It clears the batch, tessellates the world's
// sky-box surface once and issues that geometry several times: with the outer cube map, as lines
// when triangles are shown, then for the cloud stages in shader order. Matrices and depth range
// are shared GL state, so they are set before the draws and put back at the end. With r_fastsky
// on, or without a program or sky box, it returns before touching them.
void Tess_StageIteratorSky() {
    const shader_t* surfaceShader = tess.surfaceShader;
    if (R_LogFileEnabled()) {
        GLimp_LogComment(Str::Sprintf("--- Tess_StageIteratorSky( %s, %i vertices, %i triangles ) ---\n",
                                      surfaceShader->name, tess.numVertexes, tess.numIndexes / 3)
                             .c_str());
    }
    tr.skyMaterialDraw = false;
    if (r_fastsky.Get()) return;
    GLShader_skybox* program = gl_skyboxShader;
    if (!program || !renderState.skyboxSurface) return;

    const viewParms_t& view = backEnd.viewParms;
    bool portal = view.portalLevel > 0;
    Matrix4 savedProjection = glState.projectionMatrix[glState.stackIndex];
    Matrix4 savedModelView = glState.modelViewMatrix[glState.stackIndex];
    Matrix4 savedMVP = glState.modelViewProjectionMatrix[glState.stackIndex];
    // The current projection of a portal view can have its near plane moved onto the portal, which
    // would cut into a cube this close to the viewer; the view's own projection is loaded instead.
    if (portal) GL_LoadProjectionMatrix(view.projectionMatrix);

    // The cube is centred on the viewer and turns with the view.
    GL_LoadModelViewMatrix(Matrix4Multiply(view.world.viewMatrix, Matrix4FromAxisAndOrigin(view.world.axis, view.orientation.origin)));
    GL_Cull(CT_BACK_SIDED);
    bool showSky = r_showSky->intValue != 0;
    // With both ends of the range equal the whole cube gets a single depth: 1 puts it behind the
    // world, 0 in front of it when r_showSky is on.
    glDepthRange(showSky ? 0 : 1, showSky ? 0 : 1);

    tess.numIndexes = 0;
    tess.numVertexes = 0;
    tess.multiDrawPrimitives = 0;
    Tess_Surface(renderState.skyboxSurface);

    GL_BindProgram(program, 0);
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    program->SetUniform_InverseLightFactor(renderState.mapInverseLightFactor);
    program->SetRequiredVertexAttribs();
    GL_VertexAttribsState(attr_Position);

    if (surfaceShader->skyOuterBox) {
        GL_State(GLS_DEPTHMASK_TRUE);
        program->SetUniform_ColorMapCubeBindless(GL_BindToTMU(0, surfaceShader->skyOuterBox));
        program->SetUniform_UseCloudMap(false);
        program->SetFromStateBits(0);
        Tess_DrawElements();
    }
    if (r_showTris->intValue) {
        GL_State(GLS_POLYMODE_LINE | GLS_DEPTHFUNC_ALWAYS);
        program->SetUniform_ColorMapCubeBindless(GL_BindToTMU(0, builtinImages.whiteCubeImage));
        program->SetUniform_UseCloudMap(false);
        program->SetFromStateBits(0);
        Tess_DrawElements();
    }

    program->SetUniform_UseCloudMap(true);
    program->SetUniform_CloudHeight(surfaceShader->skyCloudHeight);
    for (shaderStage_t* stage = surfaceShader->stages; stage < surfaceShader->stagesEnd; stage++) {
        if (R_EvalExpression(stage->ifExp, 1.0f) == 0) continue;
        // Has to run before the uniform below reads tess.textureMatrices.
        Tess_ComputeTexMatrices(stage);
        program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
        program->SetUniform_CloudMapBindless(GL_BindToTMU(1, R_BindBundleImage(1, stage->bundle[0])));
        program->SetFromStateBits(stage->stateBits);
        GL_State(stage->stateBits);
        if (stage->type == ST_COLORMAP) Tess_DrawElements();
    }

    // Without this, whatever is drawn next would stay squeezed onto the sky's single depth.
    glDepthRange(0, 1);
    backEnd.skyRenderedThisView = true;
    if (portal) {
        // Only a portal view had its projection replaced, so only here is it put back; other views
        // just need their model-view matrix again.
        glState.projectionMatrix[glState.stackIndex] = savedProjection;
        glState.modelViewMatrix[glState.stackIndex] = savedModelView;
        glState.modelViewProjectionMatrix[glState.stackIndex] = savedMVP;
        GL_LoadProjectionMatrix(savedProjection);
        GL_LoadModelViewMatrix(savedModelView);
    } else {
        GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
    }
}
