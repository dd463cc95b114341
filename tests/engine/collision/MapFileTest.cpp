// CM_LoadMap reads "maps/NAME.bsp" and the optional "maps/NAME.ent" from the loaded paks.
#include <gtest/gtest.h>

#include "FsFixture.h"
#include "MapFixtures.h"
#include "collision/cm_local.h"

namespace {
using namespace CollisionFixtures;

// Mounts two maps with identical bytes, of which just "rooms" has a .ent file, so any difference
// between them comes from that file.
class MapFileTest : public FsTest::FileSystemTest {
protected:
    void SetUp() override {
        FileSystemTest::SetUp();
        BspWriter::Scene scene = ThreeRooms();
        scene.entities = "{ \"classname\" \"worldspawn\" \"message\" \"from the lump\" }";
        const std::string bytes = Bytes(scene);
        AddDirPak("maps_1.vskdir", {{"maps/rooms.bsp", bytes}, {"maps/rooms.ent", overrideText}, {"maps/plain.bsp", bytes}});
        // The pak has to be on disk before the rescan, and the rescan has to come before Available
        // looks it up.
        Rescan();
        FS::PakPath::LoadPak(Available("maps"), std::nullopt, "", true, FS::throws);
    }
    void TearDown() override {
        CM_ClearMap();
        FileSystemTest::TearDown();
    }
    const std::string overrideText = "{ \"classname\" \"worldspawn\" \"perPolyCollision\" \"1\" }";
};

TEST_F(MapFileTest, EntFileReplacesTheEntityLump) {
    CM_LoadMap("rooms");
    EXPECT_EQ(std::string(CM_EntityString()), overrideText);
    EXPECT_TRUE(cm.perPolyCollision);
    // The point lies in the middle room, x 256 to 512, which shows that the geometry still comes
    // from the .bsp.
    EXPECT_EQ(CM_LeafArea(CM_PointLeafnum({384, 128, 64})), 1);
}

TEST_F(MapFileTest, MissingEntFileKeepsTheLump) {
    CM_LoadMap("plain");
    EXPECT_NE(std::string(CM_EntityString()).find("from the lump"), std::string::npos);
    EXPECT_FALSE(cm.perPolyCollision);
}

TEST_F(MapFileTest, MissingMapIsADrop) {
    EXPECT_DROP(CM_LoadMap("nowhere"), "Could not load maps/nowhere.bsp");
    // The empty name needs no file.
    CM_LoadMap("");
    // The empty map has a single leaf, where the three rooms would give more.
    EXPECT_EQ(CM_NumLeafs(), 1);
}

} // namespace
