// Loading bspwriter maps into the renderer's world: the tree, brush models, entities and visibility,
// and the drop or warning each malformed file gets.
#include <cstring>
#include <functional>

#include "RendererFixture.h"
#include "WorldFixture.h"

namespace WorldTest {
namespace {

// Copying bytes works at any offset, aligned or not. The caller must keep offset + sizeof(T)
// within the string.
template <typename T> void Put(std::string& bytes, size_t offset, T value) { std::memcpy(&bytes[offset], &value, sizeof(T)); }
template <typename T> T GetAt(const std::string& bytes, size_t offset) {
    T value;
    std::memcpy(&value, &bytes[offset], sizeof(T));
    return value;
}
// The header opens with 8 bytes, the version being the second four, then holds 8 bytes for each
// lump: its file offset, then its length. Lump 1 is therefore at 16 and its length at 20.
constexpr size_t LumpOffset(int lump) { return 8 + 8 * lump; }

TEST_F(World, LoadsTheTreeTheBrushModelsAndTheCounts) {
    for (int version : {46, 47}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(Load(BspWriter::Serialize(BspWriter::Build(TwoRooms()), version)), std::nullopt);
        ASSERT_NE(renderState.world, nullptr);
        EXPECT_TRUE(renderState.worldLoaded);
        EXPECT_STREQ(renderState.world->baseName, "test");
        EXPECT_TRUE(lines.Contains("...loaded 0 faces, 1 meshes, 1 trisurfs, 0 flares 0 foliages"));
        EXPECT_TRUE(lines.Contains("no fog volumes loaded"));

        // The rooms end at z 64, so the third point, at z 100, is in solid space and has cluster
        // -1.
        EXPECT_EQ(R_PointInLeaf({64, 64, 32})->cluster, 0);
        EXPECT_EQ(R_PointInLeaf({192, 64, 32})->area, 1);
        EXPECT_EQ(R_PointInLeaf({64, 64, 100})->cluster, -1);
        for (int i = 0; i < renderState.world->numNodes; i++) {
            const worldNode_t& node = renderState.world->nodes[i];
            // Node 0 is the root, and no other node may lack a parent.
            EXPECT_EQ(node.parent == nullptr, i == 0);
            // Contents of -1 mark an inner node. Leaves share the array but have no children to
            // follow.
            if (node.contents == -1) {
                EXPECT_EQ(node.children[0]->parent, &node);
                EXPECT_EQ(node.children[1]->parent, &node);
            }
        }

        int handle = RE_RegisterModel("*0");
        ASSERT_GT(handle, 0);
        EXPECT_EQ(R_GetModelByHandle(handle)->type, MOD_BSP);
        float mins[3], maxs[3];
        RE_ModelBounds(handle, mins, maxs);
        // The rooms run from 0 to 256 in x, and the model's bounds lie 16 units further out on
        // both sides.
        EXPECT_EQ(mins[0], -16);
        EXPECT_EQ(maxs[0], 272);
        // The map has a single submodel, so the next name gets handle 0. A handle out of range
        // resolves to that same model rather than reading past the table.
        EXPECT_EQ(RE_RegisterModel("*1"), 0);
        EXPECT_EQ(R_GetModelByHandle(4000), R_GetModelByHandle(0));
        R_ModelInit();
    }
}

// R_inPVS reads the viewer's own row, R_inPVVS the union of the rows of all clusters the viewer
// sees. Room 0 sees 0 and 1, and room 1 sees 1 and 2, so room 2 is outside the first set of room 0
// but inside the second. The rows are one-sided on purpose: room 0 sees room 1 but not the
// reverse, so swapped arguments would fail.
TEST_F(World, VisibilityAnswersFromTheRowsAndTheirUnion) {
    BspWriter::Scene scene = TwoRooms();
    scene.rooms.push_back({{256, 0, 0}, {384, 128, 64}, 2, 2});
    scene.visibleClusters = {{0, 1}, {1, 2}, {2}};
    ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
    const float room0[3] = {64, 64, 32}, room1[3] = {192, 64, 32}, room2[3] = {320, 64, 32}, solid[3] = {64, 64, 100};
    struct Case {
        const float* from;
        const float* to;
        bool pvs, pvvs;
    } cases[] = {
        {room0, room0, true, true},   {room0, room1, true, true},   {room0, room2, false, true},
        {room1, room0, false, false}, {room2, room1, false, false}, {room1, room2, true, true},
        // Outside every cluster: the viewer sees all, nothing sees into solid.
        {solid, room2, true, true},   {room0, solid, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from[0] << " -> " << c.to[0]);
        EXPECT_EQ(R_inPVS(c.from, c.to), c.pvs);
        EXPECT_EQ(R_inPVVS(c.from, c.to), c.pvvs);
    }

    // With no visibility data everything is visible, even the solid point that the rows ruled out.
    scene.vis = BspWriter::VisMode::NONE;
    ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
    EXPECT_TRUE(R_inPVS(room1, room0));
    EXPECT_TRUE(R_inPVS(room0, solid));
}

TEST_F(World, EntityTokensComeFromTheLumpOrTheOverrideAndRewind) {
    std::string bsp = BspWriter::Serialize(BspWriter::Build(TwoRooms()));
    ASSERT_EQ(Load(bsp), std::nullopt);
    std::vector<std::string> tokens;
    // Room for seven characters and the terminator, so longer tokens are cut, not overrun:
    // "classname" comes back as "classna". A quoted value is one token, blanks included, hence "64
    // 64 2".
    char buffer[8];
    while (RE_GetEntityToken(buffer, sizeof(buffer))) tokens.push_back(buffer);
    std::vector<std::string> expected = {"{", "classna", "worldsp", "message", "two roo", "}", "{", "classna", "info_pl", "origin", "64 64 2", "}"};
    EXPECT_EQ(tokens, expected);
    // The call that reported the end also rewound the text, so the next one starts again at the
    // first brace.
    ASSERT_TRUE(RE_GetEntityToken(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "{");

    // The .ent file replaces the lump entirely: the player start, which only the lump has, is gone
    // from the tokens.
    ASSERT_EQ(Load(bsp, {{"maps/test.ent", "{ \"classname\" \"worldspawn\" }"}}), std::nullopt);
    tokens.clear();
    while (RE_GetEntityToken(buffer, sizeof(buffer))) tokens.push_back(buffer);
    EXPECT_EQ(tokens, (std::vector<std::string>{"{", "classna", "worldsp", "}"}));
}

// The bits are cut to a whole number and held to 0 through 3, so 7 gives 3 and 1.9 gives 1. A
// remap without its semicolon ends the parsing, so the key after it is not applied and the bits
// stay 2.
TEST_F(World, WorldspawnKeys) {
    struct Case {
        std::string keys;
        int overBrightBits;
        std::string warning;
    } cases[] = {
        {"\"mapOverBrightBits\" \"7\"", 3, ""},
        {"\"mapOverBrightBits\" \"-2\"", 0, ""},
        {"\"mapOverBrightBits\" \"1.9\"", 1, ""},
        {"\"remapshader\" \"a\" \"mapOverBrightBits\" \"1\"", 2, "no semi colon in shaderremap 'a'"},
        {"\"gridsize\" \"0 0 0\"", 2, "gridsize '0 0 0' is not three positive numbers"},
        {"\"classname\" \"light\"", 2, "expected worldspawn found 'light'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        BspWriter::Scene scene = TwoRooms();
        scene.entities = "{\n" + c.keys + "\n}\n";
        // A load may change the bits and doesn't reset them, so each case starts from 2.
        tr.mapOverBrightBits = 2;
        ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
        EXPECT_EQ(tr.mapOverBrightBits, c.overBrightBits);
        if (!c.warning.empty()) {
            EXPECT_TRUE(lines.Contains(c.warning));
        }
    }
    tr.mapOverBrightBits = 2;
}

TEST_F(World, SecondLoadAndMissingFileDrop) {
    ASSERT_EQ(Load(BspWriter::Build(TwoRooms())), std::nullopt);
    EXPECT_DROP(RE_LoadWorldMap("maps/test.bsp"), "ERROR: attempted to redundantly load world map");
    // Drops the loaded world. Otherwise the next call would stop at the redundant load and never
    // look for the file.
    R_ModelInit();
    EXPECT_DROP(RE_LoadWorldMap("maps/none.bsp"), "RE_LoadWorldMap: maps/none.bsp not found");
}

// Every malformed file a pak may carry gets its drop, before anything is read out of range.
TEST_F(World, MalformedMapsDrop) {
    const std::string good = BspWriter::Serialize(BspWriter::Build(TwoRooms()));
    using Edit = std::function<void(std::string&)>;
    using DataEdit = std::function<void(BspWriter::BspData&)>;
    // Edits the finished file, for faults in the header itself, such as versions, offsets and
    // lengths, that Serialize would not write.
    auto bytes = [&](Edit edit) {
        std::string b = good;
        edit(b);
        return b;
    };
    // Edits the map before it is serialized, so the header stays consistent and the load gets as
    // far as the faulty record.
    auto data = [&](DataEdit edit) {
        BspWriter::BspData d = BspWriter::Build(TwoRooms());
        edit(d);
        return BspWriter::Serialize(d);
    };
    // An empty message accepts any drop. A negative child names leaf -(child + 1), so -500 is
    // reported as leaf 499. The soup has vertexes 0 to 2, which makes index 3 the first bad one,
    // and a patch of 5 x 3 needs 15 vertexes where the file has 9.
    struct Case {
        const char* what;
        std::string file;
        std::string message;
    } cases[] = {
        {"short", good.substr(0, 100), "RE_LoadWorldMap: maps/test.bsp is too short for a BSP header (100 bytes)"},
        {"version 45", bytes([](std::string& b) { Put<int32_t>(b, 4, 45); }),
         "RE_LoadWorldMap: maps/test.bsp has wrong version number (45 should be 47 for Tarnwick or 46 for Brume3)"},
        {"version 48", bytes([](std::string& b) { Put<int32_t>(b, 4, 48); }),
         "RE_LoadWorldMap: maps/test.bsp has wrong version number (48 should be 47 for Tarnwick or 46 for Brume3)"},
        {"lump beyond the file", bytes([](std::string& b) { Put<int32_t>(b, LumpOffset(LUMP_PLANES) + 4, 0x7ffffff0); }), ""},
        {"negative offset", bytes([](std::string& b) { Put<int32_t>(b, LumpOffset(LUMP_NODES), -16); }), ""},
        {"funny lump", bytes([](std::string& b) { Put<int32_t>(b, LumpOffset(LUMP_SHADERS) + 4, GetAt<int32_t>(b, LumpOffset(LUMP_SHADERS) + 4) + 1); }),
         "LoadMap: funny lump size in maps/test.bsp"},
        {"node plane", data([](BspWriter::BspData& d) { d.nodes[0].planeNum = 999; }), "LoadMap: node 0 has plane number 999 out of range"},
        {"node child", data([](BspWriter::BspData& d) { d.nodes[0].children[0] = 50; }), "LoadMap: node 0 has child node 50 out of range"},
        {"node leaf", data([](BspWriter::BspData& d) { d.nodes[0].children[1] = -500; }), "LoadMap: node 0 has child leaf 499 out of range"},
        {"node cycle", data([](BspWriter::BspData& d) { d.nodes.back().children[0] = 0; }), ""},
        {"leaf surfaces", data([](BspWriter::BspData& d) { d.leafs[0].numLeafSurfaces = 100; }), "LoadMap: leaf 0 has leaf surfaces 0 + 100 out of range"},
        {"mark surface", data([](BspWriter::BspData& d) { d.leafSurfaces[0] = 7; }), "LoadMap: invalid surface number 7"},
        {"submodel", data([](BspWriter::BspData& d) { d.models[0].numSurfaces = 3; }), "LoadMap: submodel 0 has surfaces 0 + 3 out of range"},
        {"area", data([](BspWriter::BspData& d) { d.leafs.back().area = 256; }), ""},
        {"shader", data([](BspWriter::BspData& d) { d.surfaces[0].shaderNum = 9; }), "ShaderForShaderNum: bad num 9"},
        {"fog number", data([](BspWriter::BspData& d) { d.surfaces[1].fogNum = 0; }), "LoadMap: surface 1 has fog number 0 out of range"},
        {"vertex range", data([](BspWriter::BspData& d) { d.surfaces[1].firstVert = 10; }), "LoadMap: surface 1 has vertexes 10 + 3 out of range"},
        {"index range", data([](BspWriter::BspData& d) { d.surfaces[1].numIndexes = 6; }), "LoadMap: surface 1 has indexes 0 + 6 out of range"},
        {"index value", data([](BspWriter::BspData& d) { d.drawIndexes[2] = 3; }), "Bad index in face surface"},
        {"surface kind", data([](BspWriter::BspData& d) { d.surfaces[1].surfaceType = 6; }), "Bad surfaceType"},
        {"patch width 65", data([](BspWriter::BspData& d) { d.surfaces[0].patchWidth = 65; }), "ParseMesh: bad size"},
        {"patch negative", data([](BspWriter::BspData& d) { d.surfaces[0].patchHeight = -3; }), "ParseMesh: bad size"},
        {"patch vertexes", data([](BspWriter::BspData& d) { d.surfaces[0].patchWidth = 5; }), "LoadMap: patch 0 has 9 vertexes for a 5 x 3 grid"},
        {"fog brush", data([](BspWriter::BspData& d) { dfog_t f{}; f.brushNum = 900; d.fogs.push_back(f); }), "fog brushNumber out of range"},
        {"fog side", data([](BspWriter::BspData& d) {
             dfog_t f{};
             // The brush claims six sides but starts three before the end of the list, so its last
             // three lie beyond it. Its own number is valid, so the fault is found at the sides.
             d.brushes.push_back({static_cast<int32_t>(d.brushSides.size()) - 3, 6, 0});
             f.brushNum = static_cast<int32_t>(d.brushes.size()) - 1;
             d.fogs.push_back(f);
         }),
         "fog brush sideNumber out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string> message = Load(c.file);
        ASSERT_TRUE(message.has_value());
        if (!c.message.empty()) {
            EXPECT_EQ(*message, c.message);
        }
        // A drop must leave no half-built world behind for later lookups to use.
        EXPECT_EQ(renderState.world, nullptr);
    }
}

TEST_F(World, RecoverableFaultsWarnAndLoad) {
    // A visibility header promising more rows than its lump holds: no vis.
    BspWriter::BspData vis = BspWriter::Build(TwoRooms());
    int32_t clusters = 40;
    // The visibility lump begins with its cluster count. Only that is changed, so the rows behind
    // it are too few for 40 clusters.
    std::memcpy(vis.visibility.data(), &clusters, 4);
    ASSERT_EQ(Load(vis), std::nullopt);
    EXPECT_TRUE(lines.Contains("drawing without vis"));
    EXPECT_EQ(renderState.world->vis, nullptr);
    const float room0[3] = {64, 64, 32}, room1[3] = {192, 64, 32};
    EXPECT_TRUE(R_inPVS(room1, room0));

    // Patches of 2 or of an even width read past their control grid: skipped.
    for (int width : {2, 4}) {
        BspWriter::BspData patch = BspWriter::Build(TwoRooms());
        patch.surfaces[0].patchWidth = width;
        // The vertex count follows the width, because a patch whose count differs from its grid
        // drops the map instead of being skipped. The wider patch needs 12 vertexes, just what the
        // 9 of the patch and 3 of the soup provide.
        patch.surfaces[0].numVerts = width * 3;
        ASSERT_EQ(Load(patch), std::nullopt);
        EXPECT_TRUE(lines.Contains("skipped"));
        // The skipped patch keeps its place in the array, so surface numbers stored elsewhere in
        // the map still point at the right surfaces.
        EXPECT_EQ(*renderState.world->surfaces[0].data, SF_SKIP);
    }
}

} // namespace
} // namespace WorldTest
