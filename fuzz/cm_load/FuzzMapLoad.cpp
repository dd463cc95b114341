// Arbitrary bytes loaded as a map, then the loaded map's leafs, rows and area bits read back.
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "collision/cm_local.h"
#include "framework/CvarSystem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    // Triangle soups get collision geometry on every input, not only with the worldspawn key.
    Cvar::SetValueForce("cm_forceTriangles", "1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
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
