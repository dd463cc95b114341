// Scene to BSP records: wall brushes around rooms, an axial node tree, surfaces and the visibility lump.
#include "BspWriter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include <fmt/printf.h>

namespace BspWriter {
namespace {

enum SceneShader { SHADER_WALL, SHADER_AREAPORTAL, SHADER_CURVE, SHADER_MESH, NUM_SHADERS };

struct Box {
    Vec3 mins, maxs;
};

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
    std::strncpy(shader.shader, name, sizeof(shader.shader) - 1);
    shader.contentFlags = contents;
    return shader;
}

class Builder {
public:
    explicit Builder(const Scene& scene) : scene(scene) {}

    BspData Run() {
        CheckRooms();
        data.shaders = {MakeShader("textures/vessar/wall", CONTENTS_SOLID), MakeShader("textures/common/areaportal", CONTENTS_AREAPORTAL),
                        MakeShader("textures/vessar/curve", CONTENTS_SOLID), MakeShader("textures/vessar/mesh", CONTENTS_SOLID)};
        AddWalls();
        AddPortals();
        AddPatches();
        AddSoups();
        Box world = WorldBounds();
        std::vector<int> all(scene.rooms.size());
        for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<int>(i);
        if (scene.rooms.empty()) {
            // One node whose both sides are the single solid leaf.
            AddPlane(0, 1, 0);
            dnode_t node{};
            node.children[0] = node.children[1] = -1 - AddLeaf(world, -1, -1);
            data.nodes.push_back(node);
        } else {
            BuildNode(world, all);
        }
        AddWorldModel(world);
        AddVisibility();
        data.entities = scene.entities.empty() ? std::string("{\n\"classname\" \"worldspawn\"\n}\n") : scene.entities;
        return std::move(data);
    }

private:
    const Scene& scene;
    BspData data;
    std::vector<Box> brushBoxes;
    std::vector<Box> surfaceBoxes;
    std::map<std::tuple<float, float, float, float>, int> planeIndex;

    void CheckRooms() {
        for (size_t i = 0; i < scene.rooms.size(); i++) {
            const Room& r = scene.rooms[i];
            for (int k = 0; k < 3; k++) {
                if (!(r.mins[k] < r.maxs[k])) throw SceneError(fmt::sprintf("room %d is empty", static_cast<int>(i)));
            }
            for (size_t j = 0; j < i; j++) {
                if (Overlaps(RoomBox(i), RoomBox(j))) throw SceneError(fmt::sprintf("rooms %d and %d overlap", static_cast<int>(j), static_cast<int>(i)));
            }
        }
    }

    Box RoomBox(size_t i) const { return {scene.rooms[i].mins, scene.rooms[i].maxs}; }

    Box WorldBounds() const {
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
            if ((side ? o.mins[axis] : o.maxs[axis]) != plane) continue;
            bool overlap = true;
            for (int k = 0; k < 3; k++) {
                if (k != axis && (o.maxs[k] <= r.mins[k] || r.maxs[k] <= o.mins[k])) overlap = false;
            }
            if (overlap) return true;
        }
        return false;
    }

    void AddWalls() {
        const float t = scene.wallThickness;
        for (size_t i = 0; i < scene.rooms.size(); i++) {
            const Room& r = scene.rooms[i];
            for (int axis = 0; axis < 3; axis++) {
                for (int side = 0; side < 2; side++) {
                    if (FaceOpen(i, axis, side)) continue;
                    Box wall{r.mins, r.maxs};
                    for (int k = 0; k < 3; k++) {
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
                shared.mins[k] = std::max(a.mins[k], b.mins[k]);
                shared.maxs[k] = std::min(a.maxs[k], b.maxs[k]);
            }
            float face = a.maxs[axis] == b.mins[axis] ? a.maxs[axis] : a.mins[axis];
            shared.mins[axis] = face - 4;
            shared.maxs[axis] = face + 4;
            AddBrush(shared, SHADER_AREAPORTAL);
        }
    }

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
            for (const Vec3& p : patch.points) data.drawVerts.push_back(Vertex(p));
            data.surfaces.push_back(surface);
            surfaceBoxes.push_back(PointBounds(patch.points));
        }
    }

