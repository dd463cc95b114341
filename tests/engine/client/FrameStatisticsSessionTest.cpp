// Statistics a user turned on print every frame (or packet) with repeated-message suppression on: they
// are not repeats of one message but a new measurement each time.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Deadline.h"
#include "EngineSession.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

TEST(StatisticsLinesTest, SpeedsAndTraceLinesAreNotSuppressedAsRepeats) {
    TestSupport::TempDir home;
    TestSupport::EngineSession engine(home.Path(), {"-set", "logs.suppression.enabled", "1", "+devmap", "plaza"}, home / "engine.log");
    ASSERT_TRUE(engine.WaitForLevel()) << engine.Output();
    size_t mark = engine.Mark();
    engine.Send("set com_speeds 3");
    engine.Send("set common.showTraceStats on");

    // Well beyond the ten lines after which a repeated message is dropped.
    const char* lines[] = {"frame:", "SV_PacketEvent time: ", " traces  ("};
    constexpr int WANTED = 40;
    auto until = std::chrono::steady_clock::now() + TestSupport::Scaled(60s);
    auto enough = [&] {
        std::string out = engine.Output().substr(mark);
        for (const char* line : lines)
            if (Count(out, line) < WANTED) return false;
        return true;
    };
    while (!enough() && std::chrono::steady_clock::now() < until && engine.Running()) std::this_thread::sleep_for(100ms);
    std::string out = engine.Output().substr(mark);
    for (const char* line : lines) EXPECT_GE(Count(out, line), WANTED) << line;
    EXPECT_EQ(out.find("[further messages like this will be suppressed]"), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(engine.Quit(), 0) << engine.Output();
}

} // namespace
