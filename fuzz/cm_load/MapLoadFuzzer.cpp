// Arbitrary bytes loaded as a map, then the loaded map's leafs, rows and area bits read back.
// An input whose curves or triangle soups would build far more than a small map is skipped: one such
// input costs as much as thousands of others, and the loader's own limits are what the big ones test.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "FuzzSupport.h"
#include "common/BspReader.h"
#include "collision/cm_local.h"
#include "framework/CvarSystem.h"

namespace {

// Patch grid cells (as estimated below) and triangle-soup indexes one input may build.
constexpr int64_t MAX_PATCH_CELLS = 256;
constexpr int64_t MAX_SOUP_INDEXES = 768;
constexpr float SUBDIVIDE_DISTANCE = 16.0f;

template <typename T>
bool ReadAt(std::string_view bytes, int64_t offset, T& out) {
    if (offset < 0 || static_cast<uint64_t>(offset) + sizeof(T) > bytes.size()) return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

// Grid cells along one side of a patch after subdivision, from above: a quadratic span's bend shrinks
// to a quarter with each halving, and no bend is larger than the control points' extent.
int64_t SubdividedCells(int controlPoints, float extent) {
    int levels = 0;
    for (float bend = std::isfinite(extent) ? extent : 1e30f; bend >= SUBDIVIDE_DISTANCE && levels < 8; bend /= 4) levels++;
    return std::min<int64_t>(static_cast<int64_t>(controlPoints - 1) << levels, MAX_GRID_SIZE - 1);
}

// False when the input's surfaces would build more than the bounds allow; malformed lumps are left to the loader.
bool WithinBuildBounds(std::string_view bytes) {
    dheader_t header;
    if (BSP::ReadHeader(bytes.data(), bytes.size(), header)) return true;
    const lump_t surfaces = header.lumps[LUMP_SURFACES];
    const lump_t verts = header.lumps[LUMP_DRAWVERTS];
    int64_t cells = 0, indexes = 0;
    const int64_t count = std::max<int32_t>(surfaces.filelen, 0) / static_cast<int64_t>(sizeof(dsurface_t));
    for (int64_t i = 0; i < count; i++) {
        dsurface_t surface;
        if (!ReadAt(bytes, static_cast<int64_t>(surfaces.fileofs) + i * static_cast<int64_t>(sizeof(dsurface_t)), surface)) return true;
        if (surface.surfaceType == MST_TRIANGLE_SOUP) indexes += std::max(surface.numIndexes, 0);
        if (surface.surfaceType != MST_PATCH) continue;
        const int width = surface.patchWidth, height = surface.patchHeight;
        // The loader refuses such a patch before building it, and builds no surface after it.
        if (width < 3 || height < 3 || !(width & 1) || !(height & 1) || width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) break;
        const int64_t points = static_cast<int64_t>(width) * height;
        if (points > MAX_PATCH_VERTS) break;
        Vec3f mins{INFINITY, INFINITY, INFINITY}, maxs{-INFINITY, -INFINITY, -INFINITY};
        bool readable = true;
        for (int64_t k = 0; k < points; k++) {
            drawVert_t vert;
            const int64_t offset = static_cast<int64_t>(verts.fileofs) + (static_cast<int64_t>(surface.firstVert) + k) * static_cast<int64_t>(sizeof(drawVert_t));
            readable = ReadAt(bytes, offset, vert);
            if (!readable) break;
            for (int axis = 0; axis < 3; axis++) {
                mins[axis] = std::min(mins[axis], vert.xyz[axis]);
                maxs[axis] = std::max(maxs[axis], vert.xyz[axis]);
                if (std::isnan(vert.xyz[axis])) maxs[axis] = INFINITY;
            }
        }
        if (!readable) break; // a bad vertex range is refused before the patch is built
        float extent = 0;
        for (int axis = 0; axis < 3; axis++) extent = std::max(extent, maxs[axis] - mins[axis]);
        cells += SubdividedCells(width, extent) * SubdividedCells(height, extent);
        if (cells > MAX_PATCH_CELLS) return false;
    }
    return indexes <= MAX_SOUP_INDEXES;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    // Triangle soups get collision geometry on every input, not only with the worldspawn key.
    Cvar::SetValueForce("cm_forceTriangles", "1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!WithinBuildBounds(bytes)) return -1; // kept out of the corpus
    if (CM_TryLoadMapFromMemory("fuzz", bytes, std::nullopt)) return 0;

    volatile uint8_t sink = 0;
    const Vec3f points[] = {{0, 0, 0}, {100, -50, 25}, {-4000, 4000, 16}};
    for (Vec3f point : points) {
        int leaf = CM_PointLeafnum(point);
        const uint8_t* row = CM_ClusterPVS(CM_LeafCluster(leaf));
        for (int i = 0; i < cm.clusterBytes && cm.numClusters > 0; i++) sink = sink + row[i];
        uint8_t areaBits[MAX_MAP_AREA_BYTES] = {};
        CM_WriteAreaBits(areaBits, CM_LeafArea(leaf));
        CM_AdjustAreaPortalState(CM_LeafArea(leaf), cm.numAreas - 1, true);
        sink = sink + CM_AreasConnected(CM_LeafArea(leaf), 0);
    }
    CM_ClearMap();
    return 0;
}
