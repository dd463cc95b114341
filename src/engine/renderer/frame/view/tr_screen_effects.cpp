// The full-screen passes inside a view: the light tiles after the depth pass, and motion blur, ambient
// occlusion, global fog and bloom in the main pass.
#include <algorithm>
#include <cmath>

#include "renderer/gl/GL.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_view.h"
#include "renderer/frame/world/tr_world_view.h"

namespace {

// Draws screen-filling quads for one view, each fed from images that earlier passes have written.
// A pass first tests its settings and programs and returns before drawing when something it needs
// is absent. Passes into the main image use ScreenQuad over the viewport, while passes into
// smaller targets use TargetQuad, which changes viewport and scissor. Bloom and the light tiles
// therefore bind the main framebuffer again and call RestoreViewPort at their end. The view
// parameters in backEnd and the current depth image are the shared input.
bool NoWorld() {
    return backEnd.refdef.rdflags & RDF_NOWORLDMODEL;
}

// (2 tan(fov x / 2) / width, 2 tan(fov y / 2) / height, zFar): the size of one pixel at unit depth.
Vec3f PixelFrustum() {
    const viewParms_t& view = backEnd.viewParms;
    // The tangent takes half the angle, so twice its value spans the whole view at depth 1. With
    // fovX 90 and vidWidth 1000, x becomes 2 * 1 / 1000 = 0.002.
    const float tx = std::tan(DegreesToRadians(view.fovX) * 0.5f), ty = std::tan(DegreesToRadians(view.fovY) * 0.5f);
    return {2.0f * tx / float(glConfig.vidWidth), 2.0f * ty / float(glConfig.vidHeight), view.zFar};
}

void ScreenQuad(u_ModelViewProjectionMatrix& program) {
    const viewParms_t& view = backEnd.viewParms;
    GL_PushMatrix();
    // The quad below is given in viewport pixels, so this projection has to be loaded first; the
    // push and pop keep the change local to the quad.
    GL_LoadProjectionMatrix(RB_ViewPortProjection());
    Tess_InstantQuad(program, float(view.viewportX), float(view.viewportY), float(view.viewportWidth),
                     float(view.viewportHeight));
    GL_PopMatrix();
}

// A quad over the whole of a smaller target, drawn with its own viewport.
void TargetQuad(u_ModelViewProjectionMatrix& program, const FBO* target) {
    // Viewport and scissor are not put back here, so the caller must run RestoreViewPort before
    // drawing to the main image again. The caller also binds the target beforehand, as this only
    // sets the area to draw.
    GL_Viewport(0, 0, target->width, target->height);
    GL_Scissor(0, 0, target->width, target->height);
    GL_PushMatrix();
    // One unit equals one pixel of the target, with the origin at the bottom left, so the quad
    // from 0, 0 to width, height covers it exactly.
    GL_LoadProjectionMatrix(Matrix4Orthographic(0, float(target->width), 0, float(target->height), -99999, 99999));
    Tess_InstantQuad(program, 0, 0, float(target->width), float(target->height));
    GL_PopMatrix();
}

void RestoreViewPort() {
    const viewParms_t& view = backEnd.viewParms;
    GL_Viewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    // The view keeps a scissor rectangle apart from its viewport, so the two are restored from
    // separate fields.
    GL_Scissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
}

} // namespace

void RB_RenderMotionBlur() {
    GLimp_LogComment("--- RB_RenderMotionBlur ---\n");
    GLShader_motionblur* program = gl_motionblurShader;
    if (!glConfig2.motionBlur || !program || NoWorld() || backEnd.viewParms.portalLevel > 0) return;
    // The uniforms below need a bound program and nothing else here binds one, so this call stays
    // ahead of them and after the early return.
    RB_BeginMainCopy(program);
    const Vec3f& blur = backEnd.refdef.blurVec;
    const float blurVec[3] = {blur.x, blur.y, blur.z};
    program->SetUniform_blurVec(blurVec);
    program->SetUniform_DepthMapBindless(GL_BindToTMU(1, builtinImages.currentDepthImage));
    ScreenQuad(*program);
    GL_CheckErrorsOffThread();
}

void RB_RenderSSAO() {
    const int mode = r_ssao->intValue;
    if (mode == 0) return;
    GLimp_LogComment("--- RB_RenderSSAO ---\n");
    GLShader_ssao* program = gl_ssaoShader;
    if (!program || !glConfig2.textureGatherAvailable || NoWorld() || backEnd.viewParms.portalLevel > 0) return;
    // Multiplies the image by the program's output: 0.5 over an existing 0.8 leaves 0.4, and an
    // output of 1 leaves the pixel unchanged.
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO);
    GL_Cull(CT_TWO_SIDED);
    // A negative mode wipes the scene to a flat grey first, so the multiply that follows shows the
    // occlusion alone.
    if (mode < 0) {
        const float grey = tr.mapInverseLightFactor;
        GL_ClearColor(grey, grey, grey);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    GL_BindProgram(program, 0);
    const Vec3f frustum = PixelFrustum();
    const float zFar[3] = {frustum.x, frustum.y, frustum.z};
    program->SetUniform_zFar(zFar);
    const float f = backEnd.viewParms.zFar, n = r_znear->floatValue;
    const float unprojection[3] = {-f * n, 2.0f * (f - n), 2.0f * f - n};
    program->SetUniform_UnprojectionParams(unprojection);
    program->SetUniform_DepthMapBindless(GL_BindToTMU(0, builtinImages.currentDepthImage));
    ScreenQuad(*program);
    GL_CheckErrorsOffThread();
}

