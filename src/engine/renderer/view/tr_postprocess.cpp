// The last command of a scene: FXAA over the current main framebuffer, then the camera effects (light
// factor, colour grading, gamma) that bring the finished image into the window.
#include "renderer/glsl/gl_shader_programs.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/view/tr_view.h"

namespace {

float LegacyFloat(const char* name, float fallback) {
    legacyCvar_t* cvar = Cvar_Find(name);
    return cvar ? cvar->floatValue : fallback;
}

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
    RB_CheckErrors();
}

void RB_CameraPostFX() {
    GLimp_LogComment("--- RB_CameraPostFX ---\n");
    GLShader_cameraEffects* program = gl_cameraEffectsShader;
    if (!program) return;
    GL_PushMatrix();
    GL_LoadProjectionMatrix(RB_ViewPortProjection());
    GL_State(GLS_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    GL_BindProgram(program, 0);
    const float lightFactor = tr.mapInverseLightFactor > 0 ? 1.0f / tr.mapInverseLightFactor : 1.0f;
    program->SetUniform_LightFactor(lightFactor);
    program->u_ColorModulate::SetValue(backEnd.viewParms.gradingWeights);
    const float gamma = LegacyFloat("r_gamma", 1.0f);
    // A gamma of 0 or below has no inverse; such a value leaves the colours as they are.
    program->SetUniform_InverseGamma(gamma > 0 ? 1.0f / gamma : 1.0f);
    R_BindNullFBO();
    program->SetUniform_CurrentMapBindless(GL_BindToTMU(0, RB_CurrentMainImage()));
    if (r_colorGrading.Get() && builtinImages.colorGradeImage) {
        program->SetUniform_ColorMap3DBindless(GL_BindToTMU(3, builtinImages.colorGradeImage));
    }
    DrawViewPortQuad(*program);
    GL_PopMatrix();
    RB_CheckErrors();
}

} // namespace

bool r_FXAAOn() {
    legacyCvar_t* cvar = Cvar_Find("r_FXAA");
    return cvar && cvar->intValue != 0;
}

const RenderCommand* RenderPostProcessCommand::ExecuteSelf() const {
    GLimp_LogComment("--- RenderPostProcessCommand::ExecuteSelf ---\n");
    if (tess.numIndexes) Tess_End();
    RB_EnterView(refdef, viewParms);
    if (ScreenPassesApply()) {
        RB_FXAA();
        RB_CameraPostFX();
    }
    RB_CheckErrors();
    return RB_After(this);
}
