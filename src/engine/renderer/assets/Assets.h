// The assets' front door: what the image, font, shader-script, model, world and cinematic code share
// beside their own headers, the lighting state the world load settles and the cvars they read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/CvarSystem.h"
#include "framework/Cvar.h"
#include "framework/Log.h"
#include "framework/Math.h"
#include "renderer/Renderer.h"
#include "renderer/gl/GL.h"
#include "renderer/assets/image/tr_image.h"

extern RendererImports ri;       // engine services, copied by GetRefAPI

constexpr int FUNCTABLE_SIZE = 1024;
constexpr int FUNCTABLE_MASK = FUNCTABLE_SIZE - 1;

enum lightMode_t : int { FULLBRIGHT = 0, VERTEX = 1, GRID = 2, MAP = 3 };

// The assets' part of the renderer's global record: what the world load and the shader and image code
// settle for the frame to read.
struct AssetGlobals : GLGlobals {
    int lightMode;
    int mapOverBrightBits;
    bool legacyOverBrightClamping;
    int shadowMapResolutions[5];
    int sunShadowMapResolutions[5];
    float mapInverseLightFactor;
};
extern AssetGlobals& assetGlobals;

// Start-up and shutdown steps served by the assets.
void R_InitImages();
void R_ShutdownImages();
void GLSL_ReregisterShaderDeforms();
void R_InitShaders();
void R_InitSkins();
void R_ModelInit();
void R_InitAnimations();
bool R_InitFreeType();
void R_DoneFreeType();
void R_ShutdownCinematics();

// A legacy cvar looked up once by name; null while it is not registered.
inline legacyCvar_t* R_TessCvar(legacyCvar_t*& slot, const char* name) {
    if (!slot) slot = Cvar_Find(name);
    return slot;
}
inline int R_TessCvarInt(legacyCvar_t*& slot, const char* name, int fallback = 0) {
    legacyCvar_t* cv = R_TessCvar(slot, name);
    return cv ? cv->intValue : fallback;
}
inline float R_TessCvarFloat(legacyCvar_t*& slot, const char* name, float fallback = 0.0f) {
    legacyCvar_t* cv = R_TessCvar(slot, name);
    return cv ? cv->floatValue : fallback;
}

// Cvars the assets read; the start-up code declares them.
extern legacyCvar_t* r_exportTextures;
extern legacyCvar_t* r_showLightMaps;

extern Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer;
extern Cvar::Cvar<int> r_mapOverBrightBits;
extern Cvar::Cvar<bool> r_forceLegacyOverBrightClamping;
extern Cvar::Range<Cvar::Cvar<int>> r_lightMode;
extern Cvar::Cvar<bool> r_colorGrading;
extern Cvar::Cvar<bool> r_highPrecisionRendering;
