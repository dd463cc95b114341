// The client inside the real executable on a private X server (no pixels are read here): the
// start-up order, the main screen in each module kind, vid_restart and snd_restart, no window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "EngineSession.h"
#include "SessionSteps.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Each needle in order, each after the previous one.
bool InOrder(const std::string& text, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const std::string& needle : needles) {
        at = text.find(needle, at);
        if (at == std::string::npos) return false;
        at += needle.size();
    }
    return true;
}

class ClientProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new TestSupport::XServer(1280, 720); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // The engine with the module's debug lines, its console on a pipe; on the private X server when it runs.
    std::unique_ptr<TestSupport::EngineSession> Start(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        std::vector<std::string> all = {"-set", "net_enabled", "0", "-set", "logs.level.cgame", "debug"};
        all.insert(all.end(), args.begin(), args.end());
        TestSupport::SessionOptions options;
        // Without an X server SDL's offscreen driver gives the same GL context.
        if (server->Running()) options.env = {{"DISPLAY", server->Display()}, {"SDL_VIDEODRIVER", "x11"}};
        for (auto& [name, value] : env) options.env[name] = value;
        return std::make_unique<TestSupport::EngineSession>(home.Path(), all, home / "out.txt", options);
    }
    // Quits the engine and keeps all it wrote; its exit status.
    int Quit(TestSupport::EngineSession& engine) {
        int status = engine.Quit();
        all = engine.Output();
        return status;
    }
    int WaitForExit(TestSupport::EngineSession& engine) {
        int status = engine.WaitForExit();
        all = engine.Output();
        return status;
    }

    static TestSupport::XServer* server;
    TestSupport::TempDir home;
    std::string all;
};

TestSupport::XServer* ClientProcessTest::server = nullptr;

constexpr const char MAIN_SCREEN[] = "Debug: cgame: main screen: Ashgrove; maps: plaza\n";

TEST_F(ClientProcessTest, EachModuleKindShowsTheMainScreen) {
    for (const char* kind : {"0", "1", "2", "3"}) {
        SCOPED_TRACE(kind);
        auto engine = Start({"-set", "vm.cgame.type", kind});
        EXPECT_TRUE(engine->WaitFor(MAIN_SCREEN)) << engine->Output();
        EXPECT_EQ(Quit(*engine), 0) << all;
        EXPECT_TRUE(InOrder(all, {"Calling GetRefAPI\u2026", "cgame: static init", "cgame: late init", MAIN_SCREEN,
                                  "Quitting", "cgame: shutdown"}))
            << all;
    }
}

TEST_F(ClientProcessTest, VidRestartReopensTheWindowAndRestartsTheModule) {
    auto engine = Start({"-set", "vm.cgame.type", "2"});
    EXPECT_TRUE(engine->WaitFor(MAIN_SCREEN)) << engine->Output();
    size_t mark = engine->Mark();
    engine->Send("vid_restart");
    EXPECT_TRUE(engine->WaitFor(MAIN_SCREEN, std::chrono::seconds(90), mark)) << engine->Output();
    EXPECT_EQ(Quit(*engine), 0) << all;
    EXPECT_EQ(Count(all, "Calling GetRefAPI\u2026"), 2) << all;
    EXPECT_EQ(Count(all, "cgame: static init"), 2) << all;
    EXPECT_EQ(Count(all, MAIN_SCREEN), 2) << all;
    EXPECT_TRUE(InOrder(all, {MAIN_SCREEN, "cgame: shutdown", "Calling GetRefAPI\u2026", "cgame: static init",
                              "cgame: late init", MAIN_SCREEN}))
        << all;
}

TEST_F(ClientProcessTest, SndRestartRestartsAudioThenVideo) {
    // Without a device every audio start says so, which shows where it happens.
    auto engine = Start({"-set", "vm.cgame.type", "2"}, {{"ALSOFT_DRIVERS", "nosuch"}});
    EXPECT_TRUE(engine->WaitFor(MAIN_SCREEN)) << engine->Output();
    size_t mark = engine->Mark();
    engine->Send("snd_restart");
    EXPECT_TRUE(engine->WaitFor(MAIN_SCREEN, std::chrono::seconds(90), mark)) << engine->Output();
    EXPECT_EQ(Quit(*engine), 0) << all;
    const std::string noAudio = "Couldn't initialize the audio subsystem.";
    EXPECT_TRUE(InOrder(all, {"Calling GetRefAPI\u2026", noAudio, MAIN_SCREEN, noAudio, "cgame: shutdown",
                              "Calling GetRefAPI\u2026", noAudio, MAIN_SCREEN}))
        << all;
}

// Each level loads into a fresh renderer, audio and module: a second map after the first loads its
// world again instead of being refused.
TEST_F(ClientProcessTest, EachLevelStartRestartsRendererAudioAndModule) {
    auto engine = Start({"-set", "vm.cgame.type", "3", "+devmap", "plaza"});
    EXPECT_TRUE(engine->WaitForLevel()) << engine->Output();
    size_t mark = engine->Mark();
    engine->Send("devmap plaza");
    EXPECT_TRUE(engine->WaitFor("entered the game", std::chrono::seconds(120), mark)) << engine->Output();
    EXPECT_EQ(Quit(*engine), 0) << all;
    EXPECT_EQ(Count(all, "Calling GetRefAPI\u2026"), 3) << all;
    EXPECT_EQ(Count(all, "attempted to redundantly load world map"), 0) << all;
    EXPECT_TRUE(InOrder(all, {"Calling GetRefAPI\u2026", "cgame: late init", "cgame: shutdown", "Calling GetRefAPI\u2026",
                              "cgame: static init", "cgame: late init", "cgame: shutdown", "Calling GetRefAPI\u2026",
                              "cgame: static init", "cgame: late init", "Quitting"}))
        << all;
}

