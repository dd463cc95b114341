/*
 * Checks that commands put off by a time or a frame count run at the right check, in order, and
 * can be removed again. Run enters console lines, Frame makes one delay check with a clock reading
 * chosen by the test and drains the command buffer, and the target command records the arguments
 * it gets. Because the clock is passed in, hours can go by without waiting. Pending delays live
 * outside the fixture, so each test starts and ends by emptying the list.
 */
#include "framework/DelayedCommands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptTestSupport.h"

namespace {

using ::testing::ElementsAre;
using Calls = std::vector<std::vector<std::string>>;

constexpr int64_t MILLISECOND = 1000000;

class DelayedCommandsTest : public ScriptTest {
protected:
    void SetUp() override { Run("undelayAll"); }
    void TearDown() override {
        Run("undelayAll");
        ScriptTest::TearDown();
    }
    // Runs one frame's delay check at the given clock reading and the drain that follows it.
    void Frame(int64_t now) {
        Cmd::RunDelayedCommands(now);
        Cmd::ExecuteCommandBuffer();
    }
    RecordingCommand target{"delayTarget"};
};

TEST_F(DelayedCommandsTest, TimeDelaysFallDueAfterTheirUnit) {
    struct Case {
        const char* delay;
        int64_t milliseconds;
    };
    // 596h is 2145600000 ms, the most whole hours that fit a signed 32-bit millisecond count
    // (2147483647); 597h is refused further down.
    const Case cases[] = {{"250", 250}, {"250ms", 250}, {"3s", 3000}, {"2m", 120000}, {"1h", 3600000}, {"596h", 2145600000}};
    for (const Case& c : cases) {
        target.calls.clear();
        // The command reads the clock somewhere between these two readings. One nanosecond short
        // of before plus the delay is surely too early, and after plus the delay is surely due.
        const int64_t before = Cmd::SteadyNanoseconds();
        EXPECT_THAT(Run(Str::Sprintf("delay %s delayTarget \"two words\"", c.delay)), ElementsAre());
        const int64_t after = Cmd::SteadyNanoseconds();

        Frame(before + c.milliseconds * MILLISECOND - 1);
        EXPECT_TRUE(target.calls.empty()) << c.delay;
        Frame(after + c.milliseconds * MILLISECOND);
        EXPECT_EQ(target.calls, (Calls{{"delayTarget", "two words"}})) << c.delay;
    }
}

TEST_F(DelayedCommandsTest, FrameDelaysFallDueInTheCheckAfterTheirCount) {
    const int32_t start = Cmd::GetFrameCounter();
    Run("delay 3f delayTarget frames");
    // Clock reading 0 shows that time plays no part: 3f sits out three checks and runs in the
    // fourth, when the counter is at start + 4.
    for (int frame = 1; frame <= 3; frame++) {
        Frame(0);
        EXPECT_TRUE(target.calls.empty()) << frame;
    }
    Frame(0);
    EXPECT_EQ(Cmd::GetFrameCounter(), start + 4);
    EXPECT_EQ(target.calls, (Calls{{"delayTarget", "frames"}}));
}

TEST_F(DelayedCommandsTest, DueDelaysRunInListOrderAfterWhatIsBuffered) {
    Run("delay later 1f delayTarget second");
    Run("delay 1 delayTarget third");
    // Neither is due here: 1f needs a second check, and the clock reads 0. In the next Frame both
    // are due, but they queue behind the text already buffered.
    Frame(0);
    Cmd::BufferCommandText("delayTarget first");
    Frame(Cmd::SteadyNanoseconds() + 10 * MILLISECOND);
    EXPECT_EQ(target.calls, (Calls{{"delayTarget", "first"}, {"delayTarget", "second"}, {"delayTarget", "third"}}));
}

TEST_F(DelayedCommandsTest, MalformedDelaysAreRefused) {
    struct Case {
        const char* line;
        const char* message;
    };
    const char* usage =
        "usage: delay (name) <delay>(unit) <command>\n"
        "  executes <command> after the delay,\n"
        "  no unit means a time in millisecond,\n"
        "  unit can be ms (millisecond), s (second), m (minute), h (hour), f (frame)";
    const char* unit = "delay: optional unit suffixes are ms (millisecond), s (second), m (minute), h (hour), f (frame)";
    const char* positive = "delay: the delay must be a positive integer";
    // A word such as "name" is taken as the delay's name, so a delay must still follow it.
    // 2147484s is 2147484000 ms, 353 past the signed 32-bit limit.
    const Case cases[] = {
        {"delay", usage},
        {"delay 5", nullptr},
        {"delay name", "delay: missing delay"},
        {"delay name later delayTarget", "delay: missing delay"},
        {"delay 1.5 delayTarget", positive},
        {"delay 0 delayTarget", positive},
        {"delay 0f delayTarget", positive},
        {"delay 99999999999 delayTarget", positive},
        {"delay 5x delayTarget", unit},
        {"delay 5sm delayTarget", unit},
        {"delay 5fs delayTarget", unit},
        {"delay 597h delayTarget", usage},
        {"delay 2147484s delayTarget", usage},
    };
    for (const Case& c : cases) {
        std::vector<std::string> output = Run(c.line);
        if (c.message) EXPECT_THAT(output, ElementsAre(c.message)) << c.line;
        else EXPECT_THAT(output, ElementsAre()) << c.line;
    }
    // Only "delay 5" (with an empty command) was accepted.
    Frame(Cmd::SteadyNanoseconds() + 10 * MILLISECOND);
    EXPECT_TRUE(target.calls.empty());
}

TEST_F(DelayedCommandsTest, UndelayRemovesByNameAndCommandFragments) {
    Run("delay beepA 1f delayTarget a");
    Run("delay beepB 1f delayTarget b");
    Run("delay beepC 1f delayTarget c");
    Run("delay 1f delayTarget unnamed");
    EXPECT_THAT(Run("undelay"), ElementsAre("usage: undelay <name> (command) — removes all commands with <name> in them.\n"
                                            "if (command) is specified, the removal will be limited only to delays whose commands contain (command)."));

    Cmd::CompletionResult names = Cmd::CompleteArgument(Cmd::Args("undelay BEEP"), 1);
    EXPECT_EQ(names, (Cmd::CompletionResult{{"beepA", ""}, {"beepB", ""}, {"beepC", ""}}));

    // Fragments match anywhere and in either case: EPA hits beepA, while beep hits both others and
    // only beepB's command contains "delayTarget B".
    Run("undelay EPA");
    Run("undelay beep delayTarget B");
    Frame(0);
    Frame(0);
    EXPECT_EQ(target.calls, (Calls{{"delayTarget", "c"}, {"delayTarget", "unnamed"}}));

    target.calls.clear();
    Run("delay beepD 1f delayTarget d");
    Run("delay 1f delayTarget unnamed");
    Run("undelay \"\" unnamed");
    Frame(0);
    Frame(0);
    EXPECT_EQ(target.calls, (Calls{{"delayTarget", "d"}}));

    Run("delay 1f delayTarget gone");
    Run("delay named 1h delayTarget gone");
    EXPECT_THAT(Run("undelayAll"), ElementsAre());
    // An hour and a millisecond ahead, past the 1h delay. The one call counted is beepD's from
    // before.
    Frame(Cmd::SteadyNanoseconds() + 3600001 * MILLISECOND);
    EXPECT_EQ(target.calls.size(), 1u);
}

} // namespace
