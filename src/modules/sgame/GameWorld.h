// The sgame's view of the map: which leaf, cluster and area holds a point, read from the planes,
// nodes and leafs of the BSP file, and whether a box meets a solid or player-clip brush of the leafs
// it reaches (detail brushes, of which maps build their terrain, make no solid leafs of their own).
// A point in a leaf without a cluster counts as solid.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/bspfile.h"

namespace Game {

struct Vec3 {
    float x = 0, y = 0, z = 0;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
};

struct PointInfo {
    int leaf = 0;
    int cluster = -1;
    int area = -1;
};

class World {
public:
    // The lumps of a BSP file as byte ranges: its 144-byte header first, then each lump on request.
    struct Lump {
        int32_t offset = 0;
        int32_t length = 0;
    };

    // An empty world: one open leaf, cluster 0, area 0, bounds of +-65536.
    World();

    // The lumps the world is built from, in this order.
    static constexpr int LUMPS[] = {LUMP_SHADERS, LUMP_PLANES, LUMP_NODES, LUMP_LEAFS, LUMP_LEAFBRUSHES, LUMP_BRUSHES, LUMP_BRUSHSIDES};
    static constexpr size_t NUM_LUMPS = std::size(LUMPS);
    using LumpBytes = std::array<std::vector<uint8_t>, NUM_LUMPS>;

    // Checks the header's version and lump ranges against the file size; the lumps to read next.
    static std::optional<std::string> CheckHeader(const std::vector<uint8_t>& header, int64_t fileSize);
    static Lump LumpOf(const std::vector<uint8_t>& header, int lump);
    // Builds the world from the lumps of LUMPS; a malformed lump or index is refused with the reason.
    static std::optional<std::string> Build(const LumpBytes& lumps, World& out);

    PointInfo Locate(const Vec3& point) const;
    bool Solid(const Vec3& point) const { return Locate(point).cluster < 0; }
    // The box from origin + mins to origin + maxs overlaps a solid leaf or brush; touching is no overlap.
    bool BoxSolid(const Vec3& origin, const Vec3& mins, const Vec3& maxs) const;
    const Vec3& Mins() const { return mins; }
    const Vec3& Maxs() const { return maxs; }

private:
    bool BoxInNode(int num, const Vec3& lo, const Vec3& hi) const;
    bool BoxInBrush(const dbrush_t& brush, const Vec3& lo, const Vec3& hi) const;

    std::vector<int32_t> contents;  // of each shader
    std::vector<dplane_t> planes;
    std::vector<dnode_t> nodes;
    std::vector<dleaf_t> leafs;
    std::vector<int32_t> leafBrushes;
    std::vector<dbrush_t> brushes;
    std::vector<dbrushside_t> brushSides;
    Vec3 mins, maxs;
};

} // namespace Game
