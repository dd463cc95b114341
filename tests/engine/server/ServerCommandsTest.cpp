/*
 * Runs the server's console commands inside the test program and checks the lines they print, the
 * cvars they set and the server state they leave. A command goes through Exec, and what it prints
 * collects in Terminal, which a test clears before it compares whole output. The global
 * environment prepares the paths and the server once. The fixture shuts the server down after each
 * test, so a test that needs a running map starts its own. A map start or restart made through
 * Exec needs NextFrameTime first, while StartMap calls it itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "framework/CommandSystem.h"

namespace {

using namespace ServerTest;

// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// owns the object and deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

class ServerCommandsTest : public ServerFixture {};

// The command has taken effect when this returns, so the tests check its results on the next line.
void Exec(const std::string& command) {
    Cmd::ExecuteCommand(command, false, nullptr);
}

// Puts back the newline after each captured line, so that one comparison covers the text, the
// order and any surplus line.
std::string Joined() {
    std::string all;
    for (const std::string& line : Terminal().Lines()) all += line + "\n";
    return all;
}

TEST_P(ServerCommandsTest, MapCommands) {
    Exec("map");
    EXPECT_TRUE(Terminal().Contains("usage: map <mapname> (layoutname)"));
    Exec("map nosuch");
    EXPECT_TRUE(Terminal().Contains("Can't find map nosuch"));
    EXPECT_EQ(Cvar::GetValue("com_errorMessage"), "^3Can't find map nosuch");
    // The name is refused before a server starts.
    EXPECT_EQ(Cvar::GetValue("sv_running"), "0");

    NextFrameTime();
    Exec("devmap test");
    EXPECT_EQ(Cvar::GetValue("sv_running"), "1");
    EXPECT_TRUE(Cvar::GetValueAs<bool>("sv_cheats"));
    NextFrameTime();
    // All words after the map name together form the layout list, and plain map turns off the
    // cheats that devmap turned on.
    Exec("map test my layout");
    EXPECT_FALSE(Cvar::GetValueAs<bool>("sv_cheats"));
    EXPECT_EQ(Cvar::GetValue("g_layouts"), "my layout");
    EXPECT_EQ(Cvar::GetValue("pakname"), "map-test");
}

TEST_P(ServerCommandsTest, MapCompletion) {
    // The first argument of Complete is the position of the word being completed: 1 for the map
    // name, 2 for the layout.
    const Cmd::CmdBase* map = Cmd::GetCommandMap().at("map").cmd;
    Cmd::CompletionResult result = map->Complete(1, Cmd::Args("map t"), "t");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].first, "test");
    EXPECT_TRUE(map->Complete(1, Cmd::Args("map x"), "x").empty());

    Home().WriteFile("game/layouts/test/arena.dat", "");
    Home().WriteFile("game/layouts/test/notes.txt", "");
    result = map->Complete(2, Cmd::Args("map test a"), "a");
    ASSERT_EQ(result.size(), 1u);
    // Layouts are offered without their .dat ending.
    EXPECT_EQ(result[0].first, "arena");
}

TEST_P(ServerCommandsTest, StatusTable) {
    Exec("status");
    EXPECT_TRUE(Terminal().Contains("Server is not running."));
    Cvar_Set("sv_maxclients", "8");
    sv_privateClients.Set(0);
    StartMap();
    ASSERT_EQ(Act("bot"), "1");
    SV_SetUserinfo(1, "\\name\\Ann");
    // Slot 3 is filled in by hand to get a client that is connected but not yet in the game,
    // without any network traffic.
    client_t* connected = &svs.clients[3];
    connected->state = CS_CONNECTED;
    connected->netchan.remoteAddress.type = NA_LOOPBACK;
    connected->netchan.qport = 4242;
    SV_SetUserinfo(3, "\\name\\Cid");
    // 3723 seconds in milliseconds, which the table shows as 01:02:03.
    svs.time = (3600 + 2 * 60 + 3) * 1000;
    // A frame of 0 ms does the per-frame work without moving the clock just set.
    SV_Frame(0);
    Terminal().Clear();
    Exec("status");
    // The client that is still connecting counts among the 2 players, and its state stands where a
    // ping would be. The whole text is compared, so column widths matter too.
    std::string expected =
        "(begin server status)\nhostname: Ashgrove 0.54.1 Server\nversion:  Ashgrove 0.54.1 on Vessar Engine 0.54.1\n"
        "protocol: 86\ncpu:      0%\ntime:     01:02:03\nmap:      test\nplayers:  2 / 8\n"
        "num score connection address                port   name\n"
        "--- ----- ---------- ---------------------- ------ ----\n"
        "  1   101          0 bot                    0      Ann\n"
        "  3   103  CONNECTED loopback               4242   Cid\n"
        "(end server status)\n";
    EXPECT_EQ(Joined(), expected);

    // 75 seconds: below one hour the hours are left out.
    svs.time = 75000;
    Terminal().Clear();
    Exec("status");
    EXPECT_TRUE(Terminal().Contains("time:     01:15"));
}

TEST_P(ServerCommandsTest, MapRestartOncePerFrame) {
    StartMap();
    ASSERT_EQ(Act("bot"), "1");
    int bit = svs.snapFlagServerBit;
    int sequence = svs.clients[1].reliableSequence;
    NextFrameTime();
    Exec("map_restart");
    Exec("map_restart");
    // Each restart flips this bit, so a second one in the same frame would have flipped it back to
    // its old value.
    EXPECT_EQ(svs.snapFlagServerBit, bit ^ 4);
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_TRUE(gvm.Running());
    // The module started again; the bot is back in the game.
    EXPECT_EQ(sv.configstrings[896].substr(0, 8), "frames 7");
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
    EXPECT_EQ(sv.configstrings[898], "begin 1");
    // The reliable commands form a ring of 256, so the index wraps: after sequence 255 the next
    // command lies at 0. The restart notice must be the first command queued for the bot.
    EXPECT_STREQ(svs.clients[1].reliableCommands[(sequence + 1) & 255], "map_restart\n");
}

TEST_P(ServerCommandsTest, MapRestartDropsDeniedClients) {
    StartMap();
    ASSERT_EQ(Act("bot"), "1");
    // Set only after the bot has joined, so that the refusal comes when the restart connects it
    // again.
    Cvar::SetValue("svtest.deny", "1");
    NextFrameTime();
    Exec("map_restart");
    EXPECT_EQ(svs.clients[1].state, CS_FREE);
    EXPECT_FALSE(Terminal().Contains("SV_MapRestart_f: dropped client 1: denied!")) << "bots are dropped quietly";
}

TEST_P(ServerCommandsTest, MaxClientsChangeKeepsUsedSlots) {
    StartMap();
    ASSERT_EQ(svs.maxClients, 20);
    // The highest used slot is 12, so the server has to keep 13 slots although only 8 are asked
    // for below.
    for (int slot : {0, 12}) {
        svs.clients[slot].state = CS_CONNECTED;
        svs.clients[slot].netchan.remoteAddress.type = NA_LOOPBACK;
    }
    SV_SetUserinfo(12, "\\name\\Twelve");
    Cvar_Set("sv_maxclients", "8");
    StartMap();
    EXPECT_EQ(svs.maxClients, 13);
    EXPECT_EQ(Cvar::GetValue("sv_maxclients"), "13");
    EXPECT_EQ(svs.clients[12].state, CS_CONNECTED);
    EXPECT_STREQ(svs.clients[12].name, "Twelve");
    // The snapshot entity store is sized from the slots really kept, not from the 8 requested.
    EXPECT_EQ(svs.numSnapshotEntities, 13 * 2048);
}

// A latched sv_maxclients turns map_restart into a new start of the same map from the same pak.
TEST_P(ServerCommandsTest, MapRestartAfterMaxClientsChangeStartsTheMapAgain) {
    StartMap();
    ASSERT_EQ(svs.maxClients, 20);
    // The new value waits until a map starts. No slot is in use here, so the restart can go down
    // to the full 8.
    Cvar_Set("sv_maxclients", "8");
    NextFrameTime();
    Exec("map_restart");
    EXPECT_TRUE(Terminal().Contains("sv_maxclients variable change \u2014 restarting."));
    EXPECT_EQ(svs.maxClients, 8);
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_EQ(Cvar::GetValue("mapname"), "test");
    EXPECT_EQ(Cvar::GetValue("pakname"), "map-test");
}

TEST_P(ServerCommandsTest, OperatorCommandsWhileRunning) {
    StartMap();
    for (const char* name : {"map_restart", "serverinfo", "systeminfo", "heartbeat", "fieldinfo"})
        EXPECT_TRUE(Cmd::CommandExists(name)) << name;
    Exec("serverinfo");
    EXPECT_TRUE(Terminal().Contains("Server info settings:"));
    EXPECT_TRUE(Terminal().Contains("mapname"));
    Exec("systeminfo");
    EXPECT_TRUE(Terminal().Contains("System info settings:"));
    Exec("fieldinfo");
    EXPECT_TRUE(Terminal().Contains("Playerstate fields in order of priority"));
    EXPECT_TRUE(Terminal().Contains("{ PSF(ping), -16 },"));
    SV_Shutdown("bye");
    // These commands exist only while a map runs and go with the server. Status stays and reports
    // that there is none.
    for (const char* name : {"map_restart", "serverinfo", "systeminfo", "heartbeat", "fieldinfo"})
        EXPECT_FALSE(Cmd::CommandExists(name)) << name;
    Exec("status");
    EXPECT_TRUE(Terminal().Contains("Server is not running."));
}

// The values become vm.sgame.type: 2 runs the game module as its own process, 3 as a shared
// library.
INSTANTIATE_TEST_SUITE_P(Kinds, ServerCommandsTest, ::testing::Values(2, 3), KindName);

} // namespace
