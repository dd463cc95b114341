// The sgame's view of the map: which leaf, cluster and area holds a point, read from the planes,
// nodes and leafs of the BSP file. A point in a leaf without a cluster counts as solid.
#pragma once

#include <cstdint>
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

    // Checks the header's version and lump ranges against the file size; the lumps to read next.
    static std::optional<std::string> CheckHeader(const std::vector<uint8_t>& header, int64_t fileSize);
    static Lump LumpOf(const std::vector<uint8_t>& header, int lump);
    // Builds the tree from the three lumps; a malformed lump or index is refused with the reason.
    static std::optional<std::string> Build(const std::vector<uint8_t>& planes, const std::vector<uint8_t>& nodes,
                                            const std::vector<uint8_t>& leafs, World& out);

    PointInfo Locate(const Vec3& point) const;
    bool Solid(const Vec3& point) const { return Locate(point).cluster < 0; }
    const Vec3& Mins() const { return mins; }
    const Vec3& Maxs() const { return maxs; }

private:
    std::vector<dplane_t> planes;
    std::vector<dnode_t> nodes;
    std::vector<dleaf_t> leafs;
    Vec3 mins, maxs;
};

} // namespace Game