void RB_RenderGlobalFog() {
    GLimp_LogComment("--- RB_RenderGlobalFog ---\n");
    GLShader_fogGlobal* program = gl_fogGlobalShader;
    // Unlike motion blur, occlusion and bloom, there is no test of portalLevel, so views through
    // portals get the fog as well.
    if (!program || NoWorld() || r_noFog->intValue || !R_WorldLoaded()) return;
    const world_t& world = s_worldData;
    // The index has to lie in 0 to numFogs - 1 before the reference below is taken; a negative one
    // ends the pass.
    if (world.globalFog < 0 || world.globalFog >= world.numFogs || !world.fogs) return;
    const worldFog_t& fog = world.fogs[world.globalFog];
    const viewParms_t& view = backEnd.viewParms;
    GL_Cull(CT_TWO_SIDED);
    GL_BindProgram(program, 0);
    // The matrix and origin for the distance vector are read from this shared orientation, so it
    // must hold the world's values first. It is not set back afterwards.
    backEnd.orientation = view.world;
    const float viewOrigin[3] = {view.orientation.origin.x, view.orientation.origin.y, view.orientation.origin.z};
    program->SetUniform_ViewOrigin(viewOrigin);
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    if (R_LogFileEnabled()) {
        GLimp_LogComment(Str::Sprintf("--- RB_RenderGlobalFog( fogNum = %i, originalBrushNumber = %i ) ---\n",
                                      world.globalFog, fog.originalBrushNumber).c_str());
    }
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA);
    const Matrix4& m = backEnd.orientation.modelViewMatrix;
    const float s = fog.tcScale;
    const Vec3f local = backEnd.orientation.origin - view.orientation.origin;
    // Elements 2, 6 and 10 form the third row of the column-major matrix, which is eye-space z.
    // That axis points backwards, hence the minus signs. The fourth value shifts the zero point to
    // the eye. With tcScale 0.001 and the world origin at zero, a point 500 units ahead gives 0.5.
    const float distance[4] = {-s * m[2], -s * m[6], -s * m[10], s * DotProduct(local, view.orientation.axis[0])};
    program->SetUniform_FogDistanceVector(distance);
    program->SetUniform_Color(fog.color);
    program->SetUniform_ViewMatrix(false, view.world.viewMatrix.data());
    program->SetUniform_UnprojectMatrix(false, view.unprojectionMatrix.data());
    program->SetUniform_ColorMapBindless(GL_BindToTMU(0, builtinImages.fogImage));
    program->SetUniform_DepthMapBindless(GL_BindToTMU(1, builtinImages.currentDepthImage));
    ScreenQuad(*program);
    GL_CheckErrorsOffThread();
}

