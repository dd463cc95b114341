// Demos: recording what a fake server sends over UDP, playing it back through the parser, and demo files
// that end early or lie about their lengths.
#include "ConnectionTestSupport.h"
#include "client/input/Input.h"
#include "client/screen/cl_console.h"
#include "framework/CommandSystem.h"

namespace {

using namespace ConnTest;
// Feeds the client hand-built server messages, has it record them, then plays the recordings back.
// The writers here produce the bodies of a game state and of a snapshot; Enter sends them through
// a FakeServer to bring the client to CA_ACTIVE, which recording requires. PlayToEnd later runs a
// demo frame by frame until a drop ends it, and the tests compare that drop's text. The client is
// global state shared by all tests (clc, cls, cl, cvars, the terminal), so SetUp resets what an
// earlier test may have left.
void WriteGameState(msg_t* msg) {
    MSG_WriteByte(msg, svc_gamestate);
    MSG_WriteLong(msg, 0);
    MSG_WriteByte(msg, svc_configstring);
    MSG_WriteShort(msg, 0);
    MSG_WriteBigString(msg, "\\mapname\\plaza");
    MSG_WriteByte(msg, svc_configstring);
    MSG_WriteShort(msg, 1);
    MSG_WriteBigString(msg, "\\sv_serverid\\5");
    MSG_WriteByte(msg, svc_EOF);
    MSG_WriteLong(msg, 0);
}

// A delta of 0 makes this a full snapshot that needs no earlier one; any other value says how many
// messages back its base lies. The one entity, number 12, is written against a zeroed state, so x
// travels as a changed field unless it is 0.
void WriteSnapshot(msg_t* msg, int serverTime, int delta, float x) {
    MSG_WriteByte(msg, svc_snapshot);
    MSG_WriteLong(msg, serverTime);
    MSG_WriteByte(msg, delta);
    MSG_WriteByte(msg, 0);
    MSG_WriteByte(msg, 0);
    playerState_t ps{};
    MSG_WriteDeltaPlayerstate(msg, nullptr, &ps);
    MSG_WriteShort(msg, 1);
    entityState_t zero{}, entity{};
    entity.number = 12;
    entity.pos.trBase[0] = x;
    MSG_WriteDeltaEntity(msg, &zero, &entity, true);
    // The highest entity number is reserved as the end mark of the entity list; without it the
    // parser would go on reading entities past the end.
    MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
}

// The four raw bytes of v in host order, as demo files hold their integers. The explicit length
// keeps zero bytes: Int(50) is still four bytes long.
std::string Int(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Plays a demo to its end; the drop that ended it and the frames it took.
// Frames of a timedemo take their real time, so each sleeps a little to make the report's time positive.
std::pair<std::optional<std::string>, int> PlayToEnd(const std::string& name, int sleepMs = 0) {
    // A file that can't be opened drops here already, so the loop is skipped and the frame count
    // stays 0.
    std::optional<std::string> dropped = TestSupport::DropMessage([&] { Cmd::ExecuteCommand("demo_play " + name); });
    int frames = 0;
    // The cap turns a demo that never ends into an empty drop text, which fails the caller's
    // comparison instead of hanging the test.
    while (!dropped && frames < 1000) {
        if (sleepMs) usleep(sleepMs * 1000);
        dropped = Frame(16);
        // The frame that drops is counted too, so the result is one more than the frames that ran
        // to their end.
        frames++;
    }
    if (dropped) CL::CL_Disconnect(false);
    return {dropped, frames};
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            // Disconnecting may itself raise a drop; it is swallowed because only the disconnected
            // state matters here.
            CL::CL_Disconnect(false);
        } catch (const Sys::DropErr&) {
        }
        Terminal().Clear();
        // The replay test leaves this at 1, which would change the timing of demos played by a
        // later test.
        Cvar::SetValue("demo.timedemo", "0");
    }

