// Scene to BSP records: wall brushes around rooms, an axial node tree, surfaces and the visibility lump.
#include "BspWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include <fmt/printf.h>

namespace BspWriter {
namespace {

// The values are indexes into data.shaders, so their order must match the order in which Run fills
// that list.
enum SceneShader { SHADER_WALL, SHADER_AREAPORTAL, SHADER_CURVE, SHADER_MESH, SHADER_FLOOR, SHADER_SKY, SHADER_FOG, NUM_SHADERS };

constexpr int CONTENTS_FOG = 0x40;
constexpr int SURF_SKY = 0x4;
constexpr int SURF_NOLIGHTMAP = 0x400;
// Every lit face takes one block of a 128 x 128 lightmap page.
constexpr int LIGHTMAP_BLOCK = 32;
// With 128-texel pages and 32-texel blocks this is 4 x 4 = 16 blocks.
constexpr int BLOCKS_PER_PAGE = (LIGHTMAP_SIZE / LIGHTMAP_BLOCK) * (LIGHTMAP_SIZE / LIGHTMAP_BLOCK);
constexpr float TEXTURE_UNITS = 64;  // world units per texture repeat
constexpr float GRID_SIZE[3] = {64, 64, 128};

struct Box {
    Vec3 mins, maxs;
};

// Open-box test: rooms that share a face do not overlap, so 0 to 64 and 64 to 128 may stand side
// by side.
bool Overlaps(const Box& a, const Box& b) {
    for (int i = 0; i < 3; i++) {
        if (a.maxs[i] <= b.mins[i] || b.maxs[i] <= a.mins[i]) return false;
    }
    return true;
}

// Closed-box test: touching counts, for listing brushes and surfaces in the leafs they meet.
bool Touches(const Box& a, const Box& b) {
    for (int i = 0; i < 3; i++) {
        if (a.maxs[i] < b.mins[i] || b.maxs[i] < a.mins[i]) return false;
    }
    return true;
}

dshader_t MakeShader(const char* name, int contents) {
    dshader_t shader{};
    // The record starts zeroed and the last byte is left out of the copy, so a name that is too
    // long is cut but still ends in a zero.
    std::strncpy(shader.shader, name, sizeof(shader.shader) - 1);
    shader.contentFlags = contents;
    return shader;
}

// Turns one Scene into one BspData. The Add methods append records to data and note a box for each
// brush and surface; the tree is then built over the rooms, and its leafs pick their contents by
// those boxes. It serves for a single Run, which moves the data out, and the scene must outlive it
// because only a reference is held.
class Builder {
public:
    explicit Builder(const Scene& scene_) : scene(scene_) {}

    // The order matters. Brushes and surfaces must all exist before the tree, since AddLeaf lists
    // what it finds at that moment. The visibility lump comes after the tree because it counts the
    // clusters of the finished leafs.
    BspData Run() {
        CheckRooms();
        data.shaders = {MakeShader("textures/vessar/wall", CONTENTS_SOLID), MakeShader("textures/common/areaportal", CONTENTS_AREAPORTAL),
                        MakeShader("textures/vessar/curve", CONTENTS_SOLID), MakeShader("textures/vessar/mesh", CONTENTS_SOLID)};
        // Floor, sky and fog are added together even if just one is needed, so that each keeps the
        // index SceneShader gives it.
        if (scene.faces || !scene.fogs.empty()) {
            dshader_t sky = MakeShader("textures/vessar/sky", 0);
            sky.surfaceFlags = SURF_SKY | SURF_NOLIGHTMAP;
            data.shaders.push_back(MakeShader("textures/vessar/floor", CONTENTS_SOLID));
            data.shaders.push_back(sky);
            data.shaders.push_back(MakeShader("textures/vessar/fog", CONTENTS_FOG));
        }
        AddWalls();
        AddPortals();
        AddFogs();
        AddPatches();
        AddSoups();
        AddFaces();
        Box world = WorldBounds();
        std::vector<int> all(scene.rooms.size());
        for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<int>(i);
        if (scene.rooms.empty()) {
            // One node whose both sides are the single solid leaf.
            AddPlane(0, 1, 0);
            dnode_t node{};
            // Children below zero stand for leafs: leaf n is stored as -1 - n, so leaf 0 is -1 and
            // cannot be mistaken for node 0. The plane number stays 0, and as both sides lead to
            // the same leaf it does not matter which plane that is.
            node.children[0] = node.children[1] = -1 - AddLeaf(world, -1, -1);
            data.nodes.push_back(node);
        } else {
            // The first call takes slot 0 in data.nodes, so the root is node 0.
            BuildNode(world, all);
        }
        AddWorldModel(world);
        AddVisibility();
        if (!scene.lights.empty()) AddLightGrid(world);
        // A scene without entity text still gets a worldspawn entity.
        data.entities = scene.entities.empty() ? std::string("{\n\"classname\" \"worldspawn\"\n}\n") : scene.entities;
        return std::move(data);
    }

private:
    const Scene& scene;
    BspData data;
    // Runs parallel to data.brushes: entry n is the box of brush n. AddBrush fills both, and
    // surfaceBoxes goes with data.surfaces in the same way.
    std::vector<Box> brushBoxes;
    std::vector<Box> surfaceBoxes;
    // Finds a plane by its exact normal and distance, so equal planes share one record. Opposite
    // facings are separate entries.
    std::map<std::tuple<float, float, float, float>, int> planeIndex;
    // Lit faces numbered so far. The number fixes the page and the place of a face's lightmap
    // block.
    size_t faceBlocks = 0;

