// Start-up steps and services that the image, framebuffer, font, shader-script and scene code
// provide. Until that code lands these do nothing; they are weak so the real definitions replace them
// wherever they are linked in.
#include "renderer/core/tr_local.h"

#define PENDING __attribute__((weak))

// Images (waiting for the image code).
PENDING void R_InitImages() { Log::Debug("------- R_InitImages -------"); }
PENDING void R_ShutdownImages() { Log::Debug("------- R_ShutdownImages -------"); }
PENDING void GL_TextureMode(const char*) {}
PENDING void R_CreateBindlessHandle(Texture* texture) {
    texture->bindlessTextureHandle = glGetTextureHandleARB(texture->textureNum);
    texture->hasBindlessHandle = true;
}

// Framebuffer objects (waiting for the framebuffer code).
PENDING void R_InitFBOs() { Log::Debug("------- R_InitFBOs -------"); }
PENDING void R_ShutdownFBOs() {}

// Shader scripts, skins, models, animations and the scene (waiting for subsystems 10 and 11).
PENDING void R_InitShaders() {
    Log::Debug("----- CreateInternalShaders -----");
    Log::Debug("----- CreateExternalShaders -----");
}
PENDING void R_InitSkins() {}
PENDING void R_ModelInit() {}
PENDING void R_InitAnimations() {}
PENDING void R_ClearFlares() {}