    // Connected, the game state and a first full snapshot: Active.
    void Enter(FakeServer& server) {
        // Each step answers the packet the client has just sent: the frame sends a request,
        // Receive takes it, and the reply is delivered before the next frame. The asserts return
        // only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        Cmd::ExecuteCommand("connect " + server.AddressText());
        ASSERT_FALSE(Frame(16));
        ASSERT_TRUE(server.Receive());
        server.SendText("challengeResponse 1");
        DeliverPackets();
        ASSERT_FALSE(Frame(16));
        ASSERT_TRUE(server.Receive());
        server.SendText("connectResponse");
        DeliverPackets();
        server.SendMessage(0, WriteGameState);
        ASSERT_FALSE(DeliverPackets());
        server.SendMessage(0, [](msg_t* msg) { WriteSnapshot(msg, 1000, 0, 1); });
        ASSERT_FALSE(DeliverPackets());
        ASSERT_FALSE(Frame(16));
        ASSERT_EQ(cls.state, CL::CA_ACTIVE);
    }
};

// Covers one recording from refusal to replay: no level, a name that leaves the demo directory, a
// wait for the first full snapshot, then normal playback and a timedemo of the same file.
TEST_F(DemoTest, RecordedDemoReplaysAndEndsWithTwoEndMarkers) {
    Cmd::ExecuteCommand("demo_record early");
    EXPECT_TRUE(Terminal().Contains("You must be in a level to record."));
    EXPECT_NE(access((Home() / "demos/early.dm_86").c_str(), F_OK), 0);

    FakeServer server;
    ASSERT_NO_FATAL_FAILURE(Enter(server));
    Cmd::ExecuteCommand("demo_record ../escape");
    EXPECT_FALSE(clc.demorecording);
    Cmd::ExecuteCommand("demo_record d1");
    ASSERT_TRUE(clc.demorecording);
    EXPECT_EQ(Cvar::GetValue("demo.status.filename"), "d1");
    // A delta snapshot before the first full one is not recorded.
    server.SendMessage(0, [](msg_t* msg) { WriteSnapshot(msg, 1050, 1, 2); });
    ASSERT_FALSE(DeliverPackets());
    EXPECT_TRUE(clc.demowaiting);
    // Twenty full snapshots, 50 ms apart, with times 1100 to 2050. The first ends the wait, and
    // the 50 ms frames keep the client's clock in step with the server times.
    for (int i = 0; i < 20; i++) {
        int time = 1100 + 50 * i;
        server.SendMessage(0, [&](msg_t* msg) { WriteSnapshot(msg, time, 0, static_cast<float>(time)); });
        ASSERT_FALSE(DeliverPackets());
        ASSERT_FALSE(Frame(50));
    }
    Cmd::ExecuteCommand("demo_record_stop");
    EXPECT_FALSE(clc.demorecording);
    EXPECT_EQ(Cvar::GetValue("demo.status.isrecording"), "off");
    std::string file = Home().ReadFile("demos/d1.dm_86");
    ASSERT_GT(file.size(), 8u);
    // A record starts with a sequence number and a length; -1 in both marks the end, which makes
    // eight bytes of 0xFF.
    EXPECT_EQ(file.substr(file.size() - 8), Int(-1) + Int(-1));
    Cmd::ExecuteCommand("demo_record_stop");
    EXPECT_TRUE(Terminal().Contains("Not recording a demo."));
    CL::CL_Disconnect(false);

    // Played back: the level, the recorded snapshots in order, and a normal end. The console it was
    // started from closes with its line.
    CL::Con_ToggleConsole_f();
    CL::con.field.SetText(U"demo_play d1");
    Cmd::ExecuteCommand("demo_play d1");
    EXPECT_TRUE(clc.demoplaying);
    // The game state is read while the command runs, but no snapshot is active until frames are
    // run.
    EXPECT_EQ(cls.state, CL::CA_PRIMED);
    EXPECT_FALSE(CL::con.opened);
    EXPECT_FALSE(cls.keyCatchers & Application::KEYCATCH_CONSOLE);
    EXPECT_TRUE(CL::con.field.GetText().empty());
    int lastTime = 0;
    std::optional<std::string> dropped;
    // 200 frames of 50 ms cover 10 seconds, well beyond the 950 ms recorded, so only a demo that
    // fails to end reaches the limit.
    for (int frames = 0; !dropped && frames < 200; frames++) {
        dropped = Frame(50);
        if (!dropped && cls.state == CL::CA_ACTIVE) {
            EXPECT_GE(cl.snap.serverTime, lastTime);
            lastTime = cl.snap.serverTime;
        }
    }
    EXPECT_EQ(dropped, std::optional<std::string>("Demo completed"));
    // 1100 + 950 = 2050, the time of the last snapshot sent: nothing was lost at the end of the
    // recording.
    EXPECT_EQ(lastTime, 1100 + 50 * 19);

    // A timedemo runs 50 ms of server time per frame and reports its rate; the name may carry its suffix.
    Cvar::SetValue("demo.timedemo", "1");
    auto [end, frames] = PlayToEnd("d1.dm_86", 2);
    EXPECT_EQ(end, std::optional<std::string>("Demo completed"));
    // From 1100 to 2050 there are 19 steps of 50 ms; the upper bound leaves room for frames at the
    // start and the one that ends the demo.
    EXPECT_GE(frames, 19);
    EXPECT_LE(frames, 22);
    bool reported = false;
    for (const std::string& line : Terminal().Lines()) {
        int count = 0;
        float seconds = 0, fps = 0;
        // The report leaves out the frame that dropped, hence frames - 1. Other terminal lines
        // don't match all three fields and are passed over.
        reported = reported || (std::sscanf(line.c_str(), "%i frames, %fs: %f fps", &count, &seconds, &fps) == 3 && count == frames - 1);
    }
    EXPECT_TRUE(reported);
}

