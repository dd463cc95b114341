// Shared by the renderer's own files: the dynamic light record as the front end completes it for a view,
// the interactions between lights and surfaces, and the light set-up the views and back end call.
#pragma once

#include <cstdint>

#include "renderer/frame/scene/tr_scene_types.h"

struct shader_t;

constexpr int LIGHT_SHADOWLOD_NONE = 255;

// The scene's light (as the cgame added it) followed by what R_SetupLightProjection derives from it.
struct trRefLight_t : refLight_t {
    Vec3f lightOrigin;
    Vec3f direction;   // directional lights

    Matrix4 transformMatrix;   // rotation from the quaternion, translation from the origin
    Matrix4 viewMatrix;        // affine inverse of transformMatrix
    Matrix4 projectionMatrix;  // light space to attenuation space
    Matrix4 attenuationMatrix;       // filled by the back end
    Matrix4 attenuationMatrix2;      // the final attenuation matrix of the lighting passes
    Matrix4 shadowMatrices[MAX_SHADOWMAP_SPLITS];
    Matrix4 shadowMatricesBiased[MAX_SHADOWMAP_SPLITS];

    Vec3f localBounds[2];
    Bounds worldBounds;
    float sphereRadius;

    Plane frustum[6];   // left, right, bottom, top, near, far; facing inwards
    Vec3f frustumFarCorners[4];
    Vec3f frustumNearCorners[4];

    float falloffLength;   // projected lights
    int shadowLOD;         // LIGHT_SHADOWLOD_NONE: no shadow map

    int scissor[4];   // x0, y0, x1, y1 in window pixels
    shader_t* shader; // the attenuation shader

    struct interaction_t* firstInteraction;
    struct interaction_t* lastInteraction;
    uint16_t numInteractions;
    uint16_t numShadowOnlyInteractions;
    uint16_t numLightOnlyInteractions;
    bool noSort;   // the frame's interaction ring wrapped while this light was filled
    bool isStatic;
};

enum interactionType_t : int {
    IA_LIGHT = 0x1,      // the surface is lit
    IA_SHADOW = 0x2,     // the surface casts shadows
    IA_SHADOWCLIP = 0x4, // shadow clipping of a restricted light

    IA_DEFAULT = IA_LIGHT | IA_SHADOW,
    IA_DEFAULTCLIP = IA_LIGHT | IA_SHADOWCLIP,
};

// One surface lit or shadowed by one light; a light's interactions are chained through next.
struct interaction_t {
    int type;
    trRefLight_t* light;
    trRefEntity_t* entity;
    int* surface;   // the first int is the surface type
    shader_t* shader;
    int shaderSortedIndex;
    uint8_t cubeSideBits;   // one bit per cube face of an omni light's shadow
    int16_t scissorX, scissorY, scissorWidth, scissorHeight;
    interaction_t* next;
};
static_assert(sizeof(interaction_t) == 64);

constexpr uint8_t CUBESIDE_CLIPALL = 63;

// Completes every light of the view's scene, culls it, and records the surfaces it lights or that
// cast its shadows; lights without interactions are left with none. Called once per view.
void R_SetupLightProjection();
// Appends an interaction of the current entity to the light; false when refused (no shader, a sky,
// a shader neither lit nor shadowing, or the frame's interactions used up).
bool R_AddLightInteraction(trRefLight_t* light, int* surface, shader_t* shader, uint8_t cubeSideBits, int type);
// 0 in, 1 clipped, 2 out against the light's six frustum planes.
int R_CullLightWorldBounds(const trRefLight_t* light, const Vec3f bounds[2]);
uint8_t R_CalcLightCubeSideBits(const trRefLight_t* light, const Vec3f bounds[2]);
// Extends the light's scissor by the window rectangle of the edge, as r_lightScissors asks.
void R_AddEdgeToLightScissor(trRefLight_t* light, Vec3f p1, Vec3f p2);
// The projected radius (0..1) of a sphere at that world location in the current view.
float R_ProjectRadius(float radius, Vec3f location);
// The six planes of a column-major view-projection matrix (left, right, bottom, top, near, far).
void R_CalcFrustumPlanes(const Matrix4& m, Plane planes[6]);
void R_CalcFrustumNearCorners(const Plane planes[6], Vec3f corners[4]);
void R_CalcFrustumFarCorners(const Plane planes[6], Vec3f corners[4]);
// The view distances of the ends of the first four shadow splits of the view (0 past the last split).
void RB_ShadowSplitDistances(const viewParms_t& view, float distances[4]);
// The entity's ambient and directed light and light direction from the light grid, once per frame.
void R_SetupEntityLighting(const sceneDef_t* refdef, trRefEntity_t* entity, const Vec3f* point);