    void CheckRooms() {
        for (size_t i = 0; i < scene.rooms.size(); i++) {
            const Room& r = scene.rooms[i];
            for (int k = 0; k < 3; k++) {
                // Written as a negated comparison so that a NaN coordinate is refused as well.
                if (!(r.mins[k] < r.maxs[k])) throw SceneError(fmt::sprintf("room %d is empty", static_cast<int>(i)));
            }
            for (size_t j = 0; j < i; j++) {
                if (Overlaps(RoomBox(i), RoomBox(j))) throw SceneError(fmt::sprintf("rooms %d and %d overlap", static_cast<int>(j), static_cast<int>(i)));
            }
        }
    }

    Box RoomBox(size_t i) const { return {scene.rooms[i].mins, scene.rooms[i].maxs}; }

    Box WorldBounds() const {
        // The cube is used only when there are no rooms; the first room replaces it instead of
        // growing it. With walls 16 thick, a single room from 0 to 256 gives -16 to 272.
        Box world{{-64, -64, -64}, {64, 64, 64}};
        bool first = true;
        for (size_t i = 0; i < scene.rooms.size(); i++) {
            for (int k = 0; k < 3; k++) {
                float lo = scene.rooms[i].mins[k] - scene.wallThickness;
                float hi = scene.rooms[i].maxs[k] + scene.wallThickness;
                world.mins[k] = first ? lo : std::min(world.mins[k], lo);
                world.maxs[k] = first ? hi : std::max(world.maxs[k], hi);
            }
            first = false;
        }
        return world;
    }

    // Returns the index of an axial plane, adding it if it is new. sign is 1 or -1 and picks the
    // facing, and dist is measured along that facing.
    int AddPlane(int axis, float sign, float dist) {
        dplane_t plane{};
        plane.normal[axis] = sign;
        plane.dist = dist;
        auto key = std::make_tuple(plane.normal[0], plane.normal[1], plane.normal[2], plane.dist);
        auto it = planeIndex.find(key);
        if (it != planeIndex.end()) return it->second;
        data.planes.push_back(plane);
        int index = static_cast<int>(data.planes.size()) - 1;
        planeIndex.emplace(key, index);
        return index;
    }

    // Sides in the order the loader takes bounds from: -X, +X, -Y, +Y, -Z, +Z.
    void AddBrush(const Box& box, int shader) {
        dbrush_t brush{};
        brush.firstSide = static_cast<int>(data.brushSides.size());
        brush.numSides = 6;
        brush.shaderNum = shader;
        for (int axis = 0; axis < 3; axis++) {
            // The lower side faces down the axis, so its distance changes sign: a box from x = 16
            // to 48 gets normal -1 with distance -16, and normal 1 with distance 48.
            data.brushSides.push_back({AddPlane(axis, -1, -box.mins[axis]), shader});
            data.brushSides.push_back({AddPlane(axis, 1, box.maxs[axis]), shader});
        }
        data.brushes.push_back(brush);
        brushBoxes.push_back(box);
    }

    // True when another room lies against this face of room i over some area.
    bool FaceOpen(size_t i, int axis, int side) const {
        const Room& r = scene.rooms[i];
        float plane = side ? r.maxs[axis] : r.mins[axis];
        for (size_t j = 0; j < scene.rooms.size(); j++) {
            if (j == i) continue;
            const Room& o = scene.rooms[j];
            // Compared exactly, so neighbouring rooms must be given the very same coordinate; a
            // tiny gap counts as a wall between them.
            if ((side ? o.mins[axis] : o.maxs[axis]) != plane) continue;
            bool overlap = true;
            for (int k = 0; k < 3; k++) {
                // Rooms that meet at just an edge or a corner share no area and do not open the
                // face.
                if (k != axis && (o.maxs[k] <= r.mins[k] || r.maxs[k] <= o.mins[k])) overlap = false;
            }
            if (overlap) return true;
        }
        return false;
    }

