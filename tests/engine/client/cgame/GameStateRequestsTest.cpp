// The cgame's snapshot and user-command requests on the engine side: which numbers are valid, and the
// server commands handed out once with the snapshot they came before.
#include "ConnectionTestSupport.h"

namespace {

using namespace ConnTest;
// Well above the ring's length, so a number that has just left the ring is still positive: 68 has
// to be refused for its age, not for its sign.
constexpr int LATEST = 100;

class GameStateRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CL::CL_ResetActiveState();
        CL::CL_ResetConnection();
        // Every message from LATEST - 40 on carried a valid snapshot.
        for (int n = LATEST - 40; n <= LATEST; n++) {
            // The loop writes 41 messages into a ring that the cases below show to hold 32, so the
            // oldest are overwritten: 68 and 100 share a slot, which ends up holding 100.
            CL::clSnapshot_t& slot = cl.snapshots[CL::RingIndex(n, PACKET_BACKUP)];
            slot.valid = true;
            slot.messageNum = n;
            slot.serverTime = n * 50;
            slot.serverCommandNum = 2;
        }
        // A copy, taken once the ring is filled. Later changes to the ring slot do not reach
        // cl.snap.
        cl.snap = cl.snapshots[CL::RingIndex(LATEST, PACKET_BACKUP)];
        Br_strncpyz(clc.serverCommands[1], "print a", MAX_STRING_CHARS);
        Br_strncpyz(clc.serverCommands[2], "popup b", MAX_STRING_CHARS);
        // Matches the serverCommandNum of the snapshots, so both commands count as received.
        clc.serverCommandSequence = 2;
    }
};

TEST_F(GameStateRequestsTest, SnapshotNumbersOutsideTheRingAreNotValid) {
    struct Case {
        int number;
        bool valid;
    };
    // With LATEST at 100 the window runs from 69 to 100. INT32_MIN is there for the arithmetic:
    // its distance from 100 does not fit in an int.
    const Case cases[] = {{LATEST, true}, {LATEST - 31, true}, {LATEST - 32, false}, {0, false}, {-1, false}, {INT32_MIN, false}};
    for (const Case& c : cases) {
        CL::SnapshotReply reply;
        // Makes commands 1 and 2 pending again, as an earlier accepted case has used them up.
        clc.lastExecutedServerCommand = 0;
        CL::CL_GetSnapshot(c.number, reply);
        EXPECT_EQ(reply.valid, c.valid) << c.number;
        if (c.valid) { EXPECT_EQ(reply.serverTime, c.number * 50) << c.number; }
        // A refused request hands out no commands and keeps them for the next one.
        if (!c.valid) { EXPECT_EQ(clc.lastExecutedServerCommand, 0) << c.number; }
    }
    CL::SnapshotReply reply;
    // A number ahead of the newest snapshot is an error that drops, unlike one that is too old,
    // which only gives an invalid reply.
    EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_GetSnapshot(LATEST + 1, reply); }),
              std::optional<std::string>("CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum"));
}

TEST_F(GameStateRequestsTest, ServerCommandsComeOnceAndFiltered) {
    CL::SnapshotReply reply;
    CL::CL_GetSnapshot(LATEST, reply);
    // Both commands were pending, but "popup b" is filtered out of the reply.
    EXPECT_EQ(reply.serverCommands, std::vector<std::string>{"print a"});
    CL::CL_GetSnapshot(LATEST, reply);
    EXPECT_TRUE(reply.serverCommands.empty());

    // A snapshot claiming commands the client never received, and commands that left the ring.
    cl.snapshots[CL::RingIndex(LATEST, PACKET_BACKUP)].serverCommandNum = 3;
    EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_GetSnapshot(LATEST, reply); }),
              std::optional<std::string>("CL_FillServerCommand: requested a command not received"));
    // The snapshot still asks for commands up to 3. Rewinding to 0 makes the early ones due again,
    // and with the sequence at 600 they are too far behind to be held.
    clc.lastExecutedServerCommand = 0;
    clc.serverCommandSequence = 600;
    EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_GetSnapshot(LATEST, reply); }),
              std::optional<std::string>("CL_FillServerCommand: a reliable command was cycled out"));
}

TEST_F(GameStateRequestsTest, UserCommandNumbersOutsideTheRingAreNotValid) {
    // Commands are numbered from 1 after the reset in SetUp, so a hundred of them end at number
    // 100.
    for (int i = 0; i < 100; i++) CL::CL_CreateNewCommands();
    ASSERT_EQ(CL::CL_GetCurrentCmdNumber(), 100);
    struct Case {
        int number;
        bool valid;
    };
    // The window is 64 commands long: 37 is the oldest one kept and 36 is already gone.
    const Case cases[] = {{100, true}, {100 - 63, true}, {100 - 64, false}, {0, false}, {INT32_MIN, false}};
    for (const Case& c : cases) {
        usercmd_t cmd;
        EXPECT_EQ(CL::CL_GetUserCmd(c.number, cmd), c.valid) << c.number;
    }
    usercmd_t cmd;
    EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_GetUserCmd(101, cmd); }), std::optional<std::string>("CL_GetUserCmd: 101 >= 100"));

    // Has to come before the next command is built, since that command carries the values. Only
    // the low byte of 0x1234 arrives, giving 0x34.
    CL::CL_SetUserCmdValue(0x1234, 7, 1.0f);
    CL::CL_CreateNewCommands();
    ASSERT_TRUE(CL::CL_GetUserCmd(101, cmd));
    EXPECT_EQ(cmd.cgameValue0, 0x34);
    EXPECT_EQ(cmd.cgameValue1, 7);
}

} // namespace