    void AddSoups() {
        for (const TriangleSoup& soup : scene.soups) {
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
            for (const Vec3& p : soup.vertices) data.drawVerts.push_back(Vertex(p));
            data.drawIndexes.insert(data.drawIndexes.end(), soup.indexes.begin(), soup.indexes.end());
            data.surfaces.push_back(surface);
            surfaceBoxes.push_back(PointBounds(soup.vertices));
        }
    }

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
        if (rooms.empty()) return -1 - AddLeaf(region, -1, -1);
        if (rooms.size() == 1) {
            const Room& r = scene.rooms[rooms[0]];
            bool exact = true;
            for (int k = 0; k < 3; k++) {
                if (region.mins[k] != r.mins[k] || region.maxs[k] != r.maxs[k]) exact = false;
            }
            if (exact) return -1 - AddLeaf(region, r.cluster, r.area);
        }
        return BuildNode(region, rooms);
    }

    // Splits at the first room face inside the region that cuts no room; nodes are numbered before their children.
    int BuildNode(const Box& region, const std::vector<int>& rooms) {
        for (int room : rooms) {
            for (int axis = 0; axis < 3; axis++) {
                for (int side = 0; side < 2; side++) {
                    float d = side ? scene.rooms[room].maxs[axis] : scene.rooms[room].mins[axis];
                    if (d <= region.mins[axis] || d >= region.maxs[axis]) continue;
                    bool cuts = false;
                    for (int other : rooms) {
                        if (scene.rooms[other].mins[axis] < d && d < scene.rooms[other].maxs[axis]) cuts = true;
                    }
                    if (cuts) continue;
                    return Split(region, rooms, axis, d);
                }
            }
        }
        throw SceneError("rooms cannot be separated by axial planes");
    }

    int Split(const Box& region, const std::vector<int>& rooms, int axis, float d) {
        int index = static_cast<int>(data.nodes.size());
        data.nodes.emplace_back();
        dnode_t node{};
        node.planeNum = AddPlane(axis, 1, d);
        for (int k = 0; k < 3; k++) {
            node.mins[k] = static_cast<int32_t>(region.mins[k]);
            node.maxs[k] = static_cast<int32_t>(region.maxs[k]);
        }
        Box front = region, back = region;
        front.mins[axis] = d;
        back.maxs[axis] = d;
        std::vector<int> frontRooms, backRooms;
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
        model.numSurfaces = static_cast<int>(data.surfaces.size());
        model.numBrushes = static_cast<int>(data.brushes.size());
        data.models.push_back(model);
    }

    void AddVisibility() {
        if (scene.vis == VisMode::NONE) return;
        int numClusters = 0;
        for (const dleaf_t& leaf : data.leafs) numClusters = std::max(numClusters, leaf.cluster + 1);
        if (scene.vis == VisMode::EXPLICIT) numClusters = std::max(numClusters, static_cast<int>(scene.visibleClusters.size()));
        int rowBytes = (numClusters + 7) / 8;
        std::vector<uint8_t> lump(VIS_HEADER_SIZE + static_cast<size_t>(numClusters) * rowBytes, scene.vis == VisMode::ALL ? 0xFF : 0);
        std::memcpy(lump.data(), &numClusters, 4);
        std::memcpy(lump.data() + 4, &rowBytes, 4);
        if (scene.vis == VisMode::EXPLICIT) {
            for (size_t c = 0; c < scene.visibleClusters.size(); c++) {
                for (int seen : scene.visibleClusters[c]) {
                    if (seen < 0 || seen >= numClusters) throw SceneError(fmt::sprintf("cluster %d sees cluster %d, which does not exist", static_cast<int>(c), seen));
                    lump[VIS_HEADER_SIZE + c * rowBytes + seen / 8] |= 1 << (seen % 8);
                }
            }
        }
        data.visibility = std::move(lump);
    }
};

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

BspData Build(const Scene& scene) { return Builder(scene).Run(); }

} // namespace BspWriter