    // Closes each room face that no neighbour opens with a slab of solid outside it. AddFaces uses
    // the same FaceOpen test, so the drawn faces and the slabs go together.
    void AddWalls() {
        const float t = scene.wallThickness;
        for (size_t i = 0; i < scene.rooms.size(); i++) {
            const Room& r = scene.rooms[i];
            for (int axis = 0; axis < 3; axis++) {
                for (int side = 0; side < 2; side++) {
                    if (FaceOpen(i, axis, side)) continue;
                    Box wall{r.mins, r.maxs};
                    for (int k = 0; k < 3; k++) {
                        // Growing the slab on all axes makes neighbouring slabs overlap at edges
                        // and corners, which leaves no gap there. The inner side is then set back
                        // to the room's face: for a room from 0 to 128 and t = 16, the upper x
                        // slab spans x 128 to 144 and y -16 to 144.
                        wall.mins[k] -= t;
                        wall.maxs[k] += t;
                    }
                    if (side) wall.mins[axis] = r.maxs[axis];
                    else wall.maxs[axis] = r.mins[axis];
                    AddBrush(wall, SHADER_WALL);
                }
            }
        }
    }

    // Puts an area portal brush into the opening between two rooms. The rooms must exist, differ
    // and have a face coordinate in common, or SceneError is thrown.
    void AddPortals() {
        for (const AreaPortal& portal : scene.portals) {
            int n = static_cast<int>(scene.rooms.size());
            if (portal.roomA < 0 || portal.roomA >= n || portal.roomB < 0 || portal.roomB >= n || portal.roomA == portal.roomB) {
                throw SceneError(fmt::sprintf("portal between rooms %d and %d names no pair of rooms", portal.roomA, portal.roomB));
            }
            const Room& a = scene.rooms[portal.roomA];
            const Room& b = scene.rooms[portal.roomB];
            int axis = -1;
            for (int k = 0; k < 3; k++) {
                if (a.maxs[k] == b.mins[k] || b.maxs[k] == a.mins[k]) axis = k;
            }
            if (axis < 0) throw SceneError(fmt::sprintf("portal rooms %d and %d do not touch", portal.roomA, portal.roomB));
            Box shared;
            for (int k = 0; k < 3; k++) {
                // The part the two rooms have in common. It is flat along the touching axis until
                // that side is given its thickness below.
                shared.mins[k] = std::max(a.mins[k], b.mins[k]);
                shared.maxs[k] = std::min(a.maxs[k], b.maxs[k]);
            }
            float face = a.maxs[axis] == b.mins[axis] ? a.maxs[axis] : a.mins[axis];
            // Reaches 4 units into each room: rooms from 0 to 128 and 128 to 256 get a brush from
            // 124 to 132.
            shared.mins[axis] = face - 4;
            shared.maxs[axis] = face + 4;
            AddBrush(shared, SHADER_AREAPORTAL);
        }
    }

    // Starts a vertex as opaque white with its normal up. AddFace puts in the real normal, and
    // LightVertex replaces the colour but leaves alpha at 255.
    static drawVert_t Vertex(Vec3 p) {
        drawVert_t v{};
        v.xyz[0] = p.x;
        v.xyz[1] = p.y;
        v.xyz[2] = p.z;
        v.normal[2] = 1;
        std::fill(std::begin(v.color), std::end(v.color), 255);
        return v;
    }

    Box PointBounds(const std::vector<Vec3>& points) const {
        // Starting from the first point keeps the origin out of the bounds. With no points the box
        // is a single point at the origin.
        Box box{points.empty() ? Vec3{} : points[0], points.empty() ? Vec3{} : points[0]};
        for (const Vec3& p : points) {
            for (int k = 0; k < 3; k++) {
                box.mins[k] = std::min(box.mins[k], p[k]);
                box.maxs[k] = std::max(box.maxs[k], p[k]);
            }
        }
        return box;
    }

    void AddPatches() {
        for (const Patch& patch : scene.patches) {
            // The products are taken as size_t, so large sizes do not overflow an int before the
            // comparison.
            if (patch.points.size() != static_cast<size_t>(patch.width) * static_cast<size_t>(patch.height)) {
                throw SceneError(fmt::sprintf("patch of %dx%d has %d points", patch.width, patch.height, static_cast<int>(patch.points.size())));
            }
            dsurface_t surface{};
            surface.shaderNum = SHADER_CURVE;
            surface.fogNum = -1;
            surface.surfaceType = MST_PATCH;
            surface.firstVert = static_cast<int>(data.drawVerts.size());
            surface.numVerts = static_cast<int>(patch.points.size());
            surface.lightmapNum = -1;
            surface.patchWidth = patch.width;
            surface.patchHeight = patch.height;
            for (size_t k = 0; k < patch.points.size(); k++) {
                drawVert_t v = Vertex(patch.points[k]);
                // Points are stored row by row, so the remainder is the column and the quotient
                // the row. A patch 3 wide gets 0, 0.5 and 1; the max keeps a width or height of 1
                // from dividing by zero.
                v.st[0] = static_cast<float>(k % patch.width) / static_cast<float>(std::max(patch.width - 1, 1));
                v.st[1] = static_cast<float>(k / patch.width) / static_cast<float>(std::max(patch.height - 1, 1));
                LightVertex(v);
                data.drawVerts.push_back(v);
            }
            surface.fogNum = FogFor(PointBounds(patch.points));
            data.surfaces.push_back(surface);
            surfaceBoxes.push_back(PointBounds(patch.points));
        }
    }

