// Shared by the renderer's world, model and front-end files: the loaded BSP world, its surface records,
// the lighting state the world load settles, and the queries other code asks of the world.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/BspReader.h"
#include "framework/Errors.h"
#include "framework/Math.h"
#include "renderer/assets/Assets.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/tr_surface_types.h"
#include "renderer/assets/shade/tr_shader.h"

constexpr int MAX_VIS_SLOTS = 5;
constexpr int MAX_PATCH_SIZE = 64;  // control points per side in a file patch
constexpr int MAX_GRID_SIZE = 65;   // points per side of a subdivided grid
constexpr int MAX_MAP_AREAS = 256;  // the area mask of a view is 32 bytes
// The sort key keeps 9 bits for the lightmap number; one value stays free for "none".
constexpr int MAX_LIGHTMAPS = 511;
constexpr int MAX_INTERNAL_LIGHTMAPS = 256;
constexpr int MAX_3D_TEXTURE_SIZE = 2048;

struct worldVertex_t {
    Vec3f xyz;
    float st[2];
    float lightmap[2];
    Vec3f normal;
    int16_t qtangent[4];
    uint8_t color[4];
};

struct srfTriangle_t {
    int indexes[3];
};

// Faces, grids, triangle soups and merged meshes start with this header.
struct srfGeneric_t {
    surfaceType_t surfaceType;
    Vec3f mins, maxs;
    Vec3f origin;
    float radius;
};

struct faceSurface_t : srfGeneric_t {
    Plane plane;
    int numTriangles;
    srfTriangle_t* triangles;
    int numVerts;
    worldVertex_t* verts;
    int firstIndex;  // in the static world index buffer
    VBO* vbo;
    IBO* ibo;
};

struct triSurface_t : srfGeneric_t {
    int numTriangles;
    srfTriangle_t* triangles;
    int numVerts;
    worldVertex_t* verts;
    int firstIndex;
    VBO* vbo;
    IBO* ibo;
};

struct gridSurface_t : srfGeneric_t {
    Vec3f lodOrigin;
    float lodRadius;
    bool lodStitched;
    int width, height;
    int numTriangles;
    srfTriangle_t* triangles;
    int numVerts;
    worldVertex_t* verts;  // row-major, width x height
    int firstIndex;
    VBO* vbo;
    IBO* ibo;
};

struct worldSurface_t {
    int viewCount;  // -1 after loading; the world buffer build uses it as the group id
    int scratch1, scratch2;
    shader_t* shader;
    int16_t lightmapNum;  // -1: none
    int16_t fogIndex;     // 0: no fog
    surfaceType_t* data;
};

// Decision nodes and leaves share the record; contents is -1 for a node.
struct worldNode_t {
    int contents;
    int visCounts[MAX_VIS_SLOTS];
    Vec3f mins, maxs;
    worldNode_t* parent;
    // decision node
    Plane* plane;
    worldNode_t* children[2];
    // leaf
    int cluster;
    int area;
    int firstMarkSurface;
    int numMarkSurfaces;
};

struct worldSubmodel_t {
    Vec3f mins, maxs;
    int numSurfaces;
    worldSurface_t* firstSurface;
};

struct worldFog_t {
    int originalBrushNumber;
    Vec3f mins, maxs;
    float color[4];
    float tcScale;
    struct {
        float color[3];
        float depthForOpaque;
    } fogParms;
    bool hasSurface;
    float surface[4];
};

constexpr int MAX_SKY_NODES = 32;

struct world_t {
    char name[64];
    char baseName[64];
    int dataSize;

    int numShaders;
    dshader_t* shaders;

    int numSubmodels;
    worldSubmodel_t* submodels;

    int numPlanes;
    Plane* planes;

    int numNodes;          // nodes and leaves
    int numDecisionNodes;  // nodes only; leaves follow them
    worldNode_t* nodes;

    VBO* vbo;
    IBO* ibo;

    int numSurfaces;
    worldSurface_t* surfaces;

    int numMarkSurfaces;
    worldSurface_t** markSurfaces;
    worldSurface_t** viewSurfaces;

    int numMergedSurfaces;
    worldSurface_t* mergedSurfaces;

    int numFogs;
    worldFog_t* fogs;
    int globalFog;  // 1-based fog number, -1 for none
    float globalFogParms[4];

    Vec3f lightGridOrigin;
    Vec3f lightGridSize;
    Vec3f lightGridInverseSize;
    Vec3f lightGridGLOrigin;
    Vec3f lightGridGLScale;
    int lightGridBounds[3];
    uint8_t* lightGridData1;  // RGBA per point: mean colour, ambient share
    uint8_t* lightGridData2;  // RGBA per point: direction
    int numLightGridPoints;

    int numClusters;
    int clusterBytes;
    const uint8_t* vis;
    uint8_t* vis2;
    uint8_t* novis;

    int numSkyNodes;
    worldNode_t* skyNodes[MAX_SKY_NODES];

    char* entityString;
    const char* entityParsePoint;
};

// What the passes read of the loaded world: light modes, lightmap lists, light grid and fogs. The
// field names follow the world's render state, which fills them once a world is loaded; without a
// world they are empty and everything is drawn full bright.
struct fog_t {
    int originalBrushNumber;   // -1: the global fog
    Bounds bounds;
    float color[4];
    float tcScale;
    bool hasSurface;
    Plane surface;
};
struct renderState_t {
    int worldLight, worldDeluxe, modelLight, modelDeluxe;
    std::vector<Image*> lightmaps, deluxemaps;
    Image* lightGrid1Image;
    Image* lightGrid2Image;
    std::vector<fog_t> fogs;   // entry 0 is the empty fog

