// Every check of the loader: one broken map per check, each refused with its text and no map left behind.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "MapFixtures.h"
#include "collision/cm_local.h"

namespace {
using namespace CollisionFixtures;
using BspWriter::BspData;

// A map with one of everything the loader reads: rooms, a patch and a collidable soup.
BspData FullMap() {
    // ThreeRooms gives clusters and areas 0 to 2 with explicit visibility, and the cases below
    // count on those numbers, for instance when a visibility header of 2 clusters has to clash
    // with leafs that use 3.
    BspWriter::Scene scene = ThreeRooms();
    scene.patches.push_back(FlatPatch(16));
    scene.soups.push_back(SquareSoup(32));
    // With perPolyCollision at "1" the soup gets collision data. Without it the soup's entry in
    // cm.surfaces stays null, and the soup cases would have no triangle collision to break.
    scene.entities = "{ \"classname\" \"worldspawn\" \"perPolyCollision\" \"1\" }";
    return BspWriter::Build(scene);
}

// Patches are written ahead of soups, so the patch is surface 0 and the soup surface 1, the
// numbers quoted in the expected texts. Both helpers return references so that a case edits the
// record in place.
dsurface_t& Patch(BspData& d) { return d.surfaces[0]; }
dsurface_t& Soup(BspData& d) { return d.surfaces[1]; }

// The lump directory starts at byte 8 and holds 8 bytes per lump, the offset first and then the
// length. For lump 2 that means the offset at byte 24 and the length at byte 28. The string must
// already hold the whole header, since nothing here checks its size.
void SetLump(std::string& bytes, int lump, int32_t offset, int32_t length) {
    std::memcpy(bytes.data() + 8 + lump * 8, &offset, 4);
    std::memcpy(bytes.data() + 12 + lump * 8, &length, 4);
}

// One way to damage the map. The change is made to the records before they are serialized, so the
// file around them stays well formed and the loader gets as far as the check under test.
struct RecordCase {
    // Start of the error text; ExpectRefused ignores whatever follows it.
    const char* expected;
    std::function<void(BspData&)> breakIt;
};

// Several values sit on an edge. The map has two surfaces, so surface number 2 is one past the
// last. The visibility lump is an 8-byte header plus 3 rows of 1 byte, so pop_back leaves 2 bytes
// for 3 clusters; 65536 clusters of 65536 bytes multiply to 2^32, which is 0 in 32 bits and would
// seem to fit. The last soup case also rewrites the indexes 2, 2, 3 to values below the new
// numVerts of 2, as they would otherwise give the bad index error instead.
const RecordCase recordCases[] = {
    {"Map with no shaders", [](BspData& d) { d.shaders.clear(); }},
    {"Map with no leafs", [](BspData& d) { d.leafs.clear(); }},
    {"Map with no planes", [](BspData& d) { d.planes.clear(); }},
    {"Map with no models", [](BspData& d) { d.models.clear(); }},
    {"Map has no nodes", [](BspData& d) { d.nodes.clear(); }},
    {"CMod_LoadLeafs: bad leaf brush range in leaf 2", [](BspData& d) { d.leafs[2].firstLeafBrush = static_cast<int>(d.leafBrushes.size()); d.leafs[2].numLeafBrushes = 1; }},
    {"CMod_LoadLeafs: bad leaf brush range in leaf 0", [](BspData& d) { d.leafs[0].numLeafBrushes = -1; }},
    {"CMod_LoadLeafs: bad leaf surface range in leaf 1", [](BspData& d) { d.leafs[1].firstLeafSurface = -1; }},
    {"CMod_LoadLeafs: bad cluster number -2 in leaf 0", [](BspData& d) { d.leafs[0].cluster = -2; }},
    {"CMod_LoadLeafs: bad cluster number 2147483647 in leaf 0", [](BspData& d) { d.leafs[0].cluster = 2147483647; }},
    {"CMod_LoadLeafs: bad area number -3 in leaf 0", [](BspData& d) { d.leafs[0].area = -3; }},
    {"CMod_LoadLeafs: area 256 in leaf 0, the area mask holds 256 areas", [](BspData& d) { d.leafs[0].area = 256; }},
    {"CMod_LoadLeafBrushes: bad brush number 9999", [](BspData& d) { d.leafBrushes[0] = 9999; }},
    {"CMod_LoadLeafBrushes: bad brush number -1", [](BspData& d) { d.leafBrushes.back() = -1; }},
    {"CMod_LoadLeafSurfaces: bad surface number 2", [](BspData& d) { d.leafSurfaces[0] = 2; }},
    {"CMod_LoadBrushSides: bad planeNum: -1", [](BspData& d) { d.brushSides[0].planeNum = -1; }},
    {"CMod_LoadBrushSides: bad planeNum: 500", [](BspData& d) { d.brushSides[3].planeNum = 500; }},
    {"CMod_LoadBrushSides: bad shaderNum: 4", [](BspData& d) { d.brushSides[0].shaderNum = 4; }},
    {"CMod_LoadBrushes: bad shaderNum: -1", [](BspData& d) { d.brushes[1].shaderNum = -1; }},
    {"CMod_LoadBrushes: bad side range in brush 0", [](BspData& d) { d.brushes[0].firstSide = static_cast<int>(d.brushSides.size()) - 3; }},
    {"CMod_LoadBrushes: bad side range in brush 1", [](BspData& d) { d.brushes[1].numSides = -6; }},
    {"CMod_LoadSubmodels: bad brush range in model 0", [](BspData& d) { d.models[0].numBrushes++; }},
    {"CMod_LoadSubmodels: bad surface range in model 1", [](BspData& d) { d.models.push_back(d.models[0]); d.models[1].firstSurface = 3; }},
    {"CMod_LoadNodes: bad planeNum 9999 in node 0", [](BspData& d) { d.nodes[0].planeNum = 9999; }},
    {"CMod_LoadNodes: bad child -9999 in node 1", [](BspData& d) { d.nodes[1].children[1] = -9999; }},
    {"CMod_LoadNodes: bad child 0 in node 1", [](BspData& d) { d.nodes[1].children[0] = 0; }},      // a loop
    {"CMod_LoadNodes: bad child 1 in node 1", [](BspData& d) { d.nodes[1].children[0] = 1; }},      // itself
    {"CMod_LoadNodes: bad child 999 in node 0", [](BspData& d) { d.nodes[0].children[0] = 999; }},
    {"CMod_LoadNodes: bad child -2147483648 in node 0", [](BspData& d) { d.nodes[0].children[1] = INT32_MIN; }},
    {"CMod_LoadVisibility: funny lump size", [](BspData& d) { d.visibility.resize(4); }},
    {"CMod_LoadVisibility: bad header (-1 clusters, 1 bytes per cluster)", [](BspData& d) { std::memset(d.visibility.data(), 0xFF, 4); }},
    {"CMod_LoadVisibility: 3 clusters of 1 bytes do not fit in 2 bytes", [](BspData& d) { d.visibility.pop_back(); }},
    {"CMod_LoadVisibility: 65536 clusters of 65536 bytes do not fit in 3 bytes",
     [](BspData& d) { int32_t big[2] = {65536, 65536}; std::memcpy(d.visibility.data(), big, 8); }},
    {"CMod_LoadVisibility: 2 clusters, but the leafs use 3", [](BspData& d) { int32_t fewer[2] = {2, 1}; std::memcpy(d.visibility.data(), fewer, 8); }},
    {"CMod_LoadVisibility: rows of 0 bytes cannot hold 3 clusters", [](BspData& d) { int32_t narrow[2] = {3, 0}; std::memcpy(d.visibility.data(), narrow, 8); }},
    {"CMod_LoadSurfaces: MAX_PATCH_VERTS", [](BspData& d) { Patch(d).patchWidth = 65; Patch(d).patchHeight = 65; }},
    {"CMod_LoadSurfaces: MAX_PATCH_VERTS", [](BspData& d) { Patch(d).patchWidth = 65537; Patch(d).patchHeight = 65537; }},
    {"CMod_LoadSurfaces: bad vertex range in surface 0", [](BspData& d) { Patch(d).firstVert = static_cast<int>(d.drawVerts.size()) - 8; }},
    {"CMod_LoadSurfaces: bad vertex range in surface 0", [](BspData& d) { Patch(d).firstVert = -1; }},
    {"CMod_LoadSurfaces: bad shaderNum: 77", [](BspData& d) { Patch(d).shaderNum = 77; }},
    {"CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes", [](BspData& d) { Patch(d).patchWidth = 3; Patch(d).patchHeight = 4; }},
    {"CM_GeneratePatchFacets: bad parameters: (1, 9", [](BspData& d) { Patch(d).patchWidth = 1; Patch(d).patchHeight = 9; }},
    {"CM_GeneratePatchFacets: bad parameters: (-3, -3", [](BspData& d) { Patch(d).patchWidth = -3; Patch(d).patchHeight = -3; }},
    {"CM_GeneratePatchFacets: source is > MAX_GRID_SIZE", [](BspData& d) {
         // The width has to be odd to get past the even-size check, and 131 x 3 is 393 vertices,
         // few enough to pass MAX_PATCH_VERTS, so the grid size is what refuses this patch.
         Patch(d).patchWidth = 131;
         Patch(d).patchHeight = 3;
         // Take the old end of the vertices before growing the array. The patch then owns exactly
         // the 393 new vertices and its vertex range is valid; read after the resize, firstVert
         // would point past the end and the range check would answer instead.
         Patch(d).firstVert = static_cast<int>(d.drawVerts.size());
         d.drawVerts.resize(d.drawVerts.size() + 131 * 3);
     }},
    {"CMod_LoadSurfaces: SHADER_MAX_VERTEXES", [](BspData& d) { Soup(d).numVerts = 10001; }},
    {"CMod_LoadSurfaces: SHADER_MAX_INDEXES", [](BspData& d) { Soup(d).numIndexes = 60001; }},
    {"CMod_LoadSurfaces: bad vertex range in surface 1", [](BspData& d) { Soup(d).numVerts = 50; }},
    {"CMod_LoadSurfaces: bad index range in surface 1", [](BspData& d) { Soup(d).firstIndex = 1; }},
    {"CMod_LoadSurfaces: bad index range in surface 1", [](BspData& d) { Soup(d).numIndexes = -3; }},
    {"CMod_LoadSurfaces: Bad index in trisoup surface", [](BspData& d) { d.drawIndexes[Soup(d).firstIndex + 2] = 4; }},
    {"CMod_LoadSurfaces: Bad index in trisoup surface", [](BspData& d) { d.drawIndexes[Soup(d).firstIndex] = -1; }},
    {"CM_GenerateTriangleSoupCollide: bad parameters: (2, ", [](BspData& d) { Soup(d).numVerts = 2; d.drawIndexes[Soup(d).firstIndex + 2] = 0; d.drawIndexes[Soup(d).firstIndex + 3] = 0; d.drawIndexes[Soup(d).firstIndex + 4] = 1; d.drawIndexes[Soup(d).firstIndex + 5] = 0; }},
};

// Loads the bytes under the name "broken", which the header and lump messages quote, and checks
// both the text and that cm was left empty. A failed ASSERT returns from this helper alone, so the
// loops that call it go on with their next case.
void ExpectRefused(const std::string& bytes, const std::string& expected) {
    // No entity override, so the entity text comes from the map's own lump. An empty optional
    // means the map loaded.
    std::optional<std::string> error = CM_TryLoadMapFromMemory("broken", bytes, std::nullopt);
    ASSERT_TRUE(error) << "loaded, expected: " << expected;
    // Comparing a prefix lets a case stop early: "bad parameters: (1, 9" leaves out the rest of
    // the message. If the error is shorter than expected, substr returns all of it and the
    // comparison fails.
    EXPECT_EQ(error->substr(0, expected.size()), expected);
    EXPECT_EQ(cm.numLeafs, 0) << "a partial map survived";
    EXPECT_EQ(cm.numPlanes, 0) << "a partial map survived";
}

// The control for the other tests: since FullMap loads as it is, a refusal there comes from the
// one thing the case changed.
TEST(MalformedMapTest, TheUnbrokenMapLoads) {
    EXPECT_FALSE(CM_TryLoadMapFromMemory("full", BspWriter::Serialize(FullMap()), std::nullopt));
    // A null entry here would mean that the soup was not made collidable, and the soup cases would
    // prove nothing.
    EXPECT_NE(cm.surfaces[1], nullptr);
    // There is no fixture to tear down, so a test that loads a map successfully has to clear the
    // shared cm itself.
    CM_ClearMap();
}

TEST(MalformedMapTest, BrokenRecordsAreRefused) {
    for (size_t i = 0; i < std::size(recordCases); i++) {
        SCOPED_TRACE(recordCases[i].expected);
        // Built anew for each case because breakIt changes it; damage from one case would
        // otherwise hide the check of the next.
        BspData data = FullMap();
        recordCases[i].breakIt(data);
        ExpectRefused(BspWriter::Serialize(data), recordCases[i].expected);
    }
}

// Lumps whose length is no whole number of records.
TEST(MalformedMapTest, FunnyLumpSizesAreRefused) {
    // The function named in the message differs between lumps, so the table gives the text for
    // each one.
    const struct {
        int lump;
        const char* expected;
    } cases[] = {
        {LUMP_SHADERS, "CMod_LoadShaders: funny lump size"},      {LUMP_LEAFBRUSHES, "MOD_LoadBmodel: funny lump size"},
        {LUMP_LEAFSURFACES, "MOD_LoadBmodel: funny lump size"},   {LUMP_LEAFS, "MOD_LoadBmodel: funny lump size"},
        {LUMP_PLANES, "MOD_LoadBmodel: funny lump size"},         {LUMP_BRUSHSIDES, "MOD_LoadBmodel: funny lump size"},
        {LUMP_BRUSHES, "MOD_LoadBmodel: funny lump size"},        {LUMP_MODELS, "CMod_LoadSubmodels: funny lump size"},
        {LUMP_NODES, "MOD_LoadBmodel: funny lump size"},          {LUMP_SURFACES, "CMod_LoadSurfaces: funny lump size"},
        {LUMP_DRAWVERTS, "CMod_LoadSurfaces: funny lump size"},   {LUMP_DRAWINDEXES, "CMod_LoadSurfaces: funny lump size"},
    };
    const std::string good = BspWriter::Serialize(FullMap());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lump);
        std::string bytes = good;
        int32_t offset, length;
        // Read the real placement first, so that the offset stays right and the length is the one
        // thing that changes.
        std::memcpy(&offset, bytes.data() + 8 + c.lump * 8, 4);
        std::memcpy(&length, bytes.data() + 12 + c.lump * 8, 4);
        // One byte less is enough, as the records of these lumps are all longer than a byte: 10
        // planes of 16 bytes would go from 160 to 159. Shrinking also keeps the lump inside the
        // file, so the placement check passes and the size check answers.
        SetLump(bytes, c.lump, offset, length - 1);
        ExpectRefused(bytes, c.expected);
    }
}