    void AddSoups() {
        for (const TriangleSoup& soup : scene.soups) {
            // All indexes are checked before anything of this soup is appended to data.
            for (int index : soup.indexes) {
                if (index < 0 || static_cast<size_t>(index) >= soup.vertices.size()) throw SceneError(fmt::sprintf("soup index %d has no vertex", index));
            }
            dsurface_t surface{};
            surface.shaderNum = SHADER_MESH;
            surface.fogNum = -1;
            surface.surfaceType = MST_TRIANGLE_SOUP;
            surface.firstVert = static_cast<int>(data.drawVerts.size());
            surface.numVerts = static_cast<int>(soup.vertices.size());
            surface.firstIndex = static_cast<int>(data.drawIndexes.size());
            surface.numIndexes = static_cast<int>(soup.indexes.size());
            surface.lightmapNum = -1;
            for (const Vec3& p : soup.vertices) {
                drawVert_t v = Vertex(p);
                // Adding x and y lets the texture run along walls of either direction, and z is
                // negated because texture rows count downwards. One repeat covers 64 units.
                v.st[0] = (p.x + p.y) / TEXTURE_UNITS;
                v.st[1] = -p.z / TEXTURE_UNITS;
                LightVertex(v);
                data.drawVerts.push_back(v);
            }
            surface.fogNum = FogFor(PointBounds(soup.vertices));
            // Copied without an offset: the indexes count from the surface's firstVert, not from
            // the start of data.drawVerts.
            data.drawIndexes.insert(data.drawIndexes.end(), soup.indexes.begin(), soup.indexes.end());
            data.surfaces.push_back(surface);
            surfaceBoxes.push_back(PointBounds(soup.vertices));
        }
    }

    // Vertex colours from the scene's lights, when it has any.
    void LightVertex(drawVert_t& v) const {
        // Without lights the vertex keeps the white from Vertex.
        if (scene.lights.empty()) return;
        Vec3 light = LightAt(scene, {v.xyz[0], v.xyz[1], v.xyz[2]}, {});
        for (int c = 0; c < 3; c++) v.color[c] = static_cast<uint8_t>(std::lround(light[c] * 255));
    }

    // The first fog volume the box reaches into, or -1.
    int FogFor(const Box& box) const {
        // AddFogs appends one record per volume in the same order, so the index found here is also
        // the index into data.fogs. Where volumes overlap, the one listed first wins.
        for (size_t f = 0; f < scene.fogs.size(); f++) {
            Box fog{scene.fogs[f].mins, scene.fogs[f].maxs};
            if (Touches(fog, box)) return static_cast<int>(f);
        }
        return -1;
    }

    void AddFogs() {
        for (const FogVolume& fog : scene.fogs) {
            dfog_t record{};
            std::strncpy(record.shader, "textures/vessar/fog", sizeof(record.shader) - 1);
            // Read before AddBrush runs, so it is the index the brush is about to get.
            record.brushNum = static_cast<int32_t>(data.brushes.size());
            // Depends on the side order in AddBrush: the pairs for x, y and z fill 0 to 5, which
            // makes the upper z side number 5.
            record.visibleSide = 5;  // the top, +Z
            AddBrush({fog.mins, fog.maxs}, SHADER_FOG);
            data.fogs.push_back(record);
        }
    }

    // The inner faces of every room (floors, walls, ceilings or sky), each with its lightmap block.
    void AddFaces() {
        if (!scene.faces) return;
        for (size_t i = 0; i < scene.rooms.size(); i++) {
            const Room& r = scene.rooms[i];
            bool sky = std::find(scene.skyRooms.begin(), scene.skyRooms.end(), static_cast<int>(i)) != scene.skyRooms.end();
            for (int axis = 0; axis < 3; axis++) {
                for (int side = 0; side < 2; side++) {
                    if (FaceOpen(i, axis, side)) continue;
                    // The lower z face is the floor and the upper one is sky for rooms listed in
                    // skyRooms, otherwise wall. The four upright faces are wall.
                    int shader = axis == 2 ? (side ? (sky ? SHADER_SKY : SHADER_WALL) : SHADER_FLOOR) : SHADER_WALL;
                    AddFace(r, axis, side, shader);
                }
            }
        }
    }

