// On-disk layout of BSP map files (versions 46 and 47): little-endian, 4-byte fields, no padding.
// Read by the collision map and the renderer's world loader alike.
#pragma once

#include <cstdint>

constexpr int BSP_VERSION_BRUME3 = 46;
constexpr int BSP_VERSION_TARNWICK = 47;

enum bspLump_t {
    LUMP_ENTITIES = 0,
    LUMP_SHADERS = 1,
    LUMP_PLANES = 2,
    LUMP_NODES = 3,
    LUMP_LEAFS = 4,
    LUMP_LEAFSURFACES = 5,
    LUMP_LEAFBRUSHES = 6,
    LUMP_MODELS = 7,
    LUMP_BRUSHES = 8,
    LUMP_BRUSHSIDES = 9,
    LUMP_DRAWVERTS = 10,
    LUMP_DRAWINDEXES = 11,
    LUMP_FOGS = 12,
    LUMP_SURFACES = 13,
    LUMP_LIGHTMAPS = 14,
    LUMP_LIGHTGRID = 15,
    LUMP_VISIBILITY = 16,
    HEADER_LUMPS = 17,
};

struct lump_t {
    int32_t fileofs;
    int32_t filelen;
};

struct dheader_t {
    int32_t ident;
    int32_t version;
    lump_t lumps[HEADER_LUMPS];
};

struct dshader_t {
    char shader[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};

struct dplane_t {
    float normal[3];
    float dist;
};

// A negative child c is leaf -1 - c.
struct dnode_t {
    int32_t planeNum;
    int32_t children[2];
    int32_t mins[3];
    int32_t maxs[3];
};

struct dleaf_t {
    int32_t cluster;
    int32_t area;
    int32_t mins[3];
    int32_t maxs[3];
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
};

struct dmodel_t {
    float mins[3];
    float maxs[3];
    int32_t firstSurface;
    int32_t numSurfaces;
    int32_t firstBrush;
    int32_t numBrushes;
};

// The first six sides of a brush are its axial planes: -X, +X, -Y, +Y, -Z, +Z.
struct dbrush_t {
    int32_t firstSide;
    int32_t numSides;
    int32_t shaderNum;
};

struct dbrushside_t {
    int32_t planeNum;
    int32_t shaderNum;
};

struct drawVert_t {
    float xyz[3];
    float st[2];
    float lightmap[2];
    float normal[3];
    uint8_t color[4];
};

enum mapSurfaceType_t { MST_BAD = 0, MST_PLANAR = 1, MST_PATCH = 2, MST_TRIANGLE_SOUP = 3, MST_FLARE = 4, MST_FOLIAGE = 5 };

struct dsurface_t {
    int32_t shaderNum;
    int32_t fogNum;
    int32_t surfaceType;
    int32_t firstVert;
    int32_t numVerts;
    int32_t firstIndex;
    int32_t numIndexes;
    int32_t lightmapNum;
    int32_t lightmapX, lightmapY;
    int32_t lightmapWidth, lightmapHeight;
    float lightmapOrigin[3];
    float lightmapVecs[3][3];
    int32_t patchWidth;
    int32_t patchHeight;
};

// A brush number of -1 is the global fog; a visible side of -1 means none.
struct dfog_t {
    char shader[64];
    int32_t brushNum;
    int32_t visibleSide;
};

// Internal lightmaps are 128 x 128 RGB.
constexpr int LIGHTMAP_SIZE = 128;
constexpr int LIGHTMAP_BYTES = LIGHTMAP_SIZE * LIGHTMAP_SIZE * 3;

// One light-grid point: ambient RGB, directed RGB, two direction angles.
constexpr int LIGHTGRID_POINT_BYTES = 8;

// The visibility lump starts with two 32-bit values, then one row of bytesPerCluster bytes per cluster.
constexpr int VIS_HEADER_SIZE = 8;

static_assert(sizeof(dheader_t) == 144);
static_assert(sizeof(dshader_t) == 72);
static_assert(sizeof(dplane_t) == 16);
static_assert(sizeof(dnode_t) == 36);
static_assert(sizeof(dleaf_t) == 48);
static_assert(sizeof(dmodel_t) == 40);
static_assert(sizeof(dbrush_t) == 12);
static_assert(sizeof(dbrushside_t) == 8);
static_assert(sizeof(drawVert_t) == 44);
static_assert(sizeof(dsurface_t) == 104);
static_assert(sizeof(dfog_t) == 72);

// Content flags the collision code itself gives meaning to.
constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_AREAPORTAL = 0x8000;
constexpr int CONTENTS_BODY = 0x2000000;
