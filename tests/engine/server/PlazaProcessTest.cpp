// The executable with the stand-in game module on the built-in map, and on real maps.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "Deadline.h"
#include "EngineSession.h"
#include "TempDir.h"

namespace {

constexpr const char* NEXUIZ_DATA_PAK = "/usr/share/games/nexuiz/data/data.pk3";

class PlazaProcessTest : public ::testing::Test {
protected:
    // Starts the engine with the arguments: the engine's own player draws every frame the server runs,
    // in the session's small window.
    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), {"-set", "net_enabled", "0"});
        engine = std::make_unique<TestSupport::EngineSession>(home.Path(), args, logs / "engine.log");
    }
    // Once the map runs, runs status until its answer matches (the players have joined); false at the
    // scaled deadline.
    bool StatusShows(const std::regex& pattern) {
        if (!engine->WaitFor(" spawn points")) return false;
        const auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(std::chrono::seconds(120));
        while (std::chrono::steady_clock::now() < deadline && engine->Running()) {
            const size_t mark = engine->Mark();
            engine->Send("status");
            if (!engine->WaitFor("(end server status)", std::chrono::seconds(30), mark)) return false;
            const std::string answer = engine->Output().substr(mark);
            if (std::regex_search(answer, pattern)) return true;
        }
        return false;
    }
    // Quits; the exit status, with the whole output kept for the checks.
    int Quit() {
        const int status = engine->Quit();
        output = engine->Output();
        return status;
    }
    bool Printed(const std::string& text) const { return output.find(text) != std::string::npos; }
    std::string SyscallLog() const {
        std::ifstream in(home / "sgame.syscallLog");
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    TestSupport::TempDir home;
    TestSupport::TempDir logs;
    std::unique_ptr<TestSupport::EngineSession> engine;
    std::string output;
};

TEST_F(PlazaProcessTest, MapPlazaAndStatus) {
    Start({"+map", "plaza", "+status"});
    EXPECT_TRUE(engine->WaitFor("(end server status)")) << engine->Output();
    EXPECT_EQ(Quit(), 0) << output;
    EXPECT_TRUE(Printed("----- Server Initialization -----")) << output;
    EXPECT_TRUE(Printed("Map: plaza"));
    EXPECT_TRUE(Printed("map:      plaza"));
    EXPECT_TRUE(Printed("players:  0 / 20"));
    EXPECT_TRUE(Printed("----- Server Shutdown -----"));
}

TEST_F(PlazaProcessTest, EveryModuleKind) {
    for (const char* type : {"2", "3", "0"}) {
        SCOPED_TRACE(std::string("type ") + type);
        Start({"-set", "vm.sgame.type", type, "-set", "vm.sgame.logSyscalls", "1", "+map", "plaza"});
        EXPECT_TRUE(engine->WaitFor("plaza started at")) << engine->Output();
        EXPECT_EQ(Quit(), 0) << output;
        EXPECT_TRUE(Printed("----- Server Initialization -----")) << output;
        std::string log = SyscallLog();
        for (const char* line : {"E->V start 0 0 ", "E->V start 0 1 ", "E->V start 2 0 ", "V->E start 0 0 ", "V->E start 0 10 ",
                                 "V->E start 0 12 ", "E->V start 0 2 "}) {
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
        // Message 2 was the last one the module got; the exit then ended it.
        EXPECT_EQ(log.rfind("E->V start 0 2 "), log.rfind("E->V start "));
    }
}

TEST_F(PlazaProcessTest, BotsInStatus) {
    Start({"+map", "plaza", "+addbot", "Ann", "+addbot", "Bob"});
    // The engine's own client joined the map it started.
    EXPECT_TRUE(StatusShows(std::regex("players:  3 / 20"))) << engine->Output();
    EXPECT_EQ(Quit(), 0) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  1 +-?[0-9]+ +0 bot +0 +Ann\n"))) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  2 +-?[0-9]+ +0 bot +0 +Bob\n")));
    EXPECT_TRUE(Printed("players:  3 / 20"));
}

