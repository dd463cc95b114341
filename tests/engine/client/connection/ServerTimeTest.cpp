// The client's server time: the first snapshot that makes the game active, the nudge, and a server time
// that goes backwards (a local map restart, or a remote server's fault).
#include "ConnectionTestSupport.h"

namespace {

using namespace ConnTest;
// Drives CL_SetCGameTime with hand-made snapshots and a fixed real time of 5000, so every expected
// time can be worked out exactly. The client starts primed, the state from which a first usable
// snapshot makes it active.
class ServerTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        CL::CL_ResetActiveState();
        CL::CL_ResetConnection();
        cls.state = CL::CA_PRIMED;
        cls.realtime = 5000;
        SetCvar("cl_timeNudge", "0");
    }
    void TearDown() override { cls.state = CL::CA_DISCONNECTED; }

    void NewSnapshot(int serverTime, int flags = 0) {
        cl.snap.valid = true;
        cl.snap.serverTime = serverTime;
        cl.snap.snapFlags = flags;
        // Marks the snapshot as not yet handled, as the message parser would.
        cl.newSnapshots = true;
    }
};

TEST_F(ServerTimeTest, FirstActiveSnapshotStartsTheClock) {
    // A snapshot with the "not active" flag keeps the client waiting.
    NewSnapshot(20000, SNAPFLAG_NOT_ACTIVE);
    CL::CL_SetCGameTime();
    EXPECT_EQ(cls.state, CL::CA_PRIMED);
    SetCvar("activeAction", "set test.activeActionRan 1");
    NewSnapshot(20000);
    CL::CL_SetCGameTime();
    ASSERT_EQ(cls.state, CL::CA_ACTIVE);
    // Snapshot time minus real time: 20000 - 5000 = 15000.
    EXPECT_EQ(cl.serverTimeDelta, 15000);
    EXPECT_EQ(cl.serverTime, 20000);
    // The action is used up on activation, so a later one does not repeat it.
    EXPECT_EQ(Cvar::GetValue("activeAction"), "");

    struct Case {
        const char* nudge;
        int expected;
    };
    // With real time 5050 the unshifted server time is 5050 + 15000 = 20050. A nudge is subtracted
    // after being limited to 30 either way, so 100 gives 20020, -100 gives 20080 and 10 gives
    // 20040.
    for (const Case& c : {Case{"100", 20050 - 30}, Case{"-100", 20050 + 30}, Case{"10", 20050 - 10}}) {
        SetCvar("cl_timeNudge", c.nudge);
        // Server time is not allowed to run backwards, so the 20080 of the second round would
        // otherwise hold up the 20040 of the third.
        cl.oldServerTime = 0;
        cls.realtime = 5050;
        CL::CL_SetCGameTime();
        EXPECT_EQ(cl.serverTime, c.expected) << c.nudge;
        cls.realtime = 5000;
    }
}

TEST_F(ServerTimeTest, TimeGoingBackwardsDropsOnlyForARemoteServer) {
    for (const char* server : {"loopback", "127.0.0.1:27960"}) {
        SCOPED_TRACE(server);
        // Each address needs a client that is primed again, since the round before left it active.
        SetUp();
        Br_strncpyz(cls.servername, server, sizeof(cls.servername));
        NewSnapshot(20000);
        CL::CL_SetCGameTime();
        ASSERT_EQ(cls.state, CL::CA_ACTIVE);
        NewSnapshot(100);
        auto dropped = TestSupport::DropMessage([] { CL::CL_SetCGameTime(); });
        if (std::string(server) == "loopback") {
            EXPECT_EQ(dropped, std::nullopt);
            EXPECT_EQ(cl.oldServerTime, 100) << "the time base restarts";
        } else {
            EXPECT_EQ(dropped, std::optional<std::string>("cl.snap.serverTime < cl.oldFrameServerTime"));
        }
    }
    cl.snap.valid = false;
    EXPECT_EQ(TestSupport::DropMessage([] { CL::CL_SetCGameTime(); }), std::optional<std::string>("CL_SetCGameTime: !cl.snap.valid"));
}

} // namespace
