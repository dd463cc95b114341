#include "modules/sgame/GameWorld.h"

#include <cmath>
#include <cstring>

#include <fmt/printf.h>

namespace Game {

namespace {

constexpr float EMPTY_WORLD_EXTENT = 65536;

template <typename T> std::optional<std::string> Records(const std::vector<uint8_t>& bytes, const char* what, std::vector<T>& out) {
    if (bytes.size() % sizeof(T) != 0) return fmt::sprintf("%s lump has a funny size (%d bytes)", what, static_cast<int>(bytes.size()));
    if (bytes.empty()) return fmt::sprintf("map has no %s", what);
    out.resize(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return std::nullopt;
}

} // namespace

World::World() {
    leafs.push_back(dleaf_t{});
    mins = {-EMPTY_WORLD_EXTENT, -EMPTY_WORLD_EXTENT, -EMPTY_WORLD_EXTENT};
    maxs = {EMPTY_WORLD_EXTENT, EMPTY_WORLD_EXTENT, EMPTY_WORLD_EXTENT};
}

std::optional<std::string> World::CheckHeader(const std::vector<uint8_t>& header, int64_t fileSize) {
    if (header.size() < sizeof(dheader_t)) return std::string("file is shorter than a BSP header");
    dheader_t h;
    std::memcpy(&h, header.data(), sizeof(h));
    if (h.version != BSP_VERSION_BRUME3 && h.version != BSP_VERSION_TARNWICK) return fmt::sprintf("wrong version number %d", h.version);
    for (int lump : {LUMP_PLANES, LUMP_NODES, LUMP_LEAFS}) {
        const lump_t& l = h.lumps[lump];
        if (l.fileofs < 0 || l.filelen < 0 || int64_t(l.fileofs) + l.filelen > fileSize) return fmt::sprintf("lump %d lies outside the file", lump);
    }
    return std::nullopt;
}

World::Lump World::LumpOf(const std::vector<uint8_t>& header, int lump) {
    dheader_t h;
    std::memcpy(&h, header.data(), sizeof(h));
    return {h.lumps[lump].fileofs, h.lumps[lump].filelen};
}

std::optional<std::string> World::Build(const std::vector<uint8_t>& planeBytes, const std::vector<uint8_t>& nodeBytes,
                                        const std::vector<uint8_t>& leafBytes, World& out) {
    World w;
    w.leafs.clear();
    if (auto error = Records(planeBytes, "planes", w.planes)) return error;
    if (auto error = Records(nodeBytes, "nodes", w.nodes)) return error;
    if (auto error = Records(leafBytes, "leafs", w.leafs)) return error;
    const int numNodes = static_cast<int>(w.nodes.size());
    const int numLeafs = static_cast<int>(w.leafs.size());
    for (int i = 0; i < numNodes; i++) {
        const dnode_t& node = w.nodes[i];
        if (node.planeNum < 0 || node.planeNum >= static_cast<int>(w.planes.size())) return fmt::sprintf("node %d has bad plane %d", i, node.planeNum);
        for (int child : node.children) {
            // Children lie further down the array, so every walk ends.
            if (child >= 0 ? child <= i || child >= numNodes : -1 - child >= numLeafs) return fmt::sprintf("node %d has bad child %d", i, child);
        }
    }
    for (const dplane_t& plane : w.planes) {
        for (float f : {plane.normal[0], plane.normal[1], plane.normal[2], plane.dist}) {
            if (!std::isfinite(f)) return std::string("plane with a value that is not a number");
        }
    }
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
        num = node.children[d < 0 ? 1 : 0];
    }
    PointInfo info;
    info.leaf = -1 - num;
    info.cluster = leafs[info.leaf].cluster;
    info.area = leafs[info.leaf].area;
    return info;
}

} // namespace Game