// With the map's pak loaded from the start, the level finds the renderer on the paks it needs and holding
// no world: it loads into the running renderer and module, and the game goes active.
TEST_F(ClientProcessTest, LevelOnThePaksLoadedKeepsTheRenderer) {
    auto engine = Start({"-set", "vm.cgame.type", "3", "-set", "fs_extrapaks", "map-plaza", "+devmap", "plaza"});
    EXPECT_TRUE(engine->WaitForLevel()) << engine->Output();
    EXPECT_TRUE(TestSupport::AskUntil(*engine, "clientinfo", "state: 8\n")) << engine->Output();
    EXPECT_EQ(Quit(*engine), 0) << all;
    EXPECT_EQ(Count(all, "Calling GetRefAPI\u2026"), 1) << all;
    // The menu's module goes on into the level: no shutdown before the quit.
    EXPECT_GT(all.find("cgame: shutdown"), all.find("Quitting")) << all;
    EXPECT_TRUE(InOrder(all, {"Calling GetRefAPI\u2026", "cgame: late init", "state: 8\n", "Quitting"})) << all;
    // The console's glyph font comes from the base pak and loads.
    EXPECT_EQ(Count(all, "Font file '"), 0) << all;
    EXPECT_EQ(Count(all, "RE_RegisterFont"), 0) << all;
    EXPECT_EQ(Count(all, "Non-outline fonts"), 0) << all;
}

TEST_F(ClientProcessTest, UpdateScreenRedraws) {
    auto engine = Start({"-set", "vm.cgame.type", "2", "-set", "cl_consoleFont", "fonts/nosuch.ttf"});
    EXPECT_TRUE(engine->WaitFor(MAIN_SCREEN)) << engine->Output();
    // The echo runs after the redraw.
    size_t mark = engine->Mark();
    engine->Send("updatescreen; echo redrawn");
    EXPECT_TRUE(engine->WaitFor("redrawn", std::chrono::seconds(90), mark)) << engine->Output();
    EXPECT_EQ(Quit(*engine), 0) << all;
    EXPECT_EQ(Count(all, "Unknown command"), 0) << all;
    // A console font that is not there: one warning, and the legacy font stays in use.
    EXPECT_EQ(Count(all, "Font file 'fonts/nosuch.ttf' not found"), 1) << all;
}

// At start-up a module that breaks the rules is fatal, as any drop during initialisation is; later
// the drop restarts it.
TEST_F(ClientProcessTest, ADropRestartsTheModule) {
    struct Case {
        const char* mode;
        const char* drop;
    };
    for (Case c : {Case{"badmajor", "Bad major game syscall number: 8"}, Case{"region128", "Buffer is too small, size is 128"},
                   Case{"bones", "IPC: Too many bones for refSkeleton_t: 257"}}) {
        SCOPED_TRACE(c.mode);
        // The module reads the mode when it starts: vid_restart starts the one that misbehaves.
        auto engine = Start({"-set", "vm.cgame.type", "2", "+set", "cgame.hostile", c.mode, "+vid_restart"});
        EXPECT_TRUE(engine->WaitFor(c.drop)) << engine->Output();
        EXPECT_TRUE(engine->WaitFor(MAIN_SCREEN, std::chrono::seconds(90), engine->Output().find(c.drop))) << engine->Output();
        EXPECT_EQ(Quit(*engine), 0) << all;
        EXPECT_TRUE(InOrder(all, {"cgame: late init", c.drop, "cgame: static init", "cgame: late init", MAIN_SCREEN}))
            << all;
    }
}

TEST_F(ClientProcessTest, NexuizMapsAsLegacyPaks) {
    const char* nexuizData = "/usr/share/games/nexuiz/data/data.pk3";
    if (access(nexuizData, R_OK) != 0) GTEST_SKIP() << "no Nexuiz data";
    TestSupport::TempDir paks;
    ASSERT_EQ(symlink(nexuizData, (paks / "nexuiz-data.lgy").c_str()), 0);
    auto engine = Start({"-pakpath", paks.Path(), "-set", "fs_legacypaks", "1", "-set", "vm.cgame.type", "3"});
    EXPECT_TRUE(engine->WaitFor("Debug: cgame: main screen: ")) << engine->Output();
    EXPECT_EQ(Quit(*engine), 0) << all;
    size_t line = all.find("Debug: cgame: main screen: Ashgrove; maps: ");
    ASSERT_NE(line, std::string::npos) << all;
    std::string maps = all.substr(line, all.find('\n', line) - line);
    // The built-in map first, then the 39 maps directly below "maps/", sorted.
    EXPECT_EQ(maps.find("maps: plaza, accident, aggressor, aneurysm, basement, basementctf, bleach,"), maps.find("maps: ")) << maps;
    EXPECT_NE(maps.find(", runningman, runningman_1on1remix, runningmanctf, silvercity,"), std::string::npos) << maps;
    EXPECT_EQ(maps.substr(maps.size() - 27), ", walker_pathtest2, warfare") << maps;
    EXPECT_EQ(Count(maps, ", "), 39) << maps;
}

TEST_F(ClientProcessTest, NoWindowIsFatal) {
    auto engine = Start({"+quit"}, {{"SDL_VIDEODRIVER", "nosuch"}});
    EXPECT_NE(WaitForExit(*engine), 0) << all;
    // The client's own text ends start-up, after the reason the video system gave.
    EXPECT_TRUE(InOrder(all, {"SDL_Init( SDL_INIT_VIDEO ) failed: ", "Couldn't load a renderer."})) << all;
    EXPECT_EQ(Count(all, "cgame: static init"), 0) << "no module without a renderer\n" << all;
}

} // namespace