void RB_RenderBloom() {
    GLimp_LogComment("--- RB_RenderBloom ---\n");
    if ((backEnd.refdef.rdflags & (RDF_NOWORLDMODEL | RDF_NOBLOOM)) || !glConfig2.bloom || backEnd.viewParms.portalLevel > 0) return;
    FBO* contrast = fboSet.contrastRenderFBO;
    GLShader_contrast* contrastProgram = gl_contrastShader;
    GLShader_screen* screen = gl_screenShader;
    // The checks end before any state is changed, so a skipped bloom leaves framebuffer and
    // viewport as they were.
    if (!contrast || !contrastProgram || !screen || !gl_blurXShader || !gl_blurYShader) return;
    GL_State(GLS_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);

    GL_BindProgram(contrastProgram, 0);
    contrastProgram->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    contrastProgram->SetUniform_ColorMapBindless(GL_BindToTMU(0, RB_CurrentMainImage()));
    R_BindFBO(contrast);
    GL_ClearColor(0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    TargetQuad(*contrastProgram, contrast);

    Image* source = builtinImages.contrastRenderFBOImage;
    // A count of 0 or less skips both loops; source then still names the contrast image, which is
    // added to the frame unblurred.
    const int passes = std::max(r_bloomPasses->intValue, 0);
    const float magnitude = r_bloomBlur->floatValue;
    int n = 0;
    GLShader_blur* rounds[2] = {gl_blurXShader, gl_blurYShader};
    // The two bloom buffers take turns, so a pass does not read the one it writes. With two
    // passes, X writes 0 from the contrast image and then 1 from 0, Y writes 0 from 1 and then 1
    // from 0, and image 1 is the result.
    for (GLShader_blur* program : rounds) {
        for (int pass = 0; pass < passes; pass++) {
            FBO* target = fboSet.bloomRenderFBO[n];
            const float texScale[2] = {1.0f / float(target->width), 1.0f / float(target->height)};
            R_BindFBO(target);
            GL_ClearColor(0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            GL_State(GLS_DEPTHTEST_DISABLE);
            GL_BindProgram(program, 0);
            program->SetUniform_DeformMagnitude(magnitude);
            program->SetUniform_TexScale(texScale);
            program->SetUniform_ColorMapBindless(GL_BindToTMU(0, source));
            TargetQuad(*program, target);
            // This must happen before n flips, because the next pass reads what was just written
            // to buffer n.
            source = builtinImages.bloomRenderFBOImage[n];
            n = 1 - n;
        }
    }

    R_BindFBO(RB_CurrentMainFBO());
    RestoreViewPort();
    GL_BindProgram(screen, 0);
    // Adds the blurred image onto the frame, so 0.6 plus 0.3 gives 0.9 and black areas change
    // nothing.
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
    screen->SetUniform_CurrentMapBindless(GL_BindToTMU(0, source));
    ScreenQuad(*screen);
    GL_CheckErrorsOffThread();
}

void RB_RenderPostDepthLightTile() {
    GLimp_LogComment("--- RB_RenderPostDepthLightTile ---\n");
    // Without lights the lighting programs are given a light count of 0 and never read the tiles.
    const int numLights = RB_TiledLightCount(backEnd.refdef.numLights);
    if (NoWorld() || numLights == 0) return;
    GLShader_depthtile1* tile1 = gl_depthtile1Shader;
    GLShader_depthtile2* tile2 = gl_depthtile2Shader;
    GLShader_lighttile* lights = gl_lighttileShader;
    FBO* fbo1 = fboSet.depthtile1FBO;
    FBO* fbo2 = fboSet.depthtile2FBO;
    FBO* lightFBO = fboSet.lighttileFBO;
    VBO* points = RB_LightTileVBO();
    if (!tile1 || !tile2 || !lights || !fbo1 || !fbo2 || !lightFBO || !points) return;
    const viewParms_t& view = backEnd.viewParms;
    GL_State(GLS_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);

    R_BindFBO(fbo1);
    GL_BindProgram(tile1, 0);
    const Vec3f frustum = PixelFrustum();
    const float zFar[3] = {frustum.x, frustum.y, frustum.z};
    tile1->SetUniform_zFar(zFar);
    tile1->SetUniform_DepthMapBindless(GL_BindToTMU(0, builtinImages.currentDepthImage));
    // Fills the first tile image from the depth image. The second pass reads that image and the
    // light pass reads the second, so the three steps cannot be reordered.
    TargetQuad(*tile1, fbo1);

    R_BindFBO(fbo2);
    GL_BindProgram(tile2, 0);
    tile2->SetUniform_DepthMapBindless(GL_BindToTMU(0, builtinImages.depthtile1RenderImage));
    TargetQuad(*tile2, fbo2);

    R_BindFBO(lightFBO);
    GL_BindProgram(lights, 0);
    lights->SetUniform_ModelMatrix(false, view.world.modelViewMatrix.data());
    lights->SetUniform_numLights(numLights);
    const float tx = std::tan(DegreesToRadians(view.fovX) * 0.5f), ty = std::tan(DegreesToRadians(view.fovY) * 0.5f);
    // These are half extents at the far plane, not the pixel size used above: with fovX 90 and
    // zFar 1000, x is 1000.
    const float lightFrustum[3] = {tx * view.zFar, ty * view.zFar, view.zFar};
    lights->SetUniform_zFar(lightFrustum);
    if (tr.dlightUBO) {
        GLint current = 0;
        // The block index belongs to one linked program, so the handle is read back from GL after
        // GL_BindProgram. Block and buffer meet at binding point 0; an index of GL_INVALID_INDEX
        // means the program has no such active block, and binding is skipped.
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        const GLuint program = GLuint(current);
        const GLuint block = glGetUniformBlockIndex(program, "u_Lights");
        if (block != GL_INVALID_INDEX) {
            glUniformBlockBinding(program, block, 0);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, tr.dlightUBO);
        }
    }
    lights->SetUniform_DepthMapBindless(GL_BindToTMU(0, builtinImages.depthtile2RenderImage));
    R_BindVBO(points);
    Image* tiles = builtinImages.lighttileRenderImage;
    // The same points are drawn once into each of the four layers of the 3D texture, with the
    // attachment and lightLayer changing together.
    for (int layer = 0; layer < 4; layer++) {
        R_AttachFBOTexture3D(tiles->texnum, layer);
        lights->SetUniform_lightLayer(layer);
        GL_Viewport(0, 0, tiles->width, tiles->height);
        GL_Scissor(0, 0, tiles->width, tiles->height);
        GL_VertexAttribPointers(attr_Position | attr_TexCoord0);
        // GL takes the point size from the vertex shader only while this is enabled; it is
        // switched off after the draw so that later drawing does not inherit it.
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glDrawArrays(GL_POINTS, 0, points->vertexesNum);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    }
    Tess_Reset();
    R_BindFBO(RB_CurrentMainFBO());
    RestoreViewPort();
    GL_CheckErrorsOffThread();
}
