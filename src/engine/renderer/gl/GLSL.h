// What the renderer start-up, registration and restart call of the GLSL programs.
#pragma once

#include "renderer/gl/ShaderText.h"

class GLShaderManager;

// Fills the features from the current GL context: version, profile, vendor, extensions, limits.
GLSLFeatures GLSL_QueryFeatures();
// The features as the renderer start-up detected them.
GLSLFeatures GLSL_FeaturesFromConfig(const GLConfig& config, const GLCapabilities& capabilities, const float tileStep[2]);
// Writes the switches the feature limits settled back into the capabilities.
void GLSL_StoreFeatureSwitches(const GLSLFeatures& features, GLCapabilities& capabilities);
// The feature switches of the current program set.
const GLSLFeatures& GLSL_CurrentFeatures();

// Start-up from glConfig and glConfig2 (renderer start-up and glsl_restart); writes the settled
// feature switches back into glConfig2. fastSky: the shader scripts' r_fastsky (no sky programs).
void GLSL_InitPrograms(bool fastSky);
// Builds every queued program (the end of registration with r_lazyShaders 1); a failure is fatal.
void GLSL_BuildPendingShaders();

// Chooses the sources (shaderpath, else built-in, with the fallback from a failed shaderpath) and
// creates the program set; a failure of the built-in sources is fatal.
void GLSL_InitPrograms(const GLSLFeatures& features, bool fastSky);
// Deletes every program and deform program.
void GLSL_ShutdownPrograms();
// Switches off the features the GL implementation cannot carry, logging why.
void GLSL_CheckFeatureLimits(GLSLFeatures& features, const GLSLSettings& settings);
// Rebuilds the world header after a world load.
void GLSL_InitWorldPrograms(int maxSurfaceCommands);

// Runs a build that may throw ShaderException outside start-up; the exception ends the program
// with its message instead of escaping.
template <typename Build> void GLSL_BuildOrDie(Build&& build);
void GLSL_FatalShaderError(const char* what);
template <typename Build> void GLSL_BuildOrDie(Build&& build) {
    try {
        build();
    } catch (const ShaderException& error) {
        GLSL_FatalShaderError(error.what());
    }
}
