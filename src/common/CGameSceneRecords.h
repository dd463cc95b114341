// The scene records the cgame fills, the client passes on and the renderer reads: entities with their
// skeleton, polygon vertexes, the view definition, tag orientations and mark fragments. Fixed layouts:
// the cgame messages carry them as raw bytes (the entity head raw, its skeleton in its own encoding).
#pragma once

#include <cstddef>
#include <cstdint>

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

struct transform_t {
    float rot[4];    // quaternion
    float trans[3];
    float scale;
};

struct refBone_t {
    int16_t parentIndex;  // -1 for a root
    uint8_t pad[14];
    transform_t t;
};
static_assert(sizeof(refBone_t) == 48);

enum refSkeletonType_t : int { SK_INVALID = 0, SK_RELATIVE = 1, SK_ABSOLUTE = 2 };

struct alignas(16) refSkeleton_t {
    int type;
    uint16_t numBones;
    uint8_t pad0[2];
    float bounds[2][3];
    float scale;
    uint8_t pad1[12];
    refBone_t bones[MAX_BONES];
};
static_assert(sizeof(refSkeleton_t) == 12336 && offsetof(refSkeleton_t, bones) == 48);

struct refEntity_t {
    int reType;
    int renderfx;
    int hModel;
    float lightingOrigin[3];
    float axis[3][3];  // forward, left, up
    bool nonNormalizedAxes;
    uint8_t pad0[3];
    float origin[3];
    int frame;
    float oldorigin[3];
    int oldframe;
    float backlerp;
    int skinNum;
    int customSkin;
    int customShader;
    uint8_t shaderRGBA[4];
    float shaderTexCoord[2];
    float shaderTime;
    float radius;
    float rotation;
    int altShaderIndex;
    uint8_t pad1[4];
    refSkeleton_t skeleton;
};
constexpr size_t REFENTITY_HEAD_SIZE = 144;
static_assert(offsetof(refEntity_t, skeleton) == REFENTITY_HEAD_SIZE && sizeof(refEntity_t) == 12480);

struct polyVert_t {
    float xyz[3];
    float st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(polyVert_t) == 24);

struct refdef_t {
    int x, y, width, height;  // window pixels, y downwards from the top
    float fov_x, fov_y;       // degrees
    float vieworg[3];
    float viewaxis[3][3];
    float blurVec[3];
    int time;                 // milliseconds
    int rdflags;
    uint8_t areamask[32];     // a set bit hides the area
    float gradingWeights[4];
};
static_assert(sizeof(refdef_t) == 140);

struct orientation_t {
    float origin[3];
    float axis[3][3];
};
static_assert(sizeof(orientation_t) == 48);

struct markFragment_t {
    int firstPoint;
    int numPoints;
};
static_assert(sizeof(markFragment_t) == 8);
