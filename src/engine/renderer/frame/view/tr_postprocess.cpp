// The last command of a scene: FXAA over the current main framebuffer, then the camera effects (light
// factor, colour grading, gamma) that bring the finished image into the window.
#include "renderer/gl/GL.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_view.h"

namespace {

bool ScreenPassesApply() {
    return !(backEnd.refdef.rdflags & RDF_NOWORLDMODEL) && backEnd.viewParms.portalLevel == 0;
}

void DrawViewPortQuad(u_ModelViewProjectionMatrix& program) {
    const viewParms_t& view = backEnd.viewParms;
    Tess_InstantQuad(program, float(view.viewportX), float(view.viewportY), float(view.viewportWidth),
                     float(view.viewportHeight));
}

void RB_FXAA() {
    GLimp_LogComment("--- RB_FXAA ---\n");
    // The program exists only when r_FXAA was on at start-up; the cvar is latched.
    GLShader_fxaa* program = gl_fxaaShader;
    if (!program || !r_FXAAOn()) return;
    RB_BeginMainCopy(program);
    GL_PushMatrix();
    GL_LoadProjectionMatrix(RB_ViewPortProjection());
    DrawViewPortQuad(*program);
    GL_PopMatrix();
    GL_CheckErrorsOffThread();
}

// Whether grading with the view's weights leaves every colour as it is: the shader shows weights that
// add up to nothing ungraded, and tables the game never replaced are the identity.
bool GradingIsIdentity(const float (&weights)[4]) {
    if (!r_colorGrading.Get() || !builtinImages.colorGradeImage) return true;
    const float sum = weights[0] + weights[1] + weights[2] + weights[3];
    if (!(sum > 0)) return true;
    for (int k = 0; k < 4; k++) {
        if (weights[k] != 0 && glState.colorgradeSlots[k]) return false;
    }
    return sum == 1.0f;
}

// The finished view copied into the window as it is, where the camera effects would change nothing.
void BlitViewPort() {
    const viewParms_t& view = backEnd.viewParms;
    const FBO* main = RB_CurrentMainFBO();
    // Colour writes are on for the copy, as for the pass it stands for.
    GL_State(GLS_DEPTHTEST_DISABLE);
    R_BindNullFBO();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, main->frameBuffer);
    const int x0 = view.viewportX, y0 = view.viewportY;
    const int x1 = x0 + view.viewportWidth, y1 = y0 + view.viewportHeight;
    glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void RB_CameraPostFX() {
    GLimp_LogComment("--- RB_CameraPostFX ---\n");
    GLShader_cameraEffects* program = gl_cameraEffectsShader;
    if (!program) return;
    const float lightFactor = tr.mapInverseLightFactor > 0 ? 1.0f / tr.mapInverseLightFactor : 1.0f;
    const float gamma = r_gamma->floatValue;
    // A gamma of 0 or below has no inverse; such a value leaves the colours as they are.
    const float inverseGamma = gamma > 0 ? 1.0f / gamma : 1.0f;
    const bool identityGrading = GradingIsIdentity(backEnd.viewParms.gradingWeights);
    const bool lightFactorOnly = identityGrading && inverseGamma == 1.0f;
    if (lightFactorOnly && lightFactor == 1.0f && RB_CurrentMainFBO()) {
        BlitViewPort();
        GL_CheckErrorsOffThread();
        return;
    }
    if (lightFactorOnly && gl_cameraLightFactorShader) program = gl_cameraLightFactorShader;
    GL_PushMatrix();
    GL_LoadProjectionMatrix(RB_ViewPortProjection());
    GL_State(GLS_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    GL_BindProgram(program, 0);
    program->SetUniform_LightFactor(lightFactor);
    // Identity grading takes the shader's ungraded path, which reads no table.
    const float ungraded[4] = {0, 0, 0, 0};
    program->u_ColorModulate::SetValue(identityGrading ? ungraded : backEnd.viewParms.gradingWeights);
    program->SetUniform_InverseGamma(inverseGamma);
    R_BindNullFBO();
    program->SetUniform_CurrentMapBindless(GL_BindToTMU(0, RB_CurrentMainImage()));
    if (r_colorGrading.Get() && builtinImages.colorGradeImage) {
        if (identityGrading) {
            // The ungraded path still samples once, its result unused. llvmpipe compiles that sampling
            // for the bound table's filtering; from no table it is a fraction of the pass.
            GL_SelectTexture(3);
            GL_Unbind(builtinImages.colorGradeImage);
        } else {
            program->SetUniform_ColorMap3DBindless(GL_BindToTMU(3, builtinImages.colorGradeImage));
        }
    }
    DrawViewPortQuad(*program);
    GL_PopMatrix();
    GL_CheckErrorsOffThread();
}

} // namespace

bool r_FXAAOn() {
    return r_FXAA->intValue != 0;
}

const RenderCommand* RenderPostProcessCommand::ExecuteSelf() const {
    GLimp_LogComment("--- RenderPostProcessCommand::ExecuteSelf ---\n");
    if (tess.numIndexes) Tess_End();
    // The views of this frame are culled now; the next frame draws what survives.
    if (glConfig2.materialSystemAvailable) materialSystem.CullSurfaces();
    RB_EnterView(refdef, viewParms);
    if (ScreenPassesApply()) {
        RB_FXAA();
        RB_CameraPostFX();
    }
    // Read here, on the thread that owns the context, so that probes built with the render thread
    // get their faces too.
    if (byte* pixels = tr.cubeProbeReadBack) {
        const int width = tr.cubeProbeReadBackWidth, height = tr.cubeProbeReadBackHeight;
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        for (size_t alpha = 3; alpha < size_t(width) * size_t(height) * 4; alpha += 4) pixels[alpha] = 255;
    }
    GL_CheckErrorsOffThread();
    return RB_After(this);
}
