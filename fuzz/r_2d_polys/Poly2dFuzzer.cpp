// Arbitrary counts and indexes as the cgame hands them to the 2D polygon exports: whatever the
// checks let through can be drawn from its own vertexes within one batch.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "renderer/frame/tr_draw2d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    if (size < 8) return 0;
    int numVerts = 0, numIndexes = 0;
    std::memcpy(&numVerts, data, 4);
    std::memcpy(&numIndexes, data + 4, 4);
    std::vector<int> indexes((size - 8) / 4);
    if (!indexes.empty()) std::memcpy(indexes.data(), data + 8, indexes.size() * 4);
    // The index count may claim more than the caller holds; only what is there is offered.
    const int held = static_cast<int>(indexes.size());
    const int claimed = numIndexes > held ? held : numIndexes;
    if (R_Valid2dPolyIndexes(numVerts, indexes.data(), claimed)) {
        FuzzSupport::Check(numVerts >= 3 && numVerts <= SHADER_MAX_VERTEXES);
        FuzzSupport::Check(claimed >= 3 && claimed % 3 == 0 && claimed <= SHADER_MAX_INDEXES);
        for (int i = 0; i < claimed; ++i) FuzzSupport::Check(indexes[i] >= 0 && indexes[i] < numVerts);
    }
    if (R_Valid2dPolyFan(numVerts)) {
        FuzzSupport::Check(numVerts >= 3 && numVerts <= SHADER_MAX_VERTEXES && 3 * numVerts - 6 <= SHADER_MAX_INDEXES);
    }
    return 0;
}
