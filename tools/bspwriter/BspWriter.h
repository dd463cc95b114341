// Writes BSP map files (versions 46 and 47) from a small scene of rooms, portals, curves and meshes.
// It lays out what the file format holds; it does no lighting, vis or CSG work of a map compiler.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bspfile.h"

namespace BspWriter {

struct Vec3 {
    float x = 0, y = 0, z = 0;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
};

// The records of every lump the writer fills, as they go into the file.
struct BspData {
    std::string entities;
    std::vector<dshader_t> shaders;
    std::vector<dplane_t> planes;
    std::vector<dnode_t> nodes;
    std::vector<dleaf_t> leafs;
    std::vector<int32_t> leafSurfaces;
    std::vector<int32_t> leafBrushes;
    std::vector<dmodel_t> models;
    std::vector<dbrush_t> brushes;
    std::vector<dbrushside_t> brushSides;
    std::vector<drawVert_t> drawVerts;
    std::vector<int32_t> drawIndexes;
    std::vector<dfog_t> fogs;
    std::vector<dsurface_t> surfaces;
    std::vector<uint8_t> lightmaps;  // 128 x 128 RGB per lightmap
    std::vector<uint8_t> lightGrid;  // 8 bytes per grid point
    std::vector<uint8_t> visibility; // the whole lump, header included; empty for none
};

// Lumps in index order, each at a 4-byte boundary after the 144-byte header.
std::string Serialize(const BspData& data, int version = BSP_VERSION_BRUME3);

// An empty axial box surrounded by wall brushes; rooms may touch but not overlap.
struct Room {
    Vec3 mins, maxs;
    int cluster = 0;
    int area = 0;
};

// An opening between two touching rooms, closed by an area-portal brush.
struct AreaPortal {
    int roomA = 0;
    int roomB = 0;
};

// An odd-by-odd grid of control points, row after row.
struct Patch {
    int width = 3;
    int height = 3;
    std::vector<Vec3> points;
};

struct TriangleSoup {
    std::vector<Vec3> vertices;
    std::vector<int> indexes;
};

enum class VisMode { NONE, ALL, EXPLICIT };

// A point light; its colour is in 0..1 and falls off linearly to zero at the radius.
struct Light {
    Vec3 origin;
    float radius = 256;
    Vec3 color{1, 1, 1};
};

// An axial fog volume.
struct FogVolume {
    Vec3 mins, maxs;
};

struct Scene {
    std::vector<Room> rooms;
    std::vector<AreaPortal> portals;
    std::vector<Patch> patches;
    std::vector<TriangleSoup> soups;
    VisMode vis = VisMode::ALL;
    std::vector<std::vector<int>> visibleClusters; // EXPLICIT: the clusters each cluster sees
    std::string entities;                          // empty: a bare worldspawn
    float wallThickness = 16;
    bool faces = false;              // inner faces of the rooms, textured and lightmapped
    std::vector<int> skyRooms;       // rooms whose ceiling is sky
    std::vector<Light> lights;       // lightmaps and light grid are computed from these
    std::vector<FogVolume> fogs;
};

// The light a lit point receives: ambient plus each light by distance and angle (normal may be zero
// for an omnidirectional sample); also the summed direction towards the lights.
Vec3 LightAt(const Scene& scene, Vec3 point, Vec3 normal, Vec3* direction = nullptr);

// An uncompressed 24-bit TGA file of that size, texel (x, y) in RGB; rows bottom up as the format's default says.
std::string EncodeTga(int width, int height, const std::function<std::array<uint8_t, 3>(int x, int y)>& texel);

// Writes the map's shader script and the textures it names below dir (scripts/, textures/).
void WriteAssets(const std::string& dir);

struct SceneError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds the records: wall brushes, a node tree whose empty leafs are the rooms, surfaces, visibility.
// Throws SceneError for a scene it cannot lay out (overlapping or inseparable rooms, bad portals).
BspData Build(const Scene& scene);

// Reads the text form of a scene (see main.cpp); throws SceneError with the line number.
Scene ParseScene(const std::string& text);

} // namespace BspWriter
