// Shared by the view's lighting and shadow files: the interaction walks of forward lighting, the
// shadow maps of each light kind and the matrices they share.
#pragma once

#include <functional>

#include "renderer/frame/scene/tr_light.h"
#include "renderer/frame/view/tr_view.h"

// Calls each(light, first, begin, end) for every light's run of interactions in the current view.
void RB_ForEachLightInteractions(const std::function<void(trRefLight_t*, interaction_t*, int, int)>& each);
// The light's attenuation matrix for the current orientation (and the first shadow matrix of omni
// and projective lights).
void RB_SetupLightForEntity(trRefLight_t* light, const trRefEntity_t* entity);
// One additive pass per lit surface and light, without shadow maps.
void RB_RenderInteractions();
// Each light's shadow maps, then its lighting pass.
void RB_RenderInteractionsShadowMapped();
// The main target, view projection and the light's first scissor (of the interaction at firstIndex)
// for its lighting walk.
void RB_RenderLightingPass(trRefLight_t* light, const interaction_t& first, int firstIndex);

// Binds and clears one shadow map (the clip map when clip) and loads its projection; for the sun
// also the split's view and cropped projection.
void RB_RenderShadowMaps(trRefLight_t* light, int side, bool clip, interaction_t* first, int begin, int end);
// Draws the light's casters with the type bit into the bound map; true when a translucent caster
// (IA_SHADOWCLIP) was seen.
bool RB_DrawShadowCasters(trRefLight_t* light, int side, interaction_t* first, int begin, int end, int typeBit);
// The soft-shadow blur of the map just drawn.
void RB_BlurShadowMap(const trRefLight_t* light, int side);
// Clip-space bounds of the casters (or lit receivers) of interactions [begin, end); the caster count.
int RB_CalcInteractionClipBounds(const Matrix4& viewProjection, const interaction_t* first, int begin, int end,
                                 Bounds& bounds, bool casters);
// The crop of a sun split: the split's clip bounds cut by the casters' and receivers' when there are
// casters. A degenerate box crops nothing (identity).
Matrix4 RB_SunCropMatrix(const Bounds& casters, const Bounds& receivers, const Bounds& split, int numCasters);
// World to eye space of cube side 0-5 of an omni light, laid out as GL samples the faces of a cube map.
Matrix4 RB_CubeSideViewMatrix(int side, Vec3f origin);
// Clip space to texture space.
Matrix4 RB_ShadowBiasMatrix();
