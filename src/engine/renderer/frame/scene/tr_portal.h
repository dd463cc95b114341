// Shared by the renderer's own files: portal and mirror sub-views of PORTAL-sorted draw surfaces.
#pragma once

#include "renderer/frame/scene/tr_scene.h"

// Results of the on-screen test.
enum portalOnScreen_t : int { PORTAL_SUB_VIEW = 0, PORTAL_COMMANDS_ONLY = 1, PORTAL_OFF_SCREEN = 2 };

// Whether the surface opens a sub-view in the current view; the scissor (x0, y0, x1, y1) becomes its
// window rectangle (the parent's when it crosses the near plane).
int R_PortalOnScreen(const drawSurf_t* drawSurf, int scissor[4]);
// The sub-view the surface opens from the current view: mirrored through it, or from the nearest
// portal entity's camera; false without a portal entity or usable geometry.
bool R_BuildPortalView(const drawSurf_t* drawSurf, const int scissor[4], viewParms_t* out);
// A sub-view's portal plane (kept in eye space for the back end's oblique near plane) in world space,
// for culling against its frustum.
Plane R_PortalPlaneInWorld(const viewParms_t& view);
// Renders the surface's sub-view between the portal commands; false when nothing was queued (portal
// levels used up, r_noportals, off screen, no portal entity).
bool R_MirrorViewBySurface(const drawSurf_t* drawSurf);
