/*
 * Turns the raw lumps of a BSP file into a tree of planes, nodes and leafs, and answers where a
 * point lies and whether a box hits something solid. A loader passes the header to CheckHeader,
 * reads the ranges LumpOf gives, and hands the bytes to Build. Build checks the indices between
 * the records once, so the queries follow them without further tests. Queries start at node 0, or
 * at leaf 0 when there are no nodes. A child number of zero or more is a node, and a negative one
 * is leaf -1 - child.
 */
#include "modules/sgame/GameWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/printf.h>

#include "common/BspReader.h"

namespace Game {

namespace {

constexpr float EMPTY_WORLD_EXTENT = 65536;
// Brushes with this flag stop boxes just as solid ones do, while Locate and Solid take no notice
// of brushes.
constexpr int32_t CONTENTS_PLAYERCLIP = 0x10000;

// Returns the reason for a refusal, or nothing on success. Count is empty when the bytes are not a
// whole number of records. An empty lump passes only when it is not required, and then skips the
// copy because its data pointer may be null.
template <typename T>
std::optional<std::string> Records(const std::vector<uint8_t>& bytes, const char* what, std::vector<T>& out, bool required = true) {
    std::optional<size_t> count = BSP::LumpView{bytes.data(), bytes.size()}.Count<T>();
    if (!count) return fmt::sprintf("%s lump has a funny size (%d bytes)", what, static_cast<int>(bytes.size()));
    if (bytes.empty() && required) return fmt::sprintf("map has no %s", what);
    out.resize(*count);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return std::nullopt;
}

// The least and greatest distance of the box's corners from a plane.
std::pair<float, float> BoxDistances(const dplane_t& plane, const Vec3& lo, const Vec3& hi) {
    float near = -plane.dist, far = -plane.dist;
    for (int k = 0; k < 3; k++) {
        float n = plane.normal[k];
        // The sign of each normal component tells which end of the box is nearer, so the eight
        // corners need not be tried. For normal (1, 0, 0), distance 8 and x from 0 to 30, near is
        // -8 and far is 22: the box spans the plane.
        near += n * (n >= 0 ? lo[k] : hi[k]);
        far += n * (n >= 0 ? hi[k] : lo[k]);
    }
    return {near, far};
}

} // namespace

// The zeroed leaf has cluster 0, which counts as open, and without nodes every query ends in it.
World::World() {
    leafs.push_back(dleaf_t{});
    mins = {-EMPTY_WORLD_EXTENT, -EMPTY_WORLD_EXTENT, -EMPTY_WORLD_EXTENT};
    maxs = {EMPTY_WORLD_EXTENT, EMPTY_WORLD_EXTENT, EMPTY_WORLD_EXTENT};
}

// Only the lumps in LUMPS are checked, so a bad range elsewhere in the header does not refuse the
// map.
std::optional<std::string> World::CheckHeader(const std::vector<uint8_t>& header, int64_t fileSize) {
    dheader_t h;
    std::optional<BSP::Error> error = BSP::ReadHeader(header.data(), header.size(), h);
    if (error == BSP::Error::SHORT_FILE) return std::string("file is shorter than a BSP header");
    if (error) return fmt::sprintf("wrong version number %d", h.version);
    for (int lump : LUMPS) {
        if (BSP::CheckLump(h, lump, fileSize)) return fmt::sprintf("lump %d lies outside the file", lump);
    }
    return std::nullopt;
}

// Copies a full header and indexes it without checks, so call it only with a header that
// CheckHeader has accepted.
World::Lump World::LumpOf(const std::vector<uint8_t>& header, int lump) {
    dheader_t h;
    std::memcpy(&h, header.data(), sizeof(h));
    return {h.lumps[lump].fileofs, h.lumps[lump].filelen};
}

// Works on a local world and moves it to out as the last step, so a refused map leaves out as it
// was.
std::optional<std::string> World::Build(const LumpBytes& lumps, World& out) {
    World w;
    w.leafs.clear();
    std::vector<dshader_t> shaders;
    // Lumps in the order of LUMPS.
    if (auto error = Records(lumps[0], "shaders", shaders, false)) return error;
    if (auto error = Records(lumps[1], "planes", w.planes)) return error;
    if (auto error = Records(lumps[2], "nodes", w.nodes)) return error;
    if (auto error = Records(lumps[3], "leafs", w.leafs)) return error;
    if (auto error = Records(lumps[4], "leaf brushes", w.leafBrushes, false)) return error;
    if (auto error = Records(lumps[5], "brushes", w.brushes, false)) return error;
    if (auto error = Records(lumps[6], "brush sides", w.brushSides, false)) return error;
    for (const dshader_t& shader : shaders) w.contents.push_back(shader.contentFlags);
    // Adds in 64 bits, because a large first index plus a count could wrap in 32 bits and look
    // valid: 2147483647 + 1 stays positive here and is refused.
    auto within = [](int64_t first, int64_t count, size_t size) { return first >= 0 && count >= 0 && first + count <= int64_t(size); };
    for (size_t i = 0; i < w.leafs.size(); i++) {
        if (!within(w.leafs[i].firstLeafBrush, w.leafs[i].numLeafBrushes, w.leafBrushes.size())) return fmt::sprintf("leaf %d has bad brushes", int(i));
    }
    for (int32_t brush : w.leafBrushes) {
        if (brush < 0 || brush >= static_cast<int>(w.brushes.size())) return fmt::sprintf("leaf brush %d out of range", brush);
    }
    for (size_t i = 0; i < w.brushes.size(); i++) {
        const dbrush_t& brush = w.brushes[i];
        if (!within(brush.firstSide, brush.numSides, w.brushSides.size())) return fmt::sprintf("brush %d has bad sides", int(i));
        if (brush.shaderNum < 0 || brush.shaderNum >= static_cast<int>(w.contents.size())) return fmt::sprintf("brush %d has bad shader %d", int(i), brush.shaderNum);
    }
    for (const dbrushside_t& side : w.brushSides) {
        if (side.planeNum < 0 || side.planeNum >= static_cast<int>(w.planes.size())) return fmt::sprintf("brush side has bad plane %d", side.planeNum);
    }
    const int numNodes = static_cast<int>(w.nodes.size());
    const int numLeafs = static_cast<int>(w.leafs.size());
    for (int i = 0; i < numNodes; i++) {
        const dnode_t& node = w.nodes[i];
        if (node.planeNum < 0 || node.planeNum >= static_cast<int>(w.planes.size())) return fmt::sprintf("node %d has bad plane %d", i, node.planeNum);
        // Node 5 may point to node 6 or later, but not to itself or back. Child -1 is leaf 0 and
        // child -3 is leaf 2, so -1 - child must be below the number of leafs.
        for (int child : node.children) {
            // Children lie further down the array, so every walk ends.
            if (child >= 0 ? child <= i || child >= numNodes : -1 - child >= numLeafs) return fmt::sprintf("node %d has bad child %d", i, child);
        }
    }
    for (const dplane_t& plane : w.planes) {
        // Comparisons with NaN are false, so such a plane would sort points and boxes to a side
        // without meaning.
        for (float f : {plane.normal[0], plane.normal[1], plane.normal[2], plane.dist}) {
            if (!std::isfinite(f)) return std::string("plane with a value that is not a number");
        }
    }
    // The root node's bounds serve as the world's bounds; nodes is a required lump, so node 0
    // exists.
    for (int k = 0; k < 3; k++) {
        w.mins[k] = static_cast<float>(w.nodes[0].mins[k]);
        w.maxs[k] = static_cast<float>(w.nodes[0].maxs[k]);
    }
    out = std::move(w);
    return std::nullopt;
}

PointInfo World::Locate(const Vec3& p) const {
    int num = nodes.empty() ? -1 : 0;
    while (num >= 0) {
        const dnode_t& node = nodes[num];
        const dplane_t& plane = planes[node.planeNum];
        float d = plane.normal[0] * p.x + plane.normal[1] * p.y + plane.normal[2] * p.z - plane.dist;
        // A point exactly on the plane has d equal to 0 and goes to the front child, as a touching
        // box does in BoxInNode.
        num = node.children[d < 0 ? 1 : 0];
    }
    PointInfo info;
    info.leaf = -1 - num;
    info.cluster = leafs[info.leaf].cluster;
    info.area = leafs[info.leaf].area;
    return info;
}

bool World::BoxSolid(const Vec3& origin, const Vec3& boxMins, const Vec3& boxMaxs) const {
    Vec3 lo, hi;
    for (int k = 0; k < 3; k++) {
        lo[k] = origin[k] + boxMins[k];
        hi[k] = origin[k] + boxMaxs[k];
    }
    return BoxInNode(nodes.empty() ? -1 : 0, lo, hi);
}

// Loops down one side and recurses only where the box spans a plane, so it visits each leaf the
// box reaches until one is solid.
bool World::BoxInNode(int num, const Vec3& lo, const Vec3& hi) const {
    while (num >= 0) {
        const dnode_t& node = nodes[num];
        auto [near, far] = BoxDistances(planes[node.planeNum], lo, hi);
        // As for points, a box on the plane lies in front of it.
        if (near >= 0) {
            num = node.children[0];
        } else if (far < 0) {
            num = node.children[1];
        } else {
            if (BoxInNode(node.children[0], lo, hi)) return true;
            num = node.children[1];
        }
    }
    const dleaf_t& leaf = leafs[-1 - num];
    // The brushes fill the solid leafs too; a map without them has only its leafs to tell.
    if (brushes.empty()) return leaf.cluster < 0;
    for (int i = 0; i < leaf.numLeafBrushes; i++) {
        const dbrush_t& brush = brushes[leafBrushes[leaf.firstLeafBrush + i]];
        // The flag test comes first because it is cheap and spares the plane tests for brushes
        // that do not block.
        if ((contents[brush.shaderNum] & (CONTENTS_SOLID | CONTENTS_PLAYERCLIP)) && BoxInBrush(brush, lo, hi)) return true;
    }
    return false;
}

// A brush is the space behind all its sides, so one side with the whole box in front rules it out.
// With a top at z 64, feet at 64 give near 0 and no overlap, so a player can stand there; feet at
// 63.5 give -0.5 and the next side decides.
bool World::BoxInBrush(const dbrush_t& brush, const Vec3& lo, const Vec3& hi) const {
    for (int i = 0; i < brush.numSides; i++) {
        if (BoxDistances(planes[brushSides[brush.firstSide + i].planeNum], lo, hi).first >= 0) return false;
    }
    // Without this test a brush with no sides would pass the loop and be solid everywhere.
    return brush.numSides > 0;
}

} // namespace Game
