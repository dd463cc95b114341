/*
 * Provokes errors in a child process and checks how it ends and what it still prints. A helper
 * program offers the commands testDrop and testError: a drop returns to the frame loop and later
 * commands still run, unless drops come too fast or common.shutdownOnDrop is on, while an error
 * ends the process with status 1. Whether a later command ran is read from its trace in the log.
 * The last test runs the engine itself on a full file system.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

// The home path is put before the caller's arguments, so callers pass only what comes after it.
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
    // The search starts at the newline itself, so a pattern may begin with "\n" to demand the
    // start of a line, even for the first line after the arguments.
    std::size_t start = cmdline == std::string::npos ? 0 : text.find('\n', cmdline);
    return start != std::string::npos && text.find(part, start) != std::string::npos;
}

TEST(ProgramErrorsTest, DropReturnsToTheFrameLoop) {
    TestSupport::TempDir home;
    // With "quiet" the message is printed bare, without the warning prefix. afterDrops is not a
    // command, so the complaint about it proves that the buffer was still worked through after two
    // drops.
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
    // Six drops are queued so that one is left over: the fifth is still reported and then ends the
    // process, and neither the sixth nor the quit runs.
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
    // An ordinary drop counts as a failure and gives status 1; a quiet one counts as a regular end
    // and gives 0.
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
        // Had it run, the unknown command would have been named in the log; the name in the
        // "cmdline:" line is not counted.
        EXPECT_FALSE(Contains(result.err, "notReached")) << result.err;
    }
}

TEST(ProgramErrorsTest, FatalErrorExitsOne) {
    TestSupport::TempDir home;
    auto result = RunErrorProgram(home, {"+testError", "cannot go on", "+quit"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    // A fatal error is printed just like a drop, so only the exit status and the missing quit tell
    // them apart.
    EXPECT_TRUE(Contains(result.err, "\n^3Warn: cannot go on\n")) << result.err;
    EXPECT_FALSE(Contains(result.err, "Quitting")) << result.err;
}

// A home path on a full file system: a tmpfs filled up, mounted in a user namespace of its own so that
// nothing outside the test sees it.
TEST(ProgramErrorsTest, FullDiskLogWriteIsReportedOnceAndTheEngineGoesOn) {
    TestSupport::TempDir mountPoint;
    // The folder is made before dd uses up the 64k. dd ends with an error when the space is gone,
    // which is expected, so its output is hidden and the script goes on. exec replaces the shell,
    // so the exit status is the engine's own, and 77 means that the mount was refused.
    const char* script = "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 77; mkdir \"$1/h\"; "
                         "dd if=/dev/zero of=\"$1/fill\" bs=4k 2>/dev/null; "
                         "exec \"$2\" -homepath \"$1/h\" -set logs.logFile.forceFlush 1 -set vm.cgame.type 2 +quit";
    TestSupport::ProcessOptions options;
    options.program = "/usr/bin/unshare";
    // -r maps the user to root in a new user namespace, which permits the mount, and -m keeps it
    // in a mount namespace of its own. After the script, "sh" becomes $0, the mount point $1 and
    // the engine $2.
    options.args = {"-rm", "sh", "-c", script, "sh", mountPoint.Path(), TestSupport::BinPath("ashgrove")};
    auto result = TestSupport::RunProcess(options);
    // Two failures mean that the machine cannot run this test: the mount was refused, or unshare
    // itself failed and wrote the first line.
    if (result.exitStatus == 77 || result.err.rfind("unshare:", 0) == 0) GTEST_SKIP() << "no user namespaces here: " << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string report = "^3Warn: Error writing to the log file: No space left on device\n";
    std::size_t first = result.err.find(report);
    ASSERT_NE(first, std::string::npos) << result.err;
    // The search resumes behind the first report, so a second one would be found.
    EXPECT_EQ(result.err.find("Error writing to the log file", first + report.size()), std::string::npos) << result.err;
    EXPECT_FALSE(Contains(result.err, "Unhandled exception")) << result.err;
    EXPECT_TRUE(Contains(result.err, "Quitting")) << result.err;
}

} // namespace