    // Adds one rectangle with its vertices, two triangles, fog number and box, and bakes its
    // lightmap block if it is lit. Sky, and scenes without lights, get no block and lightmap
    // number -1.
    void AddFace(const Room& r, int axis, int side, int shader) {
        // The two axes in the plane of the face, taken in cyclic order: for a floor, axis 2, u is
        // x and v is y.
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        Vec3 normal{};
        normal[axis] = side ? -1.0f : 1.0f;  // into the room
        float plane = side ? r.maxs[axis] : r.mins[axis];
        Vec3 corners[4];
        for (int k = 0; k < 4; k++) {
            corners[k][axis] = plane;
            // Corners go round the rectangle: 0 at both minima, 1 at the end of u, 2 diagonally
            // opposite, 3 at the end of v. The triangle order, the box and the baking below rely
            // on this.
            corners[k][u] = (k == 1 || k == 2) ? r.maxs[u] : r.mins[u];
            corners[k][v] = (k >= 2) ? r.maxs[v] : r.mins[v];
        }
        bool lit = shader != SHADER_SKY && !scene.lights.empty();
        int block = lit ? static_cast<int>(faceBlocks++) : -1;
        dsurface_t surface{};
        surface.shaderNum = shader;
        surface.surfaceType = MST_PLANAR;
        surface.firstVert = static_cast<int>(data.drawVerts.size());
        surface.numVerts = 4;
        surface.firstIndex = static_cast<int>(data.drawIndexes.size());
        surface.numIndexes = 6;
        surface.lightmapNum = lit ? block / BLOCKS_PER_PAGE : -1;
        for (int c = 0; c < 3; c++) surface.lightmapVecs[2][c] = normal[c];
        // Block 21, for example, lies on page 1 as number 5 there, so its corner is at (32, 32).
        // BakeBlock works out the same place from the block number, so the two must be changed
        // together.
        int bx = lit ? (block % BLOCKS_PER_PAGE) % (LIGHTMAP_SIZE / LIGHTMAP_BLOCK) * LIGHTMAP_BLOCK : 0;
        int by = lit ? (block % BLOCKS_PER_PAGE) / (LIGHTMAP_SIZE / LIGHTMAP_BLOCK) * LIGHTMAP_BLOCK : 0;
        for (int k = 0; k < 4; k++) {
            drawVert_t vert = Vertex(corners[k]);
            for (int c = 0; c < 3; c++) vert.normal[c] = normal[c];
            vert.st[0] = corners[k][u] / TEXTURE_UNITS;
            vert.st[1] = -corners[k][v] / TEXTURE_UNITS;
            float fu = (k == 1 || k == 2) ? 1.0f : 0.0f, fv = k >= 2 ? 1.0f : 0.0f;
            // Aims at texel centres, from 0.5 to 31.5 within the block. Bilinear filtering at the
            // edge of the face therefore does not draw in the neighbouring block.
            vert.lightmap[0] = (static_cast<float>(bx) + 0.5f + fu * (LIGHTMAP_BLOCK - 1)) / LIGHTMAP_SIZE;
            vert.lightmap[1] = (static_cast<float>(by) + 0.5f + fv * (LIGHTMAP_BLOCK - 1)) / LIGHTMAP_SIZE;
            LightVertex(vert);
            data.drawVerts.push_back(vert);
        }
        // Front faces wind so that (p2 - p0) x (p1 - p0) is the normal.
        Vec3 e1{corners[1].x - corners[0].x, corners[1].y - corners[0].y, corners[1].z - corners[0].z};
        Vec3 e2{corners[2].x - corners[0].x, corners[2].y - corners[0].y, corners[2].z - corners[0].z};
        Vec3 cross{e2.y * e1.z - e2.z * e1.y, e2.z * e1.x - e2.x * e1.z, e2.x * e1.y - e2.y * e1.x};
        bool keep = cross.x * normal.x + cross.y * normal.y + cross.z * normal.z > 0;
        // Row 0 turns both triangles round, row 1 keeps the corner order. For a floor the cross
        // product points down, against the normal, so row 0 is used; for a ceiling it is row 1.
        const int order[2][6] = {{0, 2, 1, 0, 3, 2}, {0, 1, 2, 0, 2, 3}};
        data.drawIndexes.insert(data.drawIndexes.end(), order[keep], order[keep] + 6);
        // Corners 0 and 2 hold the minima and maxima, so they form a valid box that is flat along
        // the axis.
        Box box{corners[0], corners[2]};
        // A face on a fog volume's side belongs to the room it looks into, not to its neighbour's.
        Box inside = box;
        // One unit is enough to break contact with a volume that ends on this plane, because
        // Touches counts a shared side as a hit. A floor at z = 0 is tested at z = 1.
        inside.mins[axis] += normal[axis];
        inside.maxs[axis] += normal[axis];
        surface.fogNum = FogFor(inside);
        data.surfaces.push_back(surface);
        surfaceBoxes.push_back(box);
        if (lit) BakeBlock(block, corners[0], corners[1], corners[3], normal);
    }

