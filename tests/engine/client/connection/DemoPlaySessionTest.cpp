// demo_play typed while a local game runs: the game ends and the recorded one plays from the paks it
// names, as it does from the main screen.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Deadline.h"
#include "EngineSession.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// Records belong after the game-state record only once a full snapshot has arrived.
bool WaitForGrowth(const std::string& path, std::chrono::milliseconds base) {
    std::error_code error;
    auto first = std::filesystem::file_size(path, error);
    if (error) return false;
    auto until = std::chrono::steady_clock::now() + TestSupport::Scaled(base);
    while (std::chrono::steady_clock::now() < until) {
        auto size = std::filesystem::file_size(path, error);
        if (!error && size > first) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(DemoPlaySessionTest, DemoPlayDuringLocalGameEndsTheGameAndPlaysTheDemo) {
    TestSupport::TempDir home;
    TestSupport::EngineSession engine(home.Path(), {"-set", "net_enabled", "0", "+devmap", "plaza"}, home / "engine.log");
    ASSERT_TRUE(engine.WaitForLevel()) << engine.Output();

    engine.Send("demo_record during");
    ASSERT_TRUE(engine.WaitFor("recording to demos/during.dm_86.")) << engine.Output();
    // The recording goes to a temporary file until it is closed.
    ASSERT_TRUE(WaitForGrowth(home / "demos/during.dm_86.tmp", 60s)) << engine.Output();
    engine.Send("demo_record_stop");
    ASSERT_TRUE(engine.WaitFor("Stopped demo.")) << engine.Output();

    size_t mark = engine.Mark();
    engine.Send("demo_play during");
    ASSERT_TRUE(engine.WaitFor("Demo completed", 120s, mark)) << engine.Output().substr(mark);
    std::string played = engine.Output().substr(mark);
    EXPECT_EQ(played.find("not found"), std::string::npos) << played;
    EXPECT_EQ(played.find("Server crashed"), std::string::npos) << played;
    // The game in progress ended before the demo ran to its end.
    EXPECT_NE(played.find("----- Server Shutdown -----"), std::string::npos) << played;
    EXPECT_LT(played.find("----- Server Shutdown -----"), played.find("Demo completed")) << played;
    EXPECT_EQ(engine.Quit(), 0) << engine.Output();
}

} // namespace