TEST_F(PlazaProcessTest, BotsSkipPrivateSlots) {
    std::vector<std::string> args = {"-set", "sv_privateClients", "4", "-set", "sv_maxclients", "8", "+map", "plaza"};
    for (const char* name : {"A", "B", "C", "D", "E"}) args.insert(args.end(), {"+addbot", name});
    Start(args);
    // The bots fill the public slots; the engine's own client, which joined the map it started, gives the
    // empty password of this server and takes the first private slot.
    EXPECT_TRUE(StatusShows(std::regex("players:  5 / 8"))) << engine->Output();
    EXPECT_EQ(Quit(), 0) << output;
    for (int slot : {0, 4, 5, 6, 7}) EXPECT_TRUE(std::regex_search(output, std::regex("\n  " + std::to_string(slot) + " "))) << slot;
    EXPECT_TRUE(Printed("players:  5 / 8")) << output;
}

TEST_F(PlazaProcessTest, OperatorCommandsAndKill) {
    Start({"+map", "plaza", "+fieldinfo", "+systeminfo"});
    // A restart in the frame that started the map is ignored: the restarts wait until the engine's own
    // player has joined, frames later.
    EXPECT_TRUE(engine->WaitForLevel()) << engine->Output();
    // The player's key answer must not meet the restarted game, which asks again.
    EXPECT_TRUE(engine->WaitFor("proved its key")) << engine->Output();
    // Two restarts in one frame.
    size_t mark = engine->Mark();
    engine->Send("map_restart; map_restart");
    EXPECT_TRUE(engine->WaitFor("plaza started at", std::chrono::seconds(90), mark)) << engine->Output();
    engine->Send("sv_killserver 1");
    EXPECT_TRUE(engine->WaitFor("Server was killed.")) << engine->Output();
    mark = engine->Mark();
    engine->Send("status");
    EXPECT_TRUE(engine->WaitFor("Server is not running.", std::chrono::seconds(90), mark)) << engine->Output();
    EXPECT_EQ(Quit(), 0) << output;
    EXPECT_TRUE(Printed("Entitystate fields in order of priority")) << output;
    EXPECT_TRUE(Printed("Playerstate fields in order of priority"));
    EXPECT_TRUE(std::regex_search(output, std::regex("sv_paks +ashgrove_0\\.54\\.1(_[0-9a-f]{8})?\\.vsk map-plaza_0\\.54\\.1(_[0-9a-f]{8})?\\.vsk")))
        << output;
    // The module logs each start: the map's and one restart (the second came in the same frame).
    int starts = 0;
    for (size_t pos = output.find("plaza started at"); pos != std::string::npos; pos = output.find("plaza started at", pos + 1)) starts++;
    EXPECT_EQ(starts, 2) << output;
    EXPECT_TRUE(Printed("Server was killed."));
    EXPECT_TRUE(Printed("Server is not running."));
}

TEST_F(PlazaProcessTest, RealMaps) {
    if (access(NEXUIZ_DATA_PAK, R_OK) != 0) GTEST_SKIP() << "no Nexuiz data";
    TestSupport::TempDir paks;
    ASSERT_EQ(symlink(NEXUIZ_DATA_PAK, (paks / "nexuiz-data.lgy").c_str()), 0);
    for (const char* map : {"aggressor", "toxic"}) {
        SCOPED_TRACE(map);
        Start({"-pakpath", paks.Path(), "-set", "fs_legacypaks", "1", "-set", "vm.sgame.type", "3", "+map", map, "+addbot", "Ann"});
        EXPECT_TRUE(StatusShows(std::regex("\n  1 .* bot +0 +Ann\n"))) << engine->Output();
        EXPECT_EQ(Quit(), 0) << output;
        EXPECT_TRUE(Printed(std::string("Map: ") + map)) << output;
        EXPECT_TRUE(Printed(std::string("map:      ") + map));
        EXPECT_TRUE(std::regex_search(output, std::regex("\n  1 .* bot +0 +Ann\n"))) << output;
        EXPECT_TRUE(std::regex_search(output, std::regex("sgame: [1-9][0-9]* spawn points")));
    }
}

} // namespace