    // Lights one face's block of texels: origin is the face corner at (0, 0), uEnd and vEnd the corners
    // at the end of each edge.
    void BakeBlock(int block, Vec3 origin, Vec3 uEnd, Vec3 vEnd, Vec3 normal) {
        size_t page = static_cast<size_t>(block / BLOCKS_PER_PAGE);
        // The lump grows by whole pages filled with zero, so blocks that no face takes stay black
        // and its size remains a multiple of LIGHTMAP_BYTES.
        if (data.lightmaps.size() < (page + 1) * LIGHTMAP_BYTES) data.lightmaps.resize((page + 1) * LIGHTMAP_BYTES, 0);
        int inPage = block % BLOCKS_PER_PAGE;
        int bx = inPage % (LIGHTMAP_SIZE / LIGHTMAP_BLOCK) * LIGHTMAP_BLOCK, by = inPage / (LIGHTMAP_SIZE / LIGHTMAP_BLOCK) * LIGHTMAP_BLOCK;
        for (int y = 0; y < LIGHTMAP_BLOCK; y++) {
            for (int x = 0; x < LIGHTMAP_BLOCK; x++) {
                // Dividing by 31 puts the first and last texel right on the edges of the face, in
                // step with the texture coordinates AddFace gives its corners.
                float fu = static_cast<float>(x) / float(LIGHTMAP_BLOCK - 1), fv = static_cast<float>(y) / float(LIGHTMAP_BLOCK - 1);
                Vec3 p;
                for (int c = 0; c < 3; c++) p[c] = origin[c] + fu * (uEnd[c] - origin[c]) + fv * (vEnd[c] - origin[c]);
                // A little off the face, so lights standing on it still reach it.
                for (int c = 0; c < 3; c++) p[c] += normal[c];
                Vec3 light = LightAt(scene, p, normal);
                // Three bytes per texel, and a row is a whole page wide, not a block. For a block
                // at (32, 0), texel (1, 2) is number 2 * 128 + 33 = 289 and starts at byte 867 of
                // its page.
                uint8_t* texel = &data.lightmaps[page * LIGHTMAP_BYTES + (static_cast<size_t>(by + y) * LIGHTMAP_SIZE + bx + x) * 3];
                for (int c = 0; c < 3; c++) texel[c] = static_cast<uint8_t>(std::lround(light[c] * 255));
            }
        }
    }

    // Points on a room's face count as inside.
    bool InsideRoom(Vec3 p) const {
        for (const Room& r : scene.rooms) {
            if (p.x >= r.mins.x && p.x <= r.maxs.x && p.y >= r.mins.y && p.y <= r.maxs.y && p.z >= r.mins.z && p.z <= r.maxs.z) return true;
        }
        return false;
    }

    // The grid the renderer expects over the world model's bounds; points in solid stay black.
    void AddLightGrid(const Box& world) {
        int bounds[3];
        float origin[3];
        for (int i = 0; i < 3; i++) {
            // Rounds inwards to multiples of the cell size. With a world from -16 to 272 and cells
            // of 64, the points run from 0 to 256, which makes 5 of them.
            origin[i] = GRID_SIZE[i] * std::ceil(world.mins[i] / GRID_SIZE[i]);
            float maxs = GRID_SIZE[i] * std::floor(world.maxs[i] / GRID_SIZE[i]);
            bounds[i] = static_cast<int>((maxs - origin[i]) / GRID_SIZE[i] + 1);
        }
        // x runs fastest, then y, then z. A reader finds a point by its position alone, so this
        // order is part of the format.
        for (int z = 0; z < bounds[2]; z++) {
            for (int y = 0; y < bounds[1]; y++) {
                for (int x = 0; x < bounds[0]; x++) {
                    Vec3 p{origin[0] + static_cast<float>(x) * GRID_SIZE[0], origin[1] + static_cast<float>(y) * GRID_SIZE[1],
                           origin[2] + static_cast<float>(z) * GRID_SIZE[2]};
                    uint8_t point[LIGHTGRID_POINT_BYTES] = {};
                    if (InsideRoom(p)) {
                        Vec3 direction;
                        Vec3 light = LightAt(scene, p, {}, &direction);
                        float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
                        for (int c = 0; c < 3; c++) {
                            // The light is split evenly between the ambient and the directed
                            // colour. Each gets at most 127, so the two add up to no more than
                            // 254.
                            point[c] = static_cast<uint8_t>(std::lround(std::min(light[c], 1.0f) * 127));
                            point[3 + c] = static_cast<uint8_t>(std::lround(std::min(light[c], 1.0f) * 127));
                        }
                        // With no direction to give, the two angle bytes stay zero, and the
                        // division is avoided.
                        if (length > 0) {
                            // The first angle is measured from straight up, the second around the
                            // vertical axis, with a full turn spread over 255. A direction along
                            // +Y gives a quarter turn for both, 63.75, stored as 64.
                            float lng = std::acos(std::clamp(direction.z / length, -1.0f, 1.0f));
                            float lat = std::atan2(direction.y, direction.x);
                            // atan2 gives -pi to pi; a negative angle is moved up by a turn to fit
                            // an unsigned byte.
                            if (lat < 0) lat += 2 * static_cast<float>(M_PI);
                            point[6] = static_cast<uint8_t>(std::lround(lng / (2 * M_PI) * 255) & 0xff);
                            point[7] = static_cast<uint8_t>(std::lround(lat / (2 * M_PI) * 255) & 0xff);
                        }
                    }
                    // Points in solid are stored too, since leaving one out would shift all that
                    // follow.
                    data.lightGrid.insert(data.lightGrid.end(), point, point + LIGHTGRID_POINT_BYTES);
                }
            }
        }
    }

