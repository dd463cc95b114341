// Every map of Debian's nexuiz-data, mounted as a legacy pak, loads; the loaded counts agree with a reader of our own here.
#include <cstring>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "FsFixture.h"
#include "NexuizMaps.h"
#include "collision/cm_local.h"
#include "common/Sprintf.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"

namespace {
using namespace CollisionFixtures;

// Reads the header and a few lumps directly, without the loader's code.
struct LumpCounts {
    // Clusters stay 0 for a map without a visibility lump, so that count can be compared only when
    // cm.vised is set.
    int planes = 0, nodes = 0, leafs = 0, brushes = 0, patches = 0, clusters = 0;
};

// Copies the bytes because the offset need not be aligned for an int. The caller must keep offset
// + 4 within the string.
int32_t ReadInt(const std::string& bytes, size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Lump numbers and record sizes are written as plain numbers and not taken from the loader's
// headers, so that a mistake there cannot cancel out here. For lump 4 the offset is at byte 40 and
// the length at byte 44.
LumpCounts CountLumps(const std::string& bytes) {
    auto length = [&](int lump) { return ReadInt(bytes, 8 + 8 * lump + 4); };
    auto offset = [&](int lump) { return ReadInt(bytes, 8 + 8 * lump); };
    LumpCounts counts;
    counts.planes = length(2) / 16;
    counts.nodes = length(3) / 36;
    counts.leafs = length(4) / 48;
    counts.brushes = length(8) / 12;
    for (int i = 0; i < length(13) / 104; i++) {
        // The surface type is the third int of the 104-byte record, and 2 marks a patch.
        if (ReadInt(bytes, offset(13) + 104 * i + 8) == 2) counts.patches++;
    }
    counts.clusters = length(16) ? ReadInt(bytes, offset(16)) : 0;
    return counts;
}

class NexuizMapsTest : public FsTest::FileSystemTest {
protected:
    void TearDown() override {
        CM_ClearMap();
        // Switched off again so that later tests do not pick up legacy paks.
        Cvar::SetValue("fs_legacypaks", "off");
        FileSystemTest::TearDown();
    }
};

TEST_F(NexuizMapsTest, EveryMapLoads) {
    if (!std::filesystem::exists(NEXUIZ_DATA_PAK)) GTEST_SKIP() << NEXUIZ_DATA_PAK << " is not installed (package nexuiz-data)";
    // A link gives the archive a pak name in the test's directory without copying it. The cvar
    // must be on before Rescan, or the legacy pak is not found.
    std::filesystem::create_symlink(NEXUIZ_DATA_PAK, PakDir() + "/data.lgy");
    Cvar::SetValue("fs_legacypaks", "on");
    Rescan();
    FS::PakPath::LoadPak(Available("data"), std::nullopt, "", true, FS::throws);

    std::vector<std::string> names;
    for (const std::string& file : FS::PakPath::ListFiles("maps")) {
        // Cut "NAME.bsp" down to "NAME", the form CM_LoadMap takes.
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bsp") == 0) names.push_back(file.substr(0, file.size() - 4));
    }
    EXPECT_GE(names.size(), 39u);

    std::cout << Str::Sprintf("%-28s %7s %7s %7s %7s %7s %8s\n", "map", "planes", "nodes", "leafs", "brushes", "patches", "facets");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // A drop becomes a test failure with its message. FAIL returns from the test, so the
        // remaining maps are not tried.
        try {
            CM_LoadMap(name);
        } catch (const Sys::DropErr& drop) {
            FAIL() << drop.message;
        }

        LumpCounts expected = CountLumps(FS::PakPath::ReadFile("maps/" + name + ".bsp"));
        EXPECT_EQ(cm.numPlanes, expected.planes);
        EXPECT_EQ(cm.numNodes, expected.nodes);
        EXPECT_EQ(cm.numLeafs, expected.leafs);
        EXPECT_EQ(cm.numBrushes, expected.brushes);
        if (cm.vised) {
            EXPECT_EQ(cm.numClusters, expected.clusters);
        }

        int patches = 0, facets = 0;
        for (int i = 0; i < cm.numSurfaces; i++) {
            // Surfaces that do not collide have null entries. Patches always get one, so their
            // number must equal the count from the file.
            if (!cm.surfaces[i] || cm.surfaces[i]->type != MST_PATCH) continue;
            patches++;
            facets += cm.surfaces[i]->sc->numFacets;
        }
        EXPECT_EQ(patches, expected.patches);

        // The origin may be anywhere in a given map, even in a wall, so just the range of the leaf
        // number is checked.
        int leaf = CM_PointLeafnum({0, 0, 0});
        EXPECT_GE(leaf, 0);
        EXPECT_LT(leaf, cm.numLeafs);
        std::cout << Str::Sprintf("%-28s %7d %7d %7d %7d %7d %8d\n", name, cm.numPlanes, cm.numNodes, cm.numLeafs, cm.numBrushes, patches, facets);
    }
}

} // namespace