    // What else the world load settles (the world code).
    bool worldMapLoaded;
    bool worldLoaded;
    bool worldLightMapping;
    bool worldDeluxeMapping;
    bool worldHDR_RGBE;
    world_t* world;   // null until a load completes
    const uint8_t* externalVisData;
    Vec3f sunDirection;
    Vec3f ambientLight;
    float mapLightFactor, mapInverseLightFactor;
    vboMeshSurface_t* skyboxSurface;   // the sky-box cube, when a sky shader exists
};
extern renderState_t renderState;

// The one world record; renderState.world points to it once a load completes.
extern world_t s_worldData;

// ---- Loading (tr_bsp.cpp) ----

// The map file with its header checked: every lump lies inside the file.
using mapLump_t = BSP::LumpView;
struct bspFile_t {
    const char* name = "";
    mapLump_t lumps[HEADER_LUMPS];

    // The number of records of T in the lump; drops when the length is not a whole multiple.
    template <typename T> int Count(int lump) const {
        std::optional<size_t> count = lumps[lump].Count<T>();
        if (!count) Sys::Drop("LoadMap: funny lump size in %s", name);
        return static_cast<int>(*count);
    }
    // Record i of the lump; the caller has checked i against Count.
    template <typename T> T Get(int lump, size_t i) const { return lumps[lump].Get<T>(i); }
};
// Checks the header of a whole file image; drops for a short file, a wrong version or a lump outside it.
bspFile_t R_CheckMapHeader(const char* name, const std::string& bytes);

// What the world load makes its buffers and program request with: GL for the renderer, a RecordingUpload
// for callers without GL (its images go through imageUpload).
extern Upload* worldUpload;
// Loads the map at that path; every failure is a drop. Callable once per renderer start.
void RE_LoadWorldMap(const char* name);
// Rows to use instead of the map's own visibility (same layout after its header); not copied.
void RE_SetWorldVisData(const unsigned char* vis);
// The next token of the entity text; false (and a rewind) at its end.
bool RE_GetEntityToken(char* buffer, int size);
// The leaf holding the point; drops without a world.
worldNode_t* R_PointInLeaf(Vec3f point);
// Whether point 2's cluster is in point 1's potentially visible (or visible-from-visible) set.
bool R_inPVS(const float p1[3], const float p2[3]);
bool R_inPVVS(const float p1[3], const float p2[3]);
// Forgets the world and its lighting (renderer start and shutdown); world memory is the hunk's.
void R_ClearWorld();
// The shader of a world shader index; drops for an index outside the shader lump.
shader_t* ShaderForShaderNum(int shaderNum);
// The plane's axial type (0, 1, 2; 4 for a zero normal; else 3) and sign bits from its normal.
void R_SetPlaneType(Plane& plane);

// ---- Surfaces (tr_surface_load.cpp, tr_curve.cpp) ----

// Builds one world surface per file surface and logs the per-kind counts.
void R_LoadSurfaces(const bspFile_t& file);
// The surface's origin and radius from its bounds (and a face's plane).
void R_SurfaceSetupBounds(srfGeneric_t* surface);

// Patches: subdivision of the control points that ParseMesh copied into the static grid.
gridSurface_t* R_SubdividePatchToGrid(int width, int height, const worldVertex_t* points, bool onHeap);
gridSurface_t* R_GridInsertColumn(gridSurface_t* grid, int column, int row, Vec3f point, bool onHeap);
gridSurface_t* R_GridInsertRow(gridSurface_t* grid, int row, int column, Vec3f point, bool onHeap);
void R_FreeSurfaceGridMesh(gridSurface_t* grid);
// Closes the cracks between grids of one LOD group; returns the number stitched.
int R_StitchAllPatches();
// Moves every heap grid into the hunk.
void R_MovePatchSurfacesToHunk();
// Releases heap grids a failed load left behind.
void R_ClearPatchHeap();
// Builds the grid of a patch surface record (or the skip surface for one it cannot build).
void ParseMesh(const bspFile_t& file, int index, const dsurface_t& in, worldSurface_t& out);

// ---- Lighting (tr_light_load.cpp, tr_light_grid.cpp, tr_rgbe.cpp) ----

// The legacy over-bright shift of one RGB triple in place.
void R_ShiftLightmapColor(uint8_t rgb[3]);
void R_LoadLightmaps(const bspFile_t& file);
// Sorted lightmap file names below the folder (only the first non-empty extension group).
std::vector<std::string> R_ListLightmapFiles(const std::string& folder);
bool R_CompareLightmapNames(const std::string& a, const std::string& b);
// Reads the map's grid (or makes the default one, images included); the map grid's images follow
// from R_CreateLightGridImages once the file is released.
void R_LoadLightGrid(const bspFile_t& file);
void R_CreateLightGridImages();
void R_CreateDefaultLightGrid();
// Sets the light factors and the world and model light modes after a load.
void R_SetLightModes();

// An RGBE ".hdr" file decoded to RGBA bytes; drops with the file's name for a broken one.
struct rgbeImage_t {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
rgbeImage_t R_DecodeRGBE(const char* name, const std::string& data);

// Empties the five cached cluster marks of the world walk (a new world).
void R_ResetVisCache();
// True while a world is loaded.
bool R_WorldLoaded();

// ---- Static buffers (tr_world_vbo.cpp) ----

void R_CreateWorldVBO();
int R_CompareWorldSurfaces(const worldSurface_t* a, const worldSurface_t* b);
// The sky-box cube mesh.
void R_CreateSkyboxSurface();
