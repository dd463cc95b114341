// The snapshot's visibility walk over the module's entities, on three rooms joined by two closed portals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ServerTestSupport.h"
#include "collision/CollisionMap.h"

namespace {

using namespace ServerTest;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// Rooms along x: room i spans 256 * i to 256 * (i + 1), is cluster i and area i. Cluster 0 sees 0 and 1.
constexpr float VIEW_POINT[3] = {64, 64, 32};
constexpr int FIRST = 20;

class SnapshotTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        StartMap();
        sv.num_entities = std::max(sv.num_entities, 64);
        for (int i = FIRST; i < 64; i++) std::memset(SV_GentityNum(i), 0, sizeof(Game::sharedEntity_t));
    }
    Game::sharedEntity_t* Put(int number, int room, int flags = 0) {
        Game::sharedEntity_t* ent = SV_GentityNum(number);
        ent->s.number = number;
        ent->r.linked = 1;
        ent->r.svFlags = flags;
        ent->r.numClusters = 1;
        ent->r.clusternums[0] = room;
        ent->r.originCluster = room;
        ent->r.areanum = room;
        ent->r.areanum2 = -1;
        ent->s.origin[0] = 256.0f * room + 128;
        return ent;
    }
    // The entity numbers from FIRST on that a viewer (client 0) in room 0 would get.
    std::vector<int> Visible(const float* point = VIEW_POINT) {
        sv.snapshotCounter++;
        clientSnapshot_t frame;
        static int numbers[SNAPSHOT_ENTITIES_PER_CLIENT];
        int count = 0;
        SV_AddEntitiesVisibleFromPoint(point, &frame, 0, numbers, &count);
        std::vector<int> out;
        for (int i = 0; i < count; i++) {
            if (numbers[i] >= FIRST) out.push_back(numbers[i]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_P(SnapshotTest, AreasClustersAndFlags) {
    Put(20, 0);
    Put(21, 1);
    Put(22, 1, Game::SVF_BROADCAST);
    Put(23, 2);
    Put(24, 0, Game::SVF_NOCLIENT);
    Put(25, 0, Game::SVF_SINGLECLIENT | Game::SVF_NOTSINGLECLIENT)->r.singleClient = 0;
    Put(26, 0, Game::SVF_SINGLECLIENT)->r.singleClient = 0;
    Put(27, 0, Game::SVF_SINGLECLIENT)->r.singleClient = 3;
    Put(28, 1, Game::SVF_CLUSTER_PVS);
    Put(29, 0, Game::SVF_CLIENTMASK)->r.loMask = 1;
    Put(30, 0, Game::SVF_CLIENTMASK)->r.loMask = 2;
    // A dummy stands in for an entity the viewer could not see otherwise.
    Put(31, 0, Game::SVF_VISDUMMY)->s.otherEntityNum = 32;
    Put(32, 2);
    // Module data that points outside the map or the entities is ignored.
    Game::sharedEntity_t* wild = Put(33, 0);
    wild->r.numClusters = 40;
    for (int& cluster : wild->r.clusternums) cluster = 9999;
    wild->r.lastCluster = 1 << 30;
    Put(34, 0)->r.areanum = 77;
    Put(35, 0, Game::SVF_VISDUMMY)->s.otherEntityNum = 100000;

    EXPECT_EQ(Visible(), (std::vector<int>{20, 22, 26, 28, 29, 32}));

    // Opening the door to room 1 shows what is there; sv_novis shows everything the filters let through.
    CM_AdjustAreaPortalState(0, 1, true);
    EXPECT_EQ(Visible(), (std::vector<int>{20, 21, 22, 26, 28, 29, 32}));
    CM_AdjustAreaPortalState(0, 1, false);
    Cvar::SetValue("sv_novis", "1");
    EXPECT_EQ(Visible(), (std::vector<int>{20, 21, 22, 23, 26, 28, 29, 32, 33, 34}));
    Cvar::SetValue("sv_novis", "0");
}

TEST_P(SnapshotTest, LastClusterBeyondTheList) {
    // From room 2 (which sees clusters 1 and 2): sixteen listed clusters it cannot see, then the range up to lastCluster.
    const float inRoom2[3] = {640, 64, 32};
    Game::sharedEntity_t* big = Put(20, 0);
    big->r.areanum = 2;
    big->r.numClusters = 16;
    for (int& cluster : big->r.clusternums) cluster = 0;
    EXPECT_EQ(Visible(inRoom2), std::vector<int>{});
    big->r.lastCluster = 1;
    EXPECT_EQ(Visible(inRoom2), std::vector<int>{20});
    // A range that starts far below zero is walked from cluster 0 only; it used to spin for billions of steps.
    big->r.clusternums[15] = -2000000000;
    EXPECT_EQ(Visible(inRoom2), std::vector<int>{20});
    big->r.lastCluster = 0;
    EXPECT_EQ(Visible(inRoom2), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, SnapshotTest, ::testing::Values(2), KindName);

} // namespace
