/*
 * Checks what the collision map loader puts into the shared global cm, and what the query
 * functions then answer from it. The tests generate a small scene, serialize it and load it from
 * memory, so no files or paks are involved. Most go through the fixture's Load, which fails on an
 * error and stores the map under the name "test"; the fixture clears cm after each test so that no
 * map leaks into the next. Further tests cover refused maps, entity text, the extra box brush and
 * the empty map.
 */
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "LogCapture.h"
#include "MapFixtures.h"
#include "collision/cm_local.h"
#include "framework/CvarSystem.h"

namespace {
using namespace CollisionFixtures;

class MapLoadTest : public testing::Test {
protected:
    void TearDown() override { CM_ClearMap(); }

    // Without entities the text comes from the map's own lump. A failed ASSERT ends this helper
    // but not the calling test, whose later checks then run against whatever cm holds.
    void Load(const std::string& bytes, const std::optional<std::string>& entities = std::nullopt) {
        std::optional<std::string> error = CM_TryLoadMapFromMemory("test", bytes, entities);
        ASSERT_FALSE(error) << *error;
    }
};

TEST_F(MapLoadTest, BothVersionsLoadWithTheirRecords) {
    BspWriter::Scene scene = ThreeRooms();
    BspWriter::BspData data = BspWriter::Build(scene);
    // The same records are written once per version, and the second load replaces the first map
    // without a CM_ClearMap between them.
    for (int version : {BSP_VERSION_BRUME3, BSP_VERSION_TARNWICK}) {
        SCOPED_TRACE(version);
        Load(BspWriter::Serialize(data, version));
        EXPECT_EQ(cm.numShaders, static_cast<int>(data.shaders.size()));
        EXPECT_EQ(cm.numPlanes, static_cast<int>(data.planes.size()));
        EXPECT_EQ(cm.numNodes, static_cast<int>(data.nodes.size()));
        EXPECT_EQ(cm.numLeafs, static_cast<int>(data.leafs.size()));
        EXPECT_EQ(cm.numBrushes, static_cast<int>(data.brushes.size()));
        EXPECT_EQ(cm.numBrushSides, static_cast<int>(data.brushSides.size()));
        EXPECT_EQ(cm.numSubModels, 1);
        EXPECT_EQ(cm.numClusters, 3);
        EXPECT_EQ(cm.numAreas, 3);
        EXPECT_TRUE(cm.vised);
        // Bounds come from the axial sides: the first wall of room 0 is its -X wall.
        EXPECT_EQ(cm.brushes[0].bounds[0].x, -16);
        // The wall is 16 units thick and stands outside the room, so it spans x -16 to 0. It also
        // reaches 16 above the 128-unit ceiling, hence 144.
        EXPECT_EQ(cm.brushes[0].bounds[1].x, 0);
        EXPECT_EQ(cm.brushes[0].bounds[1].z, 144);
    }
}

TEST_F(MapLoadTest, PointLeafnumFindsTheLeafOfEachPoint) {
    Load(Bytes(ThreeRooms()));
    // Rooms meet at x 256 and 512. A point exactly on 256 goes to the front side, room 1, while
    // 255.5 is still room 0. The last four points lie inside walls or the ceiling, where the leaf
    // is solid and has cluster and area -1.
    struct Case {
        Vec3f point;
        int cluster, area;
    } cases[] = {
        {{128, 128, 64}, 0, 0},  {{384, 128, 64}, 1, 1},   {{640, 128, 64}, 2, 2},
        {{0, 128, 64}, 0, 0}, // on a splitting plane: the front side
        {{255.5f, 1, 1}, 0, 0},  {{256, 1, 1}, 1, 1},      {{767, 255, 127}, 2, 2},
        {{-8, 128, 64}, -1, -1}, {{128, 128, 136}, -1, -1}, {{384, -8, 64}, -1, -1}, {{780, 128, 64}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << " " << c.point.y << " " << c.point.z);
        int leaf = CM_PointLeafnum(c.point);
        ASSERT_GE(leaf, 0);
        ASSERT_LT(leaf, CM_NumLeafs());
        EXPECT_EQ(CM_LeafCluster(leaf), c.cluster);
        EXPECT_EQ(CM_LeafArea(leaf), c.area);
    }
}

TEST_F(MapLoadTest, ClusterPVSReturnsEachClustersRow) {
    Load(Bytes(ThreeRooms()));
    // Bit i of a row is set when cluster i is visible. Cluster 2 sees 1 and 2, so its row is 2 +
    // 4, or 0b110. Three clusters fit in one byte.
    const uint8_t expected[] = {0b011, 0b111, 0b110};
    for (int cluster = 0; cluster < 3; cluster++) EXPECT_EQ(CM_ClusterPVS(cluster)[0], expected[cluster]) << cluster;
    // Clusters outside the map read the start of the data.
    EXPECT_EQ(CM_ClusterPVS(-1), CM_ClusterPVS(0));
    EXPECT_EQ(CM_ClusterPVS(3), CM_ClusterPVS(0));
}

TEST_F(MapLoadTest, WithoutVisibilityEveryClusterSeesEveryCluster) {
    // Forty clusters need just 5 bytes of bits, yet the row is expected to be 64 bytes long, and
    // the loop below reads all of them.
    BspWriter::Scene scene = RoomRow(40);
    scene.vis = BspWriter::VisMode::NONE;
    Load(Bytes(scene));
    EXPECT_FALSE(cm.vised);
    EXPECT_EQ(CM_NumClusters(), 40);
    EXPECT_EQ(cm.clusterBytes, 64);
    for (int cluster : {0, 17, 39}) {
        const uint8_t* row = CM_ClusterPVS(cluster);
        // The same pointer for different clusters: without visibility data they share one row of
        // set bits.
        EXPECT_EQ(row, CM_ClusterPVS(0));
        for (int i = 0; i < 64; i++) ASSERT_EQ(row[i], 0xFF) << i;
    }
    // Room 17 starts at x 1088, so 1120 and 1089 are both inside it and must give the same leaf.
    EXPECT_EQ(CM_PointLeafnum({64 * 17 + 32, 32, 32}), CM_PointLeafnum({64 * 17 + 1, 1, 1}));
    EXPECT_EQ(CM_LeafCluster(CM_PointLeafnum({64 * 17 + 32, 32, 32})), 17);
}

// The renderer trusts shared rows to be its own map's: only the loaded map with vis hands them out.
TEST_F(MapLoadTest, VisibilityIsSharedOnlyForTheLoadedMap) {
    Load(Bytes(ThreeRooms()));
    // Load named the map "test", which matches "maps/test.bsp" whatever the letter case. The bare
    // name, a longer extension and an empty string must not match.
    EXPECT_EQ(CM_VisibilityForWorld("maps/test.bsp"), CM_ClusterPVS(0));
    EXPECT_EQ(CM_VisibilityForWorld("maps/TEST.bsp"), CM_ClusterPVS(0));
    for (const char* other : {"maps/other.bsp", "test", "maps/test.bsp2", ""}) EXPECT_EQ(CM_VisibilityForWorld(other), nullptr) << other;

    // This map is loaded under the same name, so the null result below comes from the missing
    // visibility and not from a name mismatch.
    BspWriter::Scene unvised = RoomRow(4);
    unvised.vis = BspWriter::VisMode::NONE;
    Load(Bytes(unvised));
    EXPECT_EQ(CM_VisibilityForWorld("maps/test.bsp"), nullptr);
    CM_ClearMap();
    EXPECT_EQ(CM_VisibilityForWorld("maps/test.bsp"), nullptr);
}

TEST_F(MapLoadTest, WrongVersionIsRefusedNamingBothVersions) {
    std::string bytes = Bytes(ThreeRooms());
    int32_t version = 45;
    // The version is the second 4-byte field of the header.
    std::memcpy(bytes.data() + 4, &version, 4);
    std::optional<std::string> error = CM_TryLoadMapFromMemory("room3", bytes, std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "CM_LoadMap: room3 has wrong version number (45 should be 47 for Tarnwick or 46 for Brume3)");
}

TEST_F(MapLoadTest, MalformedMapIsADropAndLeavesNoPartialMap) {
    std::string bytes = Bytes(ThreeRooms());
    // 200 bytes still hold the whole 144-byte header, so the load gets past the length check and
    // fails on a lump that reaches beyond the cut.
    bytes.resize(200);
    // CM_LoadMapFromMemory raises a drop where CM_TryLoadMapFromMemory returns the text;
    // DropMessage hands back the message of that drop.
    EXPECT_THAT(TestSupport::DropMessage([&] { CM_LoadMapFromMemory("cut", bytes, std::nullopt); }),
                testing::Optional(testing::StartsWith("CM_LoadMap: lump ")));
    EXPECT_EQ(cm.numLeafs, 0);
    EXPECT_EQ(cm.numPlanes, 0);
}

TEST_F(MapLoadTest, EntityTextAndItsWorldspawnKeys) {
    BspWriter::Scene scene = ThreeRooms();
    // The soup is added first, but patches are written ahead of soups, so the patch is still
    // surface 0 and the soup surface 1.
    scene.soups.push_back(SquareSoup(32));
    scene.patches.push_back(FlatPatch(16));
    scene.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    const std::string bytes = Bytes(scene);
    const std::string endWarning = "unexpected end of entities string while parsing worldspawn";
    // Keys count as they are read. In "text ends early" perPolyCollision has taken effect before
    // the end is noticed, so the soup collides despite the warning; after the classname
    // 'info_null' reading stops and the key behind it has no effect.
    struct Case {
        const char* name;
        std::optional<std::string> override;
        bool soupCollides;
        std::string warning; // empty: none
    } cases[] = {
        {"lump text", std::nullopt, false, ""},
        {"override replaces the lump", "{\n\"classname\" \"worldspawn\"\n\"perPolyCollision\" \"1\"\n}\n", true, ""},
        {"key case does not matter", "{ \"CLASSNAME\" \"WorldSpawn\" \"PERPOLYCOLLISION\" \"1\" }", true, ""},
        {"other values do not count", "{ \"classname\" \"worldspawn\" \"perPolyCollision\" \"2\" }", false, ""},
        {"reading stops at another classname", "{ \"classname\" \"info_null\" \"perPolyCollision\" \"1\" }", false, "expected worldspawn, found 'info_null'"},
        {"text ends early", "{ \"perPolyCollision\" \"1\"", true, endWarning},
        {"empty text", "", false, endWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::CapturedLog log;
        Load(bytes, c.override);
        if (c.warning.empty()) {
            // The warnings in the table all contain "worldspawn", so searching for that word
            // covers them.
            EXPECT_FALSE(log.Contains("worldspawn")) << "unexpected warning";
        } else {
            EXPECT_TRUE(log.Contains(c.warning));
        }
        // An empty override is still an override: it replaces the lump with "" and does not fall
        // back to it.
        EXPECT_STREQ(CM_EntityString(), c.override ? c.override->c_str() : scene.entities.c_str());
        EXPECT_EQ(cm.perPolyCollision, c.soupCollides);
        ASSERT_EQ(cm.numSurfaces, 2);
        EXPECT_NE(cm.surfaces[0], nullptr); // patches always collide
        EXPECT_EQ(cm.surfaces[1] != nullptr, c.soupCollides);
    }
}

TEST_F(MapLoadTest, ForceTrianglesMakesSoupsCollide) {
    BspWriter::Scene scene = ThreeRooms();
    scene.soups.push_back(SquareSoup(32));
    // Set before the load, because that is when the loader decides which surfaces collide, and
    // reset straight after so that other tests see the default. The reset runs even if Load fails,
    // as its ASSERT leaves just the helper.
    Cvar::SetValueForce("cm_forceTriangles", "1");
    Load(Bytes(scene));
    Cvar::SetValueForce("cm_forceTriangles", "0");
    ASSERT_NE(cm.surfaces[0], nullptr);
    EXPECT_EQ(cm.surfaces[0]->type, MST_TRIANGLE_SOUP);
    EXPECT_EQ(cm.surfaces[0]->contents, CONTENTS_SOLID);
    EXPECT_EQ(cm.surfaces[0]->sc->numFacets, 2);
}

TEST_F(MapLoadTest, BoxBrushFollowsTheMapsBrushes) {
    Load(Bytes(ThreeRooms()));
    // The box sits one past the map's own brushes and is not included in numBrushes, so the arrays
    // need room beyond their counts. The same goes for its entry in leafbrushes and its planes.
    const cbrush_t& box = cm.brushes[cm.numBrushes];
    EXPECT_EQ(box.contents, CONTENTS_BODY);
    EXPECT_EQ(box.numsides, 6);
    EXPECT_EQ(cm.leafbrushes[cm.numLeafBrushes], cm.numBrushes);
    for (int k = 0; k < 6; k++) {
        const cplane_t* plane = box.sides[k].plane;
        // The box has 12 planes in pairs of opposite normals. Even sides take the first of their
        // pair and odd sides the second: side 2 uses plane numPlanes + 4, side 3 uses numPlanes +
        // 7. Side 3 is axis 1 facing down, so its type is 3 + 1 = 4 and its signbits are 1 << 1 =
        // 2.
        EXPECT_EQ(plane, &cm.planes[cm.numPlanes + 2 * k + (k & 1)]);
        EXPECT_EQ(plane->normal[k >> 1], (k & 1) ? -1 : 1);
        EXPECT_EQ(plane->type, (k & 1) ? 3 + (k >> 1) : k >> 1);
        EXPECT_EQ(plane->signbits, (k & 1) ? 1 << (k >> 1) : 0);
    }
}

TEST_F(MapLoadTest, PlaneTypesAndSignbits) {
    BspWriter::BspData data = BspWriter::Build(ThreeRooms());
    // Appended after Build, so no node or brush side refers to these planes and the tree stays as
    // it was.
    data.planes.push_back({{0.6f, -0.8f, 0}, 5});
    data.planes.push_back({{0, 0, 0}, 0});
    data.planes.push_back({{0, -1, 0}, 0});
    Load(BspWriter::Serialize(data));
    int n = static_cast<int>(data.planes.size());
    EXPECT_EQ(cm.planes[n - 3].type, 3);
    // Signbits has one bit per negative component; only y is negative, so bit 1 gives 2.
    EXPECT_EQ(cm.planes[n - 3].signbits, 2);
    EXPECT_EQ(cm.planes[n - 2].type, 4);
    // Here {0, -1, 0} gets type 3, whereas the box brush's own plane with that normal has type 4,
    // so the two numberings must not be mixed.
    EXPECT_EQ(cm.planes[n - 1].type, 3); // only a positive unit normal is axial
    EXPECT_EQ(cm.planes[n - 1].signbits, 2);
}

TEST_F(MapLoadTest, EmptyNameMakesTheEmptyMap) {
    // The name decides this, not the missing bytes: with any other name, zero bytes are refused as
    // too short for a header.
    ASSERT_FALSE(CM_TryLoadMapFromMemory("", {}, std::nullopt));
    EXPECT_EQ(CM_NumLeafs(), 1);
    EXPECT_EQ(CM_PointLeafnum({1000, -5, 3}), 0);
    EXPECT_EQ(CM_LeafCluster(0), 0);
    EXPECT_EQ(CM_LeafArea(0), 0);
    EXPECT_EQ(CM_NumClusters(), 1);
    EXPECT_EQ(cm.numAreas, 1);
    EXPECT_EQ(cm.numSubModels, 1);
    EXPECT_EQ(CM_ClusterPVS(0)[0], 0xFF);
    EXPECT_TRUE(CM_AreasConnected(0, 0));
    EXPECT_STREQ(CM_EntityString(), "");
}

} // namespace
