// The framebuffers made at start-up for the current settings: the main pair, the light tiles, the shadow
// maps, the portal target and the bloom targets, each over its built-in image.
#include "renderer/frame/view/tr_view.h"

namespace {

// Creates, binds and attaches colour attachment 0 of one framebuffer.
FBO* MakeColorFBO(const char* name, Image* color, int width, int height) {
    FBO* fbo = R_CreateFBO(name, width, height);
    R_BindFBO(fbo);
    if (color) R_AttachFBOTexture2D(GL_TEXTURE_2D, color->texnum);
    if (color && color->storageOnBind) fbo->colorStorageOnBind = color;
    return fbo;
}

// A framebuffer over a target without storage yet is checked at its first bind, which makes it.
void CheckUnlessStorageOnBind(const FBO* fbo) {
    if (!fbo->colorStorageOnBind) R_CheckFBO(fbo);
}

} // namespace

void R_InitFBOs() {
    Log::Debug("------- R_InitFBOs -------");
    fboSet = {};
    GL_CheckErrorsOffThread();
    R_SyncRenderThread();
    const BuiltinImages& b = builtinImages;
    const int width = glConfig.vidWidth, height = glConfig.vidHeight;

    for (int i = 0; i < 2; i++) {
        FBO* fbo = MakeColorFBO(Str::Sprintf("_main[%d]", i).c_str(), b.currentRenderImage[i], width, height);
        if (b.currentDepthImage) R_AttachFBOTexturePackedDepthStencil(b.currentDepthImage->texnum);
        CheckUnlessStorageOnBind(fbo);
        fboSet.mainFBO[i] = fbo;
    }

    if (glConfig2.realtimeLighting && r_realtimeLightingRenderer.Get() == 1 && b.depthtile1RenderImage) {
        Image* tile1 = b.depthtile1RenderImage;
        Image* tile2 = b.depthtile2RenderImage;
        Image* lights = b.lighttileRenderImage;
        fboSet.depthtile1FBO = MakeColorFBO("_depthtile1", tile1, tile1->width, tile1->height);
        R_CheckFBO(fboSet.depthtile1FBO);
        fboSet.depthtile2FBO = MakeColorFBO("_depthtile2", tile2, tile2->width, tile2->height);
        R_CheckFBO(fboSet.depthtile2FBO);
        fboSet.lighttileFBO = MakeColorFBO("_lighttile", nullptr, lights->width, lights->height);
        R_AttachFBOTexture3D(lights->texnum, 0);
        R_CheckFBO(fboSet.lighttileFBO);
    }

    if (glConfig2.shadowMapping) {
        for (int i = 0; i < 5; i++) {
            int size = tr.shadowMapResolutions[i];
            FBO* fbo = MakeColorFBO(Str::Sprintf("_shadowMap%d", i).c_str(), b.shadowMapFBOImage[i], size, size);
            R_CreateFBODepthBuffer(fbo);
            R_CheckFBO(fbo);
            fboSet.shadowMapFBO[i] = fbo;
        }
        for (int i = 0; i < 5; i++) {
            int size = tr.sunShadowMapResolutions[i];
            FBO* fbo = MakeColorFBO(Str::Sprintf("_sunShadowMap%d", i).c_str(), b.sunShadowMapFBOImage[i], size, size);
            // A one-channel float texture cannot be a depth attachment, so EVSM with post-processing keeps
            // the depth renderbuffer as every other mode does.
            R_CreateFBODepthBuffer(fbo);
            R_CheckFBO(fbo);
            fboSet.sunShadowMapFBO[i] = fbo;
        }
    }

    fboSet.portalRenderFBO = MakeColorFBO("_portalRender", b.portalRenderImage, width, height);
    CheckUnlessStorageOnBind(fboSet.portalRenderFBO);

    if (glConfig2.bloom && b.contrastRenderFBOImage) {
        const int w = int(float(width) * 0.25f), h = int(float(height) * 0.25f);
        // A window under 4 pixels still gets 1 x 1 quarter targets.
        const int qw = w < 1 ? 1 : w, qh = h < 1 ? 1 : h;
        fboSet.contrastRenderFBO = MakeColorFBO("_contrastRender", b.contrastRenderFBOImage, qw, qh);
        R_CheckFBO(fboSet.contrastRenderFBO);
        for (int i = 0; i < 2; i++) {
            fboSet.bloomRenderFBO[i] = MakeColorFBO(Str::Sprintf("_bloomRender%d", i).c_str(), b.bloomRenderFBOImage[i], qw, qh);
            R_CheckFBO(fboSet.bloomRenderFBO[i]);
        }
    }
    GL_CheckErrorsOffThread();
    R_BindNullFBO();
}
