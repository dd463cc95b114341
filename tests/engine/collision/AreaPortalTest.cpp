/*
 * Checks how open portals join areas into connected groups and how such a group is written out as
 * bits. Each test loads a row of rooms, opens and closes portals between their areas, then asks
 * for connections or area bits. The map and its portal counts live in the global cm, so every test
 * loads its own map first and TearDown clears it again.
 */
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "MapFixtures.h"
#include "collision/cm_local.h"
#include "framework/CvarSystem.h"

namespace {
using namespace CollisionFixtures;

class AreaPortalTest : public testing::Test {
protected:
    // The loader returns an error if it fails, so an empty result means success.
    void LoadRooms(int count) { ASSERT_FALSE(CM_TryLoadMapFromMemory("areas", Bytes(RoomRow(count)), std::nullopt)); }
    void TearDown() override {
        Cvar::SetValue("cm_noAreas", "0");
        CM_ClearMap();
    }

    // The counts form a square table with one entry for each ordered pair of areas.
    static bool AllCountsZero() { return std::all_of(cm.areaPortals, cm.areaPortals + cm.numAreas * cm.numAreas, [](int n) { return n == 0; }); }
};

TEST_F(AreaPortalTest, PortalReferenceCountsDecideConnections) {
    LoadRooms(4);
    EXPECT_TRUE(CM_AreasConnected(1, 1));
    EXPECT_FALSE(CM_AreasConnected(1, 2));

    // Opened twice, once in each order, and closed once: the count is still 1, so the areas stay
    // connected until the second close below.
    CM_AdjustAreaPortalState(1, 2, true);
    CM_AdjustAreaPortalState(2, 1, true);
    CM_AdjustAreaPortalState(1, 2, false);
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    EXPECT_TRUE(CM_AreasConnected(2, 1));

    // Connections are transitive through open portals.
    CM_AdjustAreaPortalState(2, 3, true);
    EXPECT_TRUE(CM_AreasConnected(1, 3));
    EXPECT_FALSE(CM_AreasConnected(0, 3));
    CM_AdjustAreaPortalState(3, 2, false);

    CM_AdjustAreaPortalState(1, 2, false);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    EXPECT_TRUE(AllCountsZero());

    // Closing a closed portal changes nothing.
    CM_AdjustAreaPortalState(1, 2, false);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    EXPECT_TRUE(AllCountsZero());
}

TEST_F(AreaPortalTest, NegativeAreasAreLeftAlone) {
    LoadRooms(3);
    CM_AdjustAreaPortalState(1, -1, true);
    CM_AdjustAreaPortalState(-1, 0, false);
    EXPECT_TRUE(AllCountsZero());
    // A negative area is connected to nothing, and asking about it is no error.
    EXPECT_FALSE(CM_AreasConnected(-1, 0));
    EXPECT_FALSE(CM_AreasConnected(2, -5));
}

TEST_F(AreaPortalTest, AreaBitsOfTheConnectedGroup) {
    LoadRooms(9);
    CM_AdjustAreaPortalState(3, 4, true);
    CM_AdjustAreaPortalState(8, 4, true);

    uint8_t bits[MAX_MAP_AREA_BYTES] = {};
    bits[5] = 0xAA; // the caller clears the buffer, so bytes past the used ones stay as they were
    // Nine areas need two bytes. The group is 3, 4 and 8: bits 3 and 4 give 0x18, and area 8 is
    // bit 0 of the second byte.
    EXPECT_EQ(CM_WriteAreaBits(bits, 4), 2);
    EXPECT_EQ(bits[0], 0x18);
    EXPECT_EQ(bits[1], 0x01);
    EXPECT_EQ(bits[5], 0xAA);

    uint8_t all[MAX_MAP_AREA_BYTES] = {};
    // Area -1 stands for all areas and fills whole bytes, including the bits past area 8.
    EXPECT_EQ(CM_WriteAreaBits(all, -1), 2);
    EXPECT_EQ(all[0], 0xFF);
    EXPECT_EQ(all[1], 0xFF);
    EXPECT_EQ(all[2], 0);
}

TEST_F(AreaPortalTest, NoAreasConnectsEverything) {
    LoadRooms(9);
    Cvar::SetValue("cm_noAreas", "1");
    EXPECT_TRUE(CM_AreasConnected(0, 8));
    // The cvar is looked at before the area numbers, so even -1 counts as connected.
    EXPECT_TRUE(CM_AreasConnected(-1, 3));
    uint8_t bits[MAX_MAP_AREA_BYTES] = {};
    EXPECT_EQ(CM_WriteAreaBits(bits, 2), 2);
    EXPECT_EQ(bits[0], 0xFF);
    EXPECT_EQ(bits[1], 0xFF);
    EXPECT_EQ(bits[2], 0);
}

TEST_F(AreaPortalTest, BadAreaNumbersAreDrops) {
    // Valid areas are 0 to 2, so 3 is the first bad number.
    LoadRooms(3);
    uint8_t bits[MAX_MAP_AREA_BYTES] = {};
    EXPECT_DROP(CM_AdjustAreaPortalState(0, 3, true), "CM_AdjustAreaPortalState: bad area number");
    EXPECT_DROP(CM_AreasConnected(3, 0), "area >= cm.numAreas");
    EXPECT_DROP(CM_WriteAreaBits(bits, 7), "CM_WriteAreaBits: bad area number 7");
    // The refused change must not have touched a count.
    EXPECT_TRUE(AllCountsZero());
}

} // namespace
