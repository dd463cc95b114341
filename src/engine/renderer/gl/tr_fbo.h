// Framebuffer objects: the records, the set made at start-up and their binding.
#pragma once

#include "renderer/gl/GL.h"

constexpr int MAX_FBOS = 64;

struct FBO {
    char name[64];
    int index;
    GLuint frameBuffer;
    GLuint colorBuffers[16];
    GLenum colorFormat;
    GLuint depthBuffer;
    GLenum depthFormat;
    GLuint stencilBuffer;
    GLenum stencilFormat;
    GLuint packedDepthStencilBuffer;
    GLenum packedDepthStencilFormat;
    int width, height;
    Image* colorStorageOnBind;   // colour attachment made without storage: made at the first bind
};

// The framebuffers of the current renderer start; null where the settings made none.
struct FBOSet {
    FBO* fbos[MAX_FBOS];
    int numFBOs;
    FBO* mainFBO[2];
    FBO* depthtile1FBO;
    FBO* depthtile2FBO;
    FBO* lighttileFBO;
    FBO* shadowMapFBO[5];
    FBO* sunShadowMapFBO[5];
    FBO* portalRenderFBO;
    FBO* contrastRenderFBO;
    FBO* bloomRenderFBO[2];
    VBO* lightTileVBO;   // one point per tile, for the tiled light renderer
};
extern FBOSet fboSet;

// Drops with "R_CreateFBO: ..." for a long name, a size outside 1..GL_MAX_RENDERBUFFER_SIZE or a full list.
FBO* R_CreateFBO(const char* name, int width, int height);
// Binds fbo (null: the default framebuffer); the cache skips repeated binds.
void R_BindFBO(FBO* fbo);
void R_BindNullFBO();
// Attach to the bound framebuffer; a bad target only warns.
void R_AttachFBOTexture2D(GLenum target, GLuint texture);
void R_AttachFBOTexture3D(GLuint texture, int layer);
void R_AttachFBOTexturePackedDepthStencil(GLuint texture);
void R_CreateFBODepthBuffer(FBO* fbo);
// True when complete; warns with the reason otherwise. The GL binding from before is restored.
bool R_CheckFBO(const FBO* fbo);
void R_FBOList_f();
// Deletes every framebuffer of the set; the records live in the hunk, which the caller clears.
void R_ShutdownFBOs();