    // Appends a leaf for the region and returns its plain index; callers turn it into a child
    // number. Brushes and surfaces are listed in each leaf they touch, so one wall can appear in
    // several. The entries go in as one run, which the first and count fields describe.
    int AddLeaf(const Box& region, int cluster, int area) {
        dleaf_t leaf{};
        leaf.cluster = cluster;
        leaf.area = area;
        for (int k = 0; k < 3; k++) {
            leaf.mins[k] = static_cast<int32_t>(region.mins[k]);
            leaf.maxs[k] = static_cast<int32_t>(region.maxs[k]);
        }
        leaf.firstLeafBrush = static_cast<int>(data.leafBrushes.size());
        for (size_t b = 0; b < brushBoxes.size(); b++) {
            if (Touches(brushBoxes[b], region)) data.leafBrushes.push_back(static_cast<int>(b));
        }
        leaf.numLeafBrushes = static_cast<int>(data.leafBrushes.size()) - leaf.firstLeafBrush;
        leaf.firstLeafSurface = static_cast<int>(data.leafSurfaces.size());
        for (size_t s = 0; s < surfaceBoxes.size(); s++) {
            if (Touches(surfaceBoxes[s], region)) data.leafSurfaces.push_back(static_cast<int>(s));
        }
        leaf.numLeafSurfaces = static_cast<int>(data.leafSurfaces.size()) - leaf.firstLeafSurface;
        data.leafs.push_back(leaf);
        return static_cast<int>(data.leafs.size()) - 1;
    }

    // A child: a leaf when the region holds exactly its one room (or none), else a node.
    int BuildChild(const Box& region, const std::vector<int>& rooms) {
        // A region without rooms is solid, marked by cluster and area -1.
        if (rooms.empty()) return -1 - AddLeaf(region, -1, -1);
        if (rooms.size() == 1) {
            const Room& r = scene.rooms[rooms[0]];
            bool exact = true;
            for (int k = 0; k < 3; k++) {
                // Exact comparison works because Split copies the room's own coordinates into the
                // region's sides.
                if (region.mins[k] != r.mins[k] || region.maxs[k] != r.maxs[k]) exact = false;
            }
            if (exact) return -1 - AddLeaf(region, r.cluster, r.area);
        }
        // A single room with solid still around it is split further, at its own faces, until the
        // region fits it.
        return BuildNode(region, rooms);
    }

    // Splits at the first room face inside the region that cuts no room; nodes are numbered before their children.
    int BuildNode(const Box& region, const std::vector<int>& rooms) {
        for (int room : rooms) {
            for (int axis = 0; axis < 3; axis++) {
                for (int side = 0; side < 2; side++) {
                    float d = side ? scene.rooms[room].maxs[axis] : scene.rooms[room].mins[axis];
                    // A plane on the region's border would leave one side empty and the other
                    // unchanged, and the recursion would not end. Strictly inside, both halves are
                    // smaller than the region.
                    if (d <= region.mins[axis] || d >= region.maxs[axis]) continue;
                    bool cuts = false;
                    for (int other : rooms) {
                        // A room that just touches the plane is not cut by it.
                        if (scene.rooms[other].mins[axis] < d && d < scene.rooms[other].maxs[axis]) cuts = true;
                    }
                    if (cuts) continue;
                    return Split(region, rooms, axis, d);
                }
            }
        }
        // Reached when each candidate plane cuts some room, as with four rooms laid like a
        // pinwheel around a fifth.
        throw SceneError("rooms cannot be separated by axial planes");
    }

    int Split(const Box& region, const std::vector<int>& rooms, int axis, float d) {
        // The slot is taken before the children are built, which keeps parents ahead of them. The
        // node is filled in a local copy and stored by index at the end, because the recursion
        // grows data.nodes and would invalidate a reference into it.
        int index = static_cast<int>(data.nodes.size());
        data.nodes.emplace_back();
        dnode_t node{};
        node.planeNum = AddPlane(axis, 1, d);
        for (int k = 0; k < 3; k++) {
            node.mins[k] = static_cast<int32_t>(region.mins[k]);
            node.maxs[k] = static_cast<int32_t>(region.maxs[k]);
        }
        Box front = region, back = region;
        // The plane faces up the axis, so the front half, child 0, is the one above d.
        front.mins[axis] = d;
        back.maxs[axis] = d;
        std::vector<int> frontRooms, backRooms;
        // BuildNode has made sure that no room straddles the plane, so a room that does not start
        // at or above d lies wholly behind it.
        for (int room : rooms) (scene.rooms[room].mins[axis] >= d ? frontRooms : backRooms).push_back(room);
        node.children[0] = BuildChild(front, frontRooms);
        node.children[1] = BuildChild(back, backRooms);
        data.nodes[index] = node;
        return index;
    }

    void AddWorldModel(const Box& world) {
        dmodel_t model{};
        for (int k = 0; k < 3; k++) {
            model.mins[k] = world.mins[k];
            model.maxs[k] = world.maxs[k];
        }
        // The world model owns all brushes and surfaces; its first indexes stay 0 from the zeroed
        // record.
        model.numSurfaces = static_cast<int>(data.surfaces.size());
        model.numBrushes = static_cast<int>(data.brushes.size());
        data.models.push_back(model);
    }

