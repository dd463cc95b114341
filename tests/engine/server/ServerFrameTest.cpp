/*
 * Calls the server's frame function with chosen numbers of milliseconds and checks how it steps
 * the game, drops clients, measures pings and bandwidth, publishes info and shuts down. A test
 * starts a map, often fills a client slot by hand through Human, runs SV_Frame and then reads the
 * server's globals or the configstrings that the test module writes. A frame of 0 ms does the
 * per-frame work while time stands still, which lets limits be checked to the millisecond. Cvars
 * outlive a test, so those the fixture does not restore are set back in the test itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ServerTestSupport.h"

namespace {

using namespace ServerTest;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

class ServerFrameTest : public ServerFixture {};

// A client of the network (not a bot) in the given state.
client_t* Human(int slot, clientState_t state) {
    client_t* cl = &svs.clients[slot];
    cl->state = state;
    cl->netchan.remoteAddress.type = NA_LOOPBACK;
    cl->lastPacketTime = svs.time;
    // The largest int: no snapshot ever falls due, so the server does not send to a client whose
    // channel was never set up. The bandwidth test sets up a channel and puts this back to 0.
    cl->nextSnapshotTime = 0x7FFFFFFF;
    return cl;
}

TEST_P(ServerFrameTest, GameStepsFollowSvFps) {
    struct Case {
        const char* fps;
        std::vector<int> calls;
        std::vector<int> stepsAfterEachCall;
    };
    // At 40 steps per second a step is 25 ms. Calls of 16 ms add up to 16, 32, 48, 64, 80, 96 and
    // 112 ms, which hold 0, 1, 1, 2, 3, 3 and 4 whole steps. The remainder is carried over to the
    // next call.
    std::vector<Case> cases = {
        {"40", {16, 16, 16, 16, 16, 16, 16}, {0, 1, 1, 2, 3, 3, 4}},
        {"40", {100}, {4}},
        // Above 1000 steps per second the step stays 1 ms.
        {"2000", {5}, {5}},
        // Below 1 is repaired to 10 steps per second.
        {"0", {250}, {2}},
    };
    StartMap();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("sv_fps ") + c.fps);
        Cvar_Set("sv_fps", c.fps);
        // Drops the remainder of the case before, such as the 12 ms left from 112, which would
        // shift the steps of this one.
        sv.timeResidual = 0;
        int start = sv.time;
        // For 2000 the division gives 0, which the outer max raises to 1 ms. For 0 the rate
        // becomes 10 and the step 100 ms, so 250 ms hold 2 steps.
        int step = std::max(1, 1000 / std::max(1, std::atoi(c.fps) < 1 ? 10 : std::atoi(c.fps)));
        for (size_t i = 0; i < c.calls.size(); i++) {
            SV_Frame(c.calls[i]);
            EXPECT_EQ((sv.time - start) / step, c.stepsAfterEachCall[i]) << "call " << i + 1;
            // A frame runs every whole step it has time for, so less than one step may remain.
            EXPECT_LT(sv.timeResidual, step);
        }
    }
    // The repaired rate is written back to the cvar.
    EXPECT_EQ(Cvar::GetValue("sv_fps"), "10");
    // A frame's step is sent the time it ends at, so the module and the snapshots agree on it.
    EXPECT_EQ(sv.configstrings[896], "frames " + std::to_string(7 + 4 + 4 + 5 + 2) + " time " + std::to_string(sv.time));
}

TEST_P(ServerFrameTest, ZombiesAndTimeouts) {
    Cvar_Set("sv_zombietime", "2");
    Cvar_Set("sv_timeout", "240");
    StartMap();
    client_t* old = Human(1, CS_ZOMBIE);
    // The limit is 2000 ms and must be exceeded: 2001 ms of silence frees the slot, exactly 2000
    // does not.
    old->lastPacketTime = svs.time - 2001;
    client_t* fresh = Human(2, CS_ZOMBIE);
    fresh->lastPacketTime = svs.time - 2000;
    SV_Frame(0);
    EXPECT_EQ(old->state, CS_FREE);
    EXPECT_EQ(fresh->state, CS_ZOMBIE);

    client_t* silent = Human(3, CS_CONNECTED);
    silent->lastPacketTime = svs.time - 240001;
    // A client past the timeout is not dropped at once: it survives five frames and goes in the
    // sixth. The frames last 0 ms, so it is their number that counts, not the time.
    for (int frame = 1; frame <= 5; frame++) {
        SV_Frame(0);
        EXPECT_EQ(silent->state, CS_CONNECTED) << "frame " << frame;
    }
    SV_Frame(0);
    EXPECT_EQ(silent->state, CS_FREE);
    // The module was told about the drop.
    EXPECT_EQ(sv.configstrings[897], "disconnect 3");
}

TEST_P(ServerFrameTest, PingsFromAcknowledgedFrames) {
    StartMap();
    client_t* cl = Human(2, CS_ACTIVE);
    cl->gentityNum = 2;
    SV_Frame(0);
    // 999 stands for no measurement, as none of the client's frames has been acknowledged yet.
    EXPECT_EQ(cl->ping, 999);
    int sent[] = {100, 200, 300};
    int delay[] = {50, 70, 60};
    // The ping is the average delay between sending and acknowledgement: (50 + 70 + 60) / 3 = 60.
    // Frames without an acknowledgement do not count.
    for (int i = 0; i < 3; i++) {
        cl->frames[i].messageSent = sent[i];
        cl->frames[i].messageAcked = sent[i] + delay[i];
    }
    SV_Frame(0);
    EXPECT_EQ(cl->ping, 60);
    int ping;
    // The ping also has to reach the game's own client data, where it lies at a byte offset, so it
    // is copied out rather than read through a cast pointer.
    std::memcpy(&ping, SV_GameClientNum(2) + Game::GCLIENT_PING, sizeof(ping));
    EXPECT_EQ(ping, 60);
    EXPECT_EQ(svs.clients[3].ping, 999);
}

TEST_P(ServerFrameTest, RateMsec) {
    StartMap();
    client_t* cl = Human(1, CS_ACTIVE);
    struct Case {
        int rate;
        const char* maxRate;
        int length;
        int msec;
    };
    // The results fit (length + 48) * 1000 / rate, with the length capped at 1500: 1048000 / 5000
    // gives 209, and 3000 bytes give 1548000 / 5000, or 309. A lower sv_maxRate replaces the
    // client's rate, and rate 0 means no wait.
    std::vector<Case> cases = {
        {5000, "0", 1000, 209},
        {5000, "0", 3000, 309},
        {5000, "2500", 1000, 419},
        {0, "0", 1000, 0},
    };
    for (const Case& c : cases) {
        cl->rate = c.rate;
        Cvar_Set("sv_maxRate", c.maxRate);
        EXPECT_EQ(SV_RateMsec(cl, c.length), c.msec) << c.rate << " " << c.maxRate << " " << c.length;
    }
    Cvar_Set("sv_maxRate", "500");
    cl->rate = 5000;
    // A limit of 500 is raised to 1000, so 952 + 48 bytes take exactly 1000 ms.
    EXPECT_EQ(SV_RateMsec(cl, 952), 1000);
    EXPECT_EQ(Cvar::GetValue("sv_maxRate"), "1000");
    Cvar_Set("sv_maxRate", "0");
}

// The bandwidth line covers this frame and the 19 before it.
TEST_P(ServerFrameTest, BandwidthLineAveragesTwentyFrames) {
    StartMap();
    Cvar::SetValue("logs.level.default", "debug");
    Cvar_Set("sv_showAverageBPS", "1");
    // Snapshots large enough that one frame more or less shows in the rounded averages, and small
    // enough to leave in one packet, so that every frame sends one.
    Cvar_Set("sv_padPackets", "900");
    client_t* cl = Human(1, CS_ACTIVE);
    netAddress_t loopback = cl->netchan.remoteAddress;
    // This client really receives packets, so unlike the others it needs a working channel.
    Netchan_Setup(NS_SERVER, &cl->netchan, loopback, 1);
    cl->nextSnapshotTime = 0;
    Terminal().Clear();
    std::vector<int> bytes, ubytes;
    for (int frame = 0; frame < 40; frame++) {
        // The client takes every command, so that the messages keep their size.
        cl->reliableAcknowledge = cl->reliableSequence;
        // At 40 steps per second, 25 ms is exactly one step.
        SV_Frame(25);
        bytes.push_back(sv.bpsTotalBytes);
        ubytes.push_back(sv.ubpsTotalBytes);
    }
    Cvar_Set("sv_showAverageBPS", "0");
    Cvar_Set("sv_padPackets", "0");
    Cvar::SetValue("logs.level.default", "notice");

    std::vector<std::string> lines;
    for (const std::string& line : Terminal().Lines()) {
        if (line.find("bpspc(") != std::string::npos) lines.push_back(line);
    }
    // One line for every 20 frames.
    ASSERT_EQ(lines.size(), 2u);
    int total = 0, utotal = 0;
    // The second line covers frames 20 to 39. The factor 0.05 below divides their sum by 20, while
    // the peak is taken over all 40 frames, since it is not reset between lines.
    for (int frame = 20; frame < 40; frame++) {
        ASSERT_GT(bytes[frame], 200) << "frame " << frame;
        total += bytes[frame];
        utotal += ubytes[frame];
    }
    std::string expected = Str::Sprintf("bps(%2.0f) pk(%i) ubps(%2.0f)", total * 0.05f,
                                        *std::max_element(bytes.begin(), bytes.end()), utotal * 0.05f);
    EXPECT_NE(lines[1].find(expected), std::string::npos) << lines[1] << " lacks " << expected;
}

TEST_P(ServerFrameTest, InfoChangesReachTheConfigstrings) {
    StartMap();
    Cvar_Set("sv_hostname", "Frame Test Host");
    // Setting the cvar alone changes nothing yet; the next frame copies the info into the
    // configstring.
    EXPECT_EQ(sv.configstrings[CS_SERVERINFO].find("Frame Test Host"), std::string::npos);
    SV_Frame(0);
    EXPECT_NE(sv.configstrings[CS_SERVERINFO].find("\\sv_hostname\\Frame Test Host"), std::string::npos);
    Cvar_Set("sv_hostname", "Ashgrove 0.54.1 Server");
}

TEST_P(ServerFrameTest, KillServer) {
    StartMap();
    Cvar_Set("sv_killserver", "1");
    SV_Frame(16);
    EXPECT_TRUE(Terminal().Contains("----- Server Shutdown -----"));
    // Set back by the shutdown, or the next server would be killed in its first frame.
    EXPECT_EQ(Cvar::GetValue("sv_killserver"), "0");
    EXPECT_EQ(Cvar::GetValue("sv_running"), "0");
    EXPECT_FALSE(gvm.Running());
    // A frame without a running server must pass without an error.
    SV_Frame(16);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerFrameTest, ::testing::Values(2, 3), KindName);

} // namespace
