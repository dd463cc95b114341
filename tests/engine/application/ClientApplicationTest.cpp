/*
 * Runs whole programs as child processes and judges them by exit status, error output and the
 * files they write. Arguments starting with a plus become console commands that run in order, so
 * most runs end with "+quit" to finish by themselves. Each run gets a temporary home folder, which
 * keeps settings saved by one run out of the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineOutput.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using EngineOutput::Contains;

TEST(ClientApplicationTest, UnknownCommandsAreReported) {
    TestSupport::TempDir home;
    // Just the first plus is removed, so "++pressed" runs the command "+pressed". An unknown
    // command that starts with a minus must pass without a report.
    auto result = TestSupport::RunEngine(home.Path(), {"+nosuchcmd", "+-released", "++pressed", "+quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "Unknown command \"nosuchcmd\"\n")) << result.err;
    EXPECT_TRUE(Contains(result.err, "Unknown command \"+pressed\"\n")) << result.err;
    EXPECT_FALSE(Contains(result.err, "-released")) << result.err;
}

TEST(ClientApplicationTest, InjectedFaultsTakeTheirPaths) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    };
    // A drop returns to the command buffer, so the next command can print the message and the exit
    // status is 0. With common.shutdownOnDrop set, the same drop ends the program with status 1.
    // St12out_of_range is the mangled name of std::out_of_range; the text after it is left
    // unchecked.
    const Case cases[] = {
        {{"+injectFault", "drop", "+com_errorMessage", "+quit"}, 0, "\"^3drop from injectFault command^*\""},
        {{"-set", "common.shutdownOnDrop", "on", "+injectFault", "drop", "+quit"}, 1, "^3Warn: drop from injectFault command"},
        {{"+injectFault", "error", "+quit"}, 1, "^3Warn: error from injectFault command"},
        {{"+injectFault", "segfault", "+quit"}, 1, "Crashed with signal 11: Segmentation fault"},
        {{"+injectFault", "throw", "+quit"}, 1, "Unhandled exception of unknown type"},
        {{"+injectFault", "exception", "+quit"}, 1, "Unhandled exception (St12out_of_range): "},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir home;
        auto result = TestSupport::RunEngine(home.Path(), c.args);
        EXPECT_EQ(result.exitStatus, c.status) << c.args[1] << "\n" << result.err;
        EXPECT_TRUE(Contains(result.err, c.text)) << c.text << "\n" << result.err;
    }
}

TEST(ClientApplicationTest, OnlyAnErrorDropSetsTheErrorMessage) {
    struct Case {
        std::vector<std::string> drop;
        std::string value;
    };
    // With a second argument the drop leaves the variable at "before". Without it the message is
    // stored with a ^3 in front, and the quotes belong to the written configuration.
    const Case cases[] = {
        {{"+testDrop", "game over", "quiet"}, "before"},
        {{"+testDrop", "it broke"}, "\"^3it broke\""},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir home;
        TestSupport::ProcessOptions options;
        options.program = ERROR_PROGRAM;
        // Archived, so that the written configuration shows the value.
        options.args = {"-homepath", home.Path(), "+seta", "com_errorMessage", "before"};
        options.args.insert(options.args.end(), c.drop.begin(), c.drop.end());
        // The configuration is written after the drop, so it shows the value the drop left behind.
        // It also needs the remaining commands to survive the drop.
        options.args.insert(options.args.end(), {"+writeconfig", "seen", "+quit"});
        auto result = TestSupport::RunProcess(options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(home.ReadFile("config/seen.cfg").find("seta com_errorMessage " + c.value + "\n"), std::string::npos) << c.value;
    }
}

TEST(ClientApplicationTest, HunkIsAllocatedFromComHunkMegs) {
    TestSupport::TempDir home;
    auto result = TestSupport::RunEngine(home.Path(), {"+meminfo", "+quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::string output = EngineOutput::AfterCmdline(result.err);
    std::size_t meminfo = output.find(" total hunk\n");
    ASSERT_NE(meminfo, std::string::npos) << result.err;
    // Goes back from the label to the start of its line. If the label is on the first line, rfind
    // gives npos and adding 1 wraps to 0, which is still right.
    std::size_t lineStart = output.rfind('\n', meminfo) + 1;
    // 512 * 1048576 = 536870912.
    EXPECT_EQ(output.substr(lineStart, meminfo - lineStart), "536870912 bytes (512.00 MB)");
}

TEST(ClientApplicationTest, LanguageComesFromTheLocaleEnvironment) {
    TestSupport::TempDir home;
    TestSupport::ProcessOptions options;
    options.args = {"-homepath", home.Path(), "+language", "+quit"};
    // LC_ALL and LC_MESSAGES outrank LANG, so they are emptied to keep the values of the calling
    // environment from winning. The language is the part before the underscore, here "fr".
    options.env = {{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}};
    auto result = TestSupport::RunProcess(options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "\"language\" - \"fr^*\"")) << result.err;
}

TEST(ClientApplicationTest, PathsAndBasePakAreListed) {
    TestSupport::TempDir home, paks;
    // The folder stands for an unpacked pak named "extra" with version 1.0, which fs_extrapaks
    // then asks for by name.
    paks.WriteFile("extra_1.0.vskdir/extra.cfg", "echo extra\n");
    auto result = TestSupport::RunEngine(home.Path(), {"-pakpath", paks.Path(), "-set", "fs_extrapaks", "extra", "+listPaths", "+which",
                                                       "default.cfg", "+quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::string output = EngineOutput::AfterCmdline(result.err);
    EXPECT_TRUE(Contains(output, "Home path: " + home.Path() + "\n")) << output;
    std::size_t extra = output.find("Loaded pak: " + paks.Path() + "/extra_1.0.vskdir/");
    std::size_t base = output.find("Loaded pak: " + TestSupport::BinPath("pkg/ashgrove_0.54.1.vsk"));
    // Both must be found before they are compared: npos is the largest value, so a missing base
    // pak would otherwise pass the order check.
    ASSERT_NE(extra, std::string::npos) << output;
    ASSERT_NE(base, std::string::npos) << output;
    EXPECT_LT(extra, base) << "extra paks load before the base pak";
    EXPECT_TRUE(Contains(output, "File \"default.cfg\" found in \"" + TestSupport::BinPath("pkg/ashgrove_0.54.1.vsk") + "\"")) << output;
}

} // namespace
