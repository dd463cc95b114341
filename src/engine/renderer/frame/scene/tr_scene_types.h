// Shared by the renderer's own files: the scene records the front end builds and the back end reads
// (the frame's entities, lights, polygons and vis tests, the view parameters and the draw surfaces).
#pragma once

#include <cstdint>

#include "framework/Math.h"
#include "renderer/SceneRecords.h"
#include "renderer/assets/tr_surface_types.h"

struct shader_t;
struct trRefLight_t;
struct interaction_t;

constexpr int MAX_REF_ENTITIES = 1023;
constexpr int MAX_REF_LIGHTS = 1024;
constexpr int MAX_VISTESTS = 256;
constexpr int MAX_VIEWS = 10;
constexpr int MAX_DRAWSURFS = 0x10000;
constexpr int MAX_INTERACTIONS = 524288;
constexpr int MAX_SHADOWMAP_SPLITS = 5;
constexpr int NUM_SHADER_SORTS = 24;

struct orientationr_t {
    Vec3f origin;
    Vec3f axis[3];
    Vec3f viewOrigin;   // the view origin in this orientation's space
    Matrix4 transformMatrix;
    Matrix4 viewMatrix;
    Matrix4 modelViewMatrix;
};

// A scene entity and what the front end derives from it.
struct trRefEntity_t {
    trEntity_t e;
    bool lightingCalculated;
    Vec3f ambientLight, directedLight, lightDir;
    Bounds worldBounds;
    int cull;   // 0 in, 1 clipped, 2 out
};

enum refLightType_t : int { RL_OMNI = 0, RL_PROJ = 1, RL_DIRECTIONAL = 2 };

struct refLight_t {
    int rlType;
    int attenuationShader;
    Vec3f origin;
    Quaternion rotation;
    Vec3f center;
    Vec3f color;
    float scale;   // intensity, negative for an inverse light
    float radius;
    Vec3f projTarget, projRight, projUp, projStart, projEnd;
    bool noShadows;
    bool inverseShadows;
    bool additive;
    int restrictInteractionFirst, restrictInteractionLast;   // -1: unrestricted
};

struct visTest_t {
    Vec3f position;
    float depthAdjust;
    float area;
    bool registered;
    float lastResult;
};

struct visTestQueued_t {
    int handle;
    Vec3f position;
    float depthAdjust;
    float area;
    uint8_t changed;
    float result;
};

// A scene polygon; its vertexes live in the frame's polygon-vertex array.
struct srfPoly_t {
    int surfaceType;   // always SF_POLY
    qhandle_t hShader;
    int16_t numVerts;
    int16_t fogIndex;
    polyVert_t* verts;
};
static_assert(sizeof(srfPoly_t) == 24);

struct drawSurf_t {
    trRefEntity_t* entity;
    int* surface;   // the first int is the surface type
    shader_t* shader;
    uint64_t sort;
    bool bspSurface;
    drawSurf_t* depthSurface;   // the same surface drawn with its shader's depth shader
    bool isDepthSurface;

    int lightmapNum() const { return int((sort >> 39) & 0x1FF) - 1; }
    int fogNum() const { return int((sort >> 16) & 0x1FFF); }
};

// The view definition the front end completes for one scene.
struct sceneDef_t {
    int x, y, width, height;
    float fov_x, fov_y;
    Vec3f vieworg;
    Vec3f viewaxis[3];
    Vec3f blurVec;
    int time;
    int rdflags;
    uint8_t areamask[32];
    bool areamaskModified;
    float floatTime;   // time in seconds
    float gradingWeights[4];

    int numEntities;
    trRefEntity_t* entities;
    int numLights;
    trRefLight_t* lights;
    int numPolys;
    srfPoly_t* polys;
    int numVisTests;
    visTestQueued_t* visTests;
    int numDrawSurfs;   // of the whole frame
    drawSurf_t* drawSurfs;
    int numInteractions;   // of the whole frame
    interaction_t* interactions;
};

struct viewParms_t {
    orientationr_t orientation;
    orientationr_t world;
    bool isPortal;
    bool isMirror;
    Plane portalPlane;
    int portalLevel;
    int mirrorCount;
    // The material system's slot for this view in the frame; its tenth and later views are not culled.
    uint32_t viewID = 0;
    int viewportX, viewportY, viewportWidth, viewportHeight;
    float viewportVerts[4][4];
    int scissorX, scissorY, scissorWidth, scissorHeight;
    float fovX, fovY;
    Matrix4 projectionMatrix;
    Matrix4 unprojectionMatrix;
    // 0: the view (left, right, bottom, top, near); then one per shadow split, with a far plane sixth.
    Plane frustums[MAX_SHADOWMAP_SPLITS + 1][6];
    int numShadowSplits;
    float zNear, zFar;
    // The leaves reached (what lights are tested against), and everything drawn, which the far plane takes
    // in: a merged surface of a near leaf can hold walls far beyond it.
    Vec3f visBounds[2];
    Vec3f drawnBounds[2];
    int firstDrawSurf;
    int numDrawSurfs;
    drawSurf_t* drawSurfs;
    int firstDrawSurfBySort[NUM_SHADER_SORTS];
    int firstInteraction, numInteractions;
    int frameSceneNum, frameCount, viewCount;
    float gradingWeights[4];
};