// These cases edit the serialized bytes, because the header and the lump directory exist only
// after Serialize.
TEST(MalformedMapTest, HeaderAndLumpPlacementAreChecked) {
    const std::string good = BspWriter::Serialize(FullMap());
    const int size = static_cast<int>(good.size());
    // The header is 8 bytes plus 17 lumps of 8, so 144, and 143 is one too few. Offset -16 with
    // length 16 ends at 0, so a test of the end alone would accept it. Length -36 is a whole
    // number of 36-byte nodes, so just its sign is wrong. An empty lump at size + 1 is refused
    // although it holds nothing. 0x7FFFFFF0 added to itself wraps to -32 in 32 bits, which would
    // look like an end inside the file.
    const struct {
        const char* name;
        std::function<void(std::string&)> breakIt;
        std::string expected;
    } cases[] = {
        {"empty file", [](std::string& b) { b.clear(); }, "CM_LoadMap: broken is too short for a BSP header (0 bytes)"},
        {"cut header", [](std::string& b) { b.resize(143); }, "CM_LoadMap: broken is too short for a BSP header (143 bytes)"},
        {"cut file", [](std::string& b) { b.resize(b.size() - 1); }, "CM_LoadMap: lump 16 of broken lies outside the file"},
        {"negative offset", [](std::string& b) { SetLump(b, LUMP_PLANES, -16, 16); }, "CM_LoadMap: lump 2 of broken lies outside the file"},
        {"negative length", [](std::string& b) { SetLump(b, LUMP_NODES, 144, -36); }, "CM_LoadMap: lump 3 of broken lies outside the file"},
        {"offset past the end", [size](std::string& b) { SetLump(b, LUMP_ENTITIES, size + 1, 0); }, "CM_LoadMap: lump 0 of broken lies outside the file"},
        {"length past the end", [](std::string& b) { SetLump(b, LUMP_LEAFS, 144, 0x7FFFFFF0); }, "CM_LoadMap: lump 4 of broken lies outside the file"},
        {"sum overflows", [](std::string& b) { SetLump(b, LUMP_SHADERS, 0x7FFFFFF0, 0x7FFFFFF0); }, "CM_LoadMap: lump 1 of broken lies outside the file"},
        {"version 45", [](std::string& b) { int32_t v = 45; std::memcpy(b.data() + 4, &v, 4); }, "CM_LoadMap: broken has wrong version number (45 should be 47"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        c.breakIt(bytes);
        ExpectRefused(bytes, c.expected);
    }
    // Lumps the collision map never reads may point anywhere.
    std::string bytes = good;
    // Offset and length are both impossible here, so this load would fail if the placement check
    // covered the lightmap lump.
    SetLump(bytes, LUMP_LIGHTMAPS, -5, 0x7FFFFFFF);
    EXPECT_FALSE(CM_TryLoadMapFromMemory("lightmaps", bytes, std::nullopt));
    CM_ClearMap();
}

} // namespace
