// Shared by the collision folder's own files: the collision map record and the patch and soup builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "collision/CollisionMap.h"
#include "common/Sprintf.h"
#include "common/bspfile.h"
#include "framework/Log.h"
#include "framework/Math.h"

extern Log::Logger cmLog;

// A malformed map, raised deep inside the loader and turned into a drop or a refusal at its entry point.
struct cmRefusal_t {
    std::string message;
};
[[noreturn]] inline void CM_Refuse(std::string_view message) { throw cmRefusal_t{std::string(message)}; }
template <typename Arg, typename... Args> [[noreturn]] void CM_Refuse(const char* format, const Arg& arg, const Args&... args) {
    CM_Refuse(std::string_view(Str::Sprintf(format, arg, args...)));
}

struct cplane_t {
    Vec3f normal;
    float dist;
    uint8_t type;      // 0-2 axial, 3 other, 4 zero normal
    uint8_t signbits;  // bit i: normal component i is negative
};

struct cNode_t {
    cplane_t* plane;
    int children[2];   // negative: leaf -1 - child
};

struct cLeaf_t {
    int cluster;
    int area;
    const int* leafBrushes;
    int numLeafBrushes;
    const int* leafSurfaces;
    int numLeafSurfaces;
};

struct cmodel_t {
    Vec3f mins, maxs;
    cLeaf_t leaf;      // the submodel's own brush and surface lists
};

struct cbrushside_t {
    cplane_t* plane;
    int surfaceFlags;
};

struct cbrush_t {
    int contents;
    Vec3f bounds[2];
    int numsides;
    cbrushside_t* sides;
};

struct cArea_t {
    int floodnum;
    int floodvalid;
};

constexpr int MAX_FACET_BEVELS = 4 + 6 + 16;

struct cFacet_t {
    int surfacePlane;
    int numBorders;
    int borderPlanes[MAX_FACET_BEVELS];
    bool borderInward[MAX_FACET_BEVELS];
};

struct cPlane_t {
    float plane[4];    // normal and distance
    int signbits;
    cPlane_t* hashChain;
};

struct cSurfaceCollide_t {
    Vec3f bounds[2];
    int numPlanes;
    cPlane_t* planes;
    int numFacets;
    cFacet_t* facets;
};

struct cSurface_t {
    int type;          // MST_PATCH or MST_TRIANGLE_SOUP
    int surfaceFlags;
    int contents;
    cSurfaceCollide_t* sc;
};

struct clipMap_t {
    std::string name;   // as given to the load, "" for the empty map
    int numShaders;
    dshader_t* shaders;
    int numBrushSides;
    cbrushside_t* brushsides;
    int numPlanes;
    cplane_t* planes;
    int numNodes;
    cNode_t* nodes;
    int numLeafs;
    cLeaf_t* leafs;
    int numLeafBrushes;
    int* leafbrushes;
    int numLeafSurfaces;
    int* leafsurfaces;
    int numSubModels;
    cmodel_t* cmodels;
    int numBrushes;
    cbrush_t* brushes;
    int numClusters;
    int clusterBytes;
    uint8_t* visibility;
    bool vised;
    int numEntityChars;
    char* entityString;
    int numAreas;
    cArea_t* areas;
    int* areaPortals;  // numAreas x numAreas open-portal counts
    int numSurfaces;
    cSurface_t** surfaces;  // none for surfaces without collision geometry
    int floodvalid;
    bool perPolyCollision;
};

extern clipMap_t cm;
extern int c_pointcontents;

// Zeroed memory that lives until CM_ClearMap; failure is fatal.
void* CM_Alloc(size_t size);
template <typename T> T* CM_AllocArray(size_t count) { return static_cast<T*>(CM_Alloc(sizeof(T) * count)); }
void CM_FreeAllocations();

void CM_FloodAreaConnections();

// Patch and triangle-soup collision geometry.
constexpr int MAX_GRID_SIZE = 129;
constexpr int MAX_PATCH_VERTS = 4096;
constexpr int SHADER_MAX_VERTEXES = 10000;
constexpr int SHADER_MAX_INDEXES = 60000;
constexpr int MAX_PATCH_PLANES = 20000;
constexpr int MAX_FACETS = 20000;

// Patch cells made since start-up (statistics).
extern int c_totalPatchCells;

cSurfaceCollide_t* CM_GeneratePatchFacets(int width, int height, std::span<const Vec3f> points);
cSurfaceCollide_t* CM_GenerateTriangleSoupCollide(std::span<const Vec3f> vertices, std::span<const int> indexes);

// Planes and facets of the surface being built (the working tables of cm_facet.cpp).
enum planeSide_t { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

void CM_ClearPlaneHash();
int CM_FindPlane(const float plane[4]);
int CM_FindPlaneForTriangle(Vec3f a, Vec3f b, Vec3f c);
int CM_FindEdgePlane(int planeNum, Vec3f p1, Vec3f p2);
int CM_FindExistingPlane(const float plane[4], bool& flipped);
bool CM_PlaneEqual(int planeNum, const float plane[4], bool& flipped);
planeSide_t CM_PointOnPlaneSide(Vec3f point, int planeNum);
const cPlane_t& CM_WorkingPlane(int planeNum);

void CM_SetBorderInward(cFacet_t& facet, std::span<const Vec3f> points);
bool CM_ValidateFacet(const cFacet_t& facet);
void CM_AddFacetBevels(cFacet_t& facet);
// Stores a finished facet; 20000 of them already is a drop.
void CM_StoreFacet(const cFacet_t& facet);
// Copies the working planes and facets into a new collision record with the given bounds, widened by 1.
cSurfaceCollide_t* CM_FinishSurfaceCollide(Vec3f mins, Vec3f maxs);

// Windings used by the facet checks.
struct winding_t {
    int numpoints;
    Vec3f* p;
};

struct windingStats_t {
    int live, total, points, peak;
};
extern windingStats_t windingStats;

void FreeWinding(winding_t* w);
struct WindingDeleter {
    void operator()(winding_t* w) const { FreeWinding(w); }
};
// Owned windings, so that a drop in the middle of a facet check frees them.
using WindingPtr = std::unique_ptr<winding_t, WindingDeleter>;

WindingPtr AllocWinding(int points);
WindingPtr CopyWinding(const winding_t& w);
WindingPtr BaseWindingForPlane(Vec3f normal, float dist);
// Keeps the part in front of the plane; the winding is replaced, or freed and set to none.
void ClipWinding(WindingPtr& w, Vec3f normal, float dist);
void WindingBounds(const winding_t& w, Vec3f& mins, Vec3f& maxs);