TEST_F(DemoTest, DamagedFilesEndCleanly) {
    FakeServer server;
    ASSERT_NO_FATAL_FAILURE(Enter(server));
    Cmd::ExecuteCommand("demo_record base");
    server.SendMessage(0, [](msg_t* msg) { WriteSnapshot(msg, 1100, 0, 3); });
    ASSERT_FALSE(DeliverPackets());
    Cmd::ExecuteCommand("demo_record_stop");
    CL::CL_Disconnect(false);
    std::string file = Home().ReadFile("demos/base.dm_86");
    // Without the eight bytes of end markers the file stops right after a whole record, so each
    // case can append its own damage.
    std::string body = file.substr(0, file.size() - 8);

    struct Case {
        const char* name;
        std::string contents;
        const char* drop;
        bool truncatedNotice;
    };
    // Appended records begin with sequence 50. A missing or partial length ends the demo quietly,
    // while a length with too few bytes behind it (100 announced, 3 present) or a negative one
    // other than -1 also prints the notice. A length over MAX_MSGLEN drops with its own error.
    const Case cases[] = {
        {"cut between records", body, "Demo completed", false},
        {"cut inside a record", body + Int(50) + Int(100) + "abc", "Demo completed", true},
        {"length -2", body + Int(50) + Int(-2), "Demo completed", true},
        {"length INT_MIN", body + Int(50) + Int(INT32_MIN), "Demo completed", true},
        {"length above the message size", body + Int(50) + Int(MAX_MSGLEN + 1), "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN", false},
        {"cut inside the length", body + Int(50) + "\x01", "Demo completed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home().WriteFile("demos/damaged.dm_86", c.contents);
        Terminal().Clear();
        EXPECT_EQ(PlayToEnd("damaged").first, std::optional<std::string>(c.drop));
        EXPECT_EQ(Terminal().Contains("Demo file was truncated."), c.truncatedNotice);
        EXPECT_FALSE(clc.demoplaying);
    }
    // Neither name gets as far as playback: the first has no file, and the second, though base
    // exists, is refused for its path.
    EXPECT_EQ(PlayToEnd("missing").first, std::optional<std::string>("couldn't open demos/missing.dm_86"));
    EXPECT_EQ(PlayToEnd("../base").first, std::optional<std::string>("couldn't open ../base"));
}

} // namespace
