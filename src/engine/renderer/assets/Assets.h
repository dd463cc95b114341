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

