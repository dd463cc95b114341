// The client inside the real executable, on SDL's offscreen driver (no pixels are read here): the
// start-up order, the main screen in each module kind, vid_restart and snd_restart, no window.
#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TempDir.h"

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
    TestSupport::ProcessResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        TestSupport::ProcessOptions options;
        options.program = TestSupport::BinPath("ashgrove");
        options.args = {"-homepath", home.Path(), "-set", "net_enabled", "0", "-set", "logs.level.cgame", "debug"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"SDL_VIDEODRIVER", "offscreen"}, {"ALSOFT_DRIVERS", "null"}};
        for (auto& [name, value] : env) options.env[name] = value;
        options.timeout = std::chrono::milliseconds(60000);
        TestSupport::ProcessResult result = TestSupport::RunProcess(options);
        all = result.out + result.err;
        return result;
    }

    TestSupport::TempDir home;
    std::string all;
};

constexpr const char MAIN_SCREEN[] = "Debug: cgame: main screen: Ashgrove; maps: plaza\n";

TEST_F(ClientProcessTest, EachModuleKindShowsTheMainScreen) {
    for (const char* kind : {"0", "1", "2", "3"}) {
        SCOPED_TRACE(kind);
        TestSupport::ProcessResult result = Run({"-set", "vm.cgame.type", kind, "+delay", "2f", "quit"});
        EXPECT_EQ(result.exitStatus, 0) << all;
        EXPECT_TRUE(InOrder(all, {"Calling GetRefAPI\u2026", "cgame: static init", "cgame: late init", MAIN_SCREEN,
                                  "Quitting", "cgame: shutdown"}))
            << all;
    }
}

TEST_F(ClientProcessTest, VidRestartReopensTheWindowAndRestartsTheModule) {
    TestSupport::ProcessResult result = Run({"-set", "vm.cgame.type", "2", "+delay", "2f", "vid_restart", "+delay", "4f", "quit"});
    EXPECT_EQ(result.exitStatus, 0) << all;
    EXPECT_EQ(Count(all, "Calling GetRefAPI\u2026"), 2) << all;
    EXPECT_EQ(Count(all, "cgame: static init"), 2) << all;
    EXPECT_EQ(Count(all, MAIN_SCREEN), 2) << all;
    EXPECT_TRUE(InOrder(all, {MAIN_SCREEN, "cgame: shutdown", "Calling GetRefAPI\u2026", "cgame: static init",
                              "cgame: late init", MAIN_SCREEN}))
        << all;
}

TEST_F(ClientProcessTest, SndRestartRestartsAudioThenVideo) {
    // Without a device every audio start says so, which shows where it happens.
    TestSupport::ProcessResult result = Run({"-set", "vm.cgame.type", "2", "+delay", "2f", "snd_restart", "+delay", "4f", "quit"},
                                            {{"ALSOFT_DRIVERS", "nosuch"}});
    EXPECT_EQ(result.exitStatus, 0) << all;
    const std::string noAudio = "Couldn't initialize the audio subsystem.";
    EXPECT_TRUE(InOrder(all, {"Calling GetRefAPI\u2026", noAudio, MAIN_SCREEN, noAudio, "cgame: shutdown",
                              "Calling GetRefAPI\u2026", noAudio, MAIN_SCREEN}))
        << all;
}

TEST_F(ClientProcessTest, UpdateScreenRedraws) {
    TestSupport::ProcessResult result = Run({"-set", "vm.cgame.type", "2", "+delay", "2f", "updatescreen", "+delay", "2f", "quit"});
    EXPECT_EQ(result.exitStatus, 0) << all;
    EXPECT_EQ(Count(all, "Unknown command"), 0) << all;
}

TEST_F(ClientProcessTest, NoWindowIsFatal) {
    TestSupport::ProcessResult result = Run({"+quit"}, {{"SDL_VIDEODRIVER", "nosuch"}});
    EXPECT_NE(result.exitStatus, 0) << all;
    EXPECT_EQ(Count(all, "cgame: static init"), 0) << "no module without a renderer\n" << all;
}

} // namespace
