// Shared by the renderer's own files: the back end's view set-up and the passes run around a view.
#pragma once

#include "renderer/view/tr_fbo.h"

// Where the command after this one starts.
template <typename T> const RenderCommand* RB_After(const T* command) {
    return reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(command) + sizeof(T));
}

// glGetError would stall a running render thread, so checks run only without one.
inline void RB_CheckErrors() {
    if (!glConfig.smpActive) GL_CheckErrors();
}

// "Clear screen before painting over it on every frame".
extern Cvar::Cvar<bool> r_clear;

// Projection (with the portal's oblique near plane below the main view), viewport and scissor.
void RB_SetupViewProjection();
// The view projection with its near plane moved onto the eye-space plane (a, b, c, d).
Matrix4 RB_ObliqueProjection(const Matrix4& projection, const float plane[4]);
// Where the current view draws: the current main framebuffer, or the window for views without a world,
// which are drawn over what the window already holds and get no screen-space passes.
FBO* RB_ViewTarget();
// Binds RB_ViewTarget.
void RB_BindViewTarget();
// The orthographic projection of the view port for full-screen passes.
Matrix4 RB_ViewPortProjection();
// r_FXAA as the renderer started with it (latched).
bool r_FXAAOn();
