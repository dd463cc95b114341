#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

TestSupport::ProcessResult RunErrorProgram(const TestSupport::TempDir& home, std::vector<std::string> args) {
    TestSupport::ProcessOptions options;
    options.program = ERROR_PROGRAM;
    options.args = {"-homepath", home.Path()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return TestSupport::RunProcess(options);
}

// Looks only after the "cmdline:" line, which repeats the arguments.
bool Contains(const std::string& text, const std::string& part) {
    std::size_t cmdline = text.find("cmdline:");
    std::size_t start = cmdline == std::string::npos ? 0 : text.find('\n', cmdline);
    return start != std::string::npos && text.find(part, start) != std::string::npos;
}

TEST(ProgramErrorsTest, DropReturnsToTheFrameLoop) {
    TestSupport::TempDir home;
    auto result = RunErrorProgram(home, {"+testDrop", "first problem", "+testDrop", "game over", "quiet", "+afterDrops", "+quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "\n^3Warn: first problem\n")) << result.err;
    EXPECT_TRUE(Contains(result.err, "\ngame over\n")) << result.err;
    EXPECT_TRUE(Contains(result.err, "Unknown command \"afterDrops\"")) << result.err;
    EXPECT_TRUE(Contains(result.err, "Quitting")) << result.err;
}

TEST(ProgramErrorsTest, FifthRapidDropIsFatal) {
    TestSupport::TempDir home;
    std::vector<std::string> args;
    for (int i = 1; i <= 6; i++) {
        args.push_back("+testDrop");
        args.push_back("drop " + std::to_string(i));
    }
    args.push_back("+quit");
    auto result = RunErrorProgram(home, args);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "^3Warn: drop 5\n")) << result.err;
    EXPECT_FALSE(Contains(result.err, "drop 6")) << result.err;
    EXPECT_FALSE(Contains(result.err, "Quitting")) << result.err;
}

TEST(ProgramErrorsTest, ShutdownOnDropExitsWithTheDropKind) {
    TestSupport::TempDir home;
    struct Case {
        std::vector<std::string> drop;
        int status;
    };
    const Case cases[] = {
        {{"+testDrop", "bad"}, 1},
        {{"+testDrop", "finished", "quiet"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-set", "common.shutdownOnDrop", "on"};
        args.insert(args.end(), c.drop.begin(), c.drop.end());
        args.push_back("+notReached");
        auto result = RunErrorProgram(home, args);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_FALSE(Contains(result.err, "notReached")) << result.err;
    }
}

TEST(ProgramErrorsTest, FatalErrorExitsOne) {
    TestSupport::TempDir home;
    auto result = RunErrorProgram(home, {"+testError", "cannot go on", "+quit"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "\n^3Warn: cannot go on\n")) << result.err;
    EXPECT_FALSE(Contains(result.err, "Quitting")) << result.err;
}

} // namespace
