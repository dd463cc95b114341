// The records the client and the cgame hand to the renderer's scene slots: entities with their
// skeletons, polygon vertexes and the view definition. Their layouts are carried raw by the cgame
// messages, so sizes are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/Math.h"

using qhandle_t = int;

constexpr int MAX_BONES = 256;

enum refEntityType_t : int { RT_MODEL = 0, RT_SPRITE = 1, RT_PORTALSURFACE = 2, RT_MAX_REF_ENTITY_TYPE };

// renderfx bits the renderer reads.
enum : int {
    RF_MINLIGHT = 0x1,
    RF_THIRD_PERSON = 0x2,   // only in portal and mirror views
    RF_FIRST_PERSON = 0x4,   // never in portal and mirror views
    RF_DEPTHHACK = 0x8,
    RF_NOSHADOW = 0x10,
    RF_LIGHTING_ORIGIN = 0x20,
    RF_WRAP_FRAMES = 0x80,
    RF_FORCENOLOD = 0x400,
    RF_SWAPCULL = 0x800,
};

// rdflags bits.
enum : int {
    RDF_NOWORLDMODEL = 0x1,
    RDF_HYPERSPACE = 0x4,
    RDF_SKYBOXPORTAL = 0x8,
    RDF_NOCUBEMAP = 0x80,
    RDF_NOBLOOM = 0x100,
};

enum refSkeletonType_t : int { SK_INVALID = 0, SK_RELATIVE = 1, SK_ABSOLUTE = 2 };

struct refBone_t {
    int16_t parentIndex;   // -1 for a root
    alignas(16) Transform t;
};
static_assert(sizeof(refBone_t) == 48);

struct alignas(16) refSkeleton_t {
    int type;
    uint16_t numBones;
    Vec3f bounds[2];
    float scale;
    alignas(16) refBone_t bones[MAX_BONES];
};
static_assert(sizeof(refSkeleton_t) == 12336);

struct alignas(16) refEntity_t {
    int reType;
    int renderfx;
    qhandle_t hModel;
    Vec3f lightingOrigin;
    Vec3f axis[3];   // forward, left, up
    bool nonNormalizedAxes;
    Vec3f origin;
    int frame;
    Vec3f oldorigin;
    int oldframe;
    float backlerp;
    int skinNum;
    qhandle_t customSkin;
    qhandle_t customShader;
    uint8_t shaderRGBA[4];
    float shaderTexCoord[2];
    float shaderTime;
    float radius;
    float rotation;
    int altShaderIndex;
    refSkeleton_t skeleton;
};
static_assert(sizeof(refEntity_t) == 12480);
static_assert(offsetof(refEntity_t, skeleton) == 144);

struct polyVert_t {
    float xyz[3];
    float st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(polyVert_t) == 24);

struct refdef_t {
    int x, y, width, height;   // window pixels, y downwards from the top
    float fov_x, fov_y;        // degrees
    Vec3f vieworg;
    Vec3f viewaxis[3];
    Vec3f blurVec;
    int time;                  // milliseconds
    int rdflags;
    uint8_t areamask[32];      // a set bit hides the area
    float gradingWeights[4];
};
static_assert(sizeof(refdef_t) == 140);