    void AddVisibility() {
        if (scene.vis == VisMode::NONE) return;
        int numClusters = 0;
        // Clusters count from 0, so the highest number plus one is the count. Solid leafs have
        // cluster -1 and add nothing.
        for (const dleaf_t& leaf : data.leafs) numClusters = std::max(numClusters, leaf.cluster + 1);
        if (scene.vis == VisMode::EXPLICIT) numClusters = std::max(numClusters, static_cast<int>(scene.visibleClusters.size()));
        // One bit per cluster, rounded up to whole bytes: 10 clusters need 2 bytes a row.
        int rowBytes = (numClusters + 7) / 8;
        // ALL sets the spare bits at the end of each row too; they belong to no cluster.
        std::vector<uint8_t> lump(VIS_HEADER_SIZE + static_cast<size_t>(numClusters) * rowBytes, scene.vis == VisMode::ALL ? 0xFF : 0);
        std::memcpy(lump.data(), &numClusters, 4);
        std::memcpy(lump.data() + 4, &rowBytes, 4);
        if (scene.vis == VisMode::EXPLICIT) {
            for (size_t c = 0; c < scene.visibleClusters.size(); c++) {
                for (int seen : scene.visibleClusters[c]) {
                    if (seen < 0 || seen >= numClusters) throw SceneError(fmt::sprintf("cluster %d sees cluster %d, which does not exist", static_cast<int>(c), seen));
                    // With 2-byte rows, cluster 1 seeing cluster 10 sets bit 2 of the second byte
                    // in row 1. Bits are set just as listed: neither the opposite direction nor a
                    // cluster's sight of itself is added.
                    lump[VIS_HEADER_SIZE + c * rowBytes + seen / 8] |= static_cast<uint8_t>(1 << (seen % 8));
                }
            }
        }
        data.visibility = std::move(lump);
    }
};

// Starts the lump on a multiple of 4 and notes its place in the header. The padding is not part of
// filelen, and an empty lump still gets an offset, with length 0. Records are copied byte for
// byte, so T must be a plain structure laid out as in the file.
template <typename T> void AppendLump(std::string& out, dheader_t& header, int lump, const T* records, size_t count) {
    while (out.size() % 4) out.push_back('\0');
    header.lumps[lump].fileofs = static_cast<int32_t>(out.size());
    header.lumps[lump].filelen = static_cast<int32_t>(count * sizeof(T));
    if (count) out.append(reinterpret_cast<const char*>(records), count * sizeof(T));
}
template <typename T> void AppendLump(std::string& out, dheader_t& header, int lump, const std::vector<T>& records) {
    AppendLump(out, header, lump, records.data(), records.size());
}

} // namespace

// Reserves room for the header first, so that out.size() is already the file offset when a lump is
// appended. The header is complete only after the last lump and is then copied over the reserved
// bytes.
std::string Serialize(const BspData& data, int version) {
    dheader_t header{};
    std::memcpy(&header.ident, "VSRB", 4);
    header.version = version;
    std::string out(sizeof(header), '\0');
    // The entity lump carries its terminating zero, as map files do.
    AppendLump(out, header, LUMP_ENTITIES, data.entities.c_str(), data.entities.size() + 1);
    AppendLump(out, header, LUMP_SHADERS, data.shaders);
    AppendLump(out, header, LUMP_PLANES, data.planes);
    AppendLump(out, header, LUMP_NODES, data.nodes);
    AppendLump(out, header, LUMP_LEAFS, data.leafs);
    AppendLump(out, header, LUMP_LEAFSURFACES, data.leafSurfaces);
    AppendLump(out, header, LUMP_LEAFBRUSHES, data.leafBrushes);
    AppendLump(out, header, LUMP_MODELS, data.models);
    AppendLump(out, header, LUMP_BRUSHES, data.brushes);
    AppendLump(out, header, LUMP_BRUSHSIDES, data.brushSides);
    AppendLump(out, header, LUMP_DRAWVERTS, data.drawVerts);
    AppendLump(out, header, LUMP_DRAWINDEXES, data.drawIndexes);
    AppendLump(out, header, LUMP_FOGS, data.fogs);
    AppendLump(out, header, LUMP_SURFACES, data.surfaces);
    AppendLump(out, header, LUMP_LIGHTMAPS, data.lightmaps);
    AppendLump(out, header, LUMP_LIGHTGRID, data.lightGrid);
    AppendLump(out, header, LUMP_VISIBILITY, data.visibility);
    std::memcpy(out.data(), &header, sizeof(header));
    return out;
}

// Makes a fresh Builder for each call, so no state carries over between scenes. A scene that
// cannot be built ends in a SceneError and gives no partial result.
BspData Build(const Scene& scene) { return Builder(scene).Run(); }

} // namespace BspWriter
