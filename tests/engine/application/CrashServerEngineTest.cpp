// The crash server as the engine's start-up starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "Deadline.h"
#include "SingleInstanceTestProcess.h"
#include "TempDir.h"
#include "ProcessRunner.h"

namespace {

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // Names that start with a dot are skipped, "." and ".." among them. A directory that
            // can't be opened gives an empty list, so a missing dump folder appears in the tests
            // as a count of 0.
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

// Each test gets its own fixture object, so its home path starts without dumps and a count of 1
// can only come from its own run. The process objects are locals of the test bodies and are
// destroyed before these directories.
class CrashServerEngineTest : public ::testing::Test {
protected:
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        // The in-process cgame: the crash server is then the engine's only child.
        std::vector<std::string> args = {"-homepath", home.Path(), "-set", "vm.cgame.type", "3"};
        // The extra arguments go last, so a test's "+" commands follow the fixture's "-" options.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The sanitizers would take the crash signal before the engine's handlers.
    std::map<std::string, std::string> Env() const { return {{"TMPDIR", tmp.Path()}, {"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0"}}; }

    TestSupport::TempDir home;
    TestSupport::TempDir tmp;
};

TEST_F(CrashServerEngineTest, ASegfaultLeavesOneDumpAndStatusOne) {
    TestSupport::BackgroundProcess engine(TestSupport::BinPath("ashgrove"), Args({"+injectFault", "segfault"}), Env());
    // Status 1 is an ordinary exit after the crash was handled. A process ended by the signal
    // itself would be reported as 128 + 11 = 139.
    EXPECT_EQ(engine.Wait(), 1) << engine.Output();
    EXPECT_NE(engine.Output().find("Crashed with signal 11: Segmentation fault"), std::string::npos) << engine.Output();
    std::vector<std::string> dumps = ListDirectory(home / "crashdump");
    // This has to stop the test on failure, because the next line reads dumps[0].
    ASSERT_EQ(dumps.size(), 1u) << engine.Output();
    EXPECT_NE(home.ReadFile("crashdump/" + dumps[0]).find("signal: 11 (Segmentation fault)\n"), std::string::npos);
}

TEST_F(CrashServerEngineTest, SigtermToTheEngineProcessQuitsCleanly) {
    TestSupport::BackgroundProcess server(TestSupport::BinPath("ashgrove"), Args({"+echo", "engine-ready"}), Env());
    // The newline in the pattern ties the match to the start of a line. The start-up output also
    // repeats the arguments, and "engine-ready" there would match too early.
    ASSERT_TRUE(server.WaitForOutput("\nengine-ready")) << server.Output();
    EXPECT_NE(server.Output().find("Starting crash logging server"), std::string::npos) << server.Output();
    std::vector<pid_t> children = server.Children();
    ASSERT_EQ(children.size(), 1u);
    // The started process is the crash server and its one child is the engine. The signal goes to
    // the child while Wait reads the parent's status, so the 0 below also shows that the engine's
    // status is passed on.
    kill(children[0], SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    EXPECT_NE(server.Output().find("Quitting"), std::string::npos) << server.Output();
}

TEST_F(CrashServerEngineTest, TurnedOffItStartsNoSecondProcess) {
    TestSupport::BackgroundProcess engine(TestSupport::BinPath("ashgrove"),
                                          Args({"-set", "common.breakpad.enabled", "off", "+echo", "engine-ready"}), Env());
    ASSERT_TRUE(engine.WaitForOutput("\nengine-ready")) << engine.Output();
    EXPECT_TRUE(engine.Children().empty());
    EXPECT_EQ(engine.Output().find("Starting crash logging server"), std::string::npos) << engine.Output();
    // Without a crash server the started process is the engine itself, so it gets the signal
    // directly.
    kill(engine.Pid(), SIGTERM);
    EXPECT_EQ(engine.Wait(), 0) << engine.Output();
}

TEST_F(CrashServerEngineTest, AMissingCrashServerIsFatal) {
    TestSupport::TempDir emptyLib;
    // With "+quit" an engine that did start would end with 0, which keeps the two outcomes apart.
    TestSupport::BackgroundProcess engine(TestSupport::BinPath("ashgrove"), Args({"-libpath", emptyLib.Path(), "+quit"}), Env());
    EXPECT_EQ(engine.Wait(), 1) << engine.Output();
    EXPECT_NE(engine.Output().find("Failed to exec crash_server\n"), std::string::npos) << engine.Output();
}

// Reads the state letter from a line such as "123 (a) b) S 1". The process name in parentheses may
// itself hold spaces or ")", so the search runs from the last ")", and the state stands two
// characters after it. When the process is gone the file can't be read, and the answer is false.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // A zombie has ended; only its parent has not collected it yet.
    std::size_t end = line.rfind(')');
    return end != std::string::npos && line.size() > end + 2 && line[end + 2] != 'Z';
}

// Polls until the process has ended or the time runs out.
bool Ends(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(timeout);
    while (Running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The next start on the home path finds no instance: it runs its own commands.
void ExpectFirstInstance(const TestSupport::TempDir& home) {
    auto next = TestSupport::RunEngine(home.Path(), {"+quit"});
    EXPECT_EQ(next.exitStatus, 0) << next.err;
    EXPECT_EQ(next.err.find("Existing instance found"), std::string::npos) << next.err;
    EXPECT_NE(next.err.find("Quitting"), std::string::npos) << next.err;
}

TEST_F(CrashServerEngineTest, SignalsThatEndTheStartedProcessEndTheEngine) {
    for (int signal : {SIGUSR1, SIGALRM, SIGKILL}) {
        TestSupport::BackgroundProcess server(TestSupport::BinPath("ashgrove"), Args({"+echo", "engine-ready"}), Env());
        ASSERT_TRUE(server.WaitForOutput("\nengine-ready")) << server.Output();
        // The children are read before the kill: once the parent is dead, the engine is no longer
        // listed under it.
        std::vector<pid_t> children = server.Children();
        ASSERT_EQ(children.size(), 1u);
        kill(server.Pid(), signal);
        // For SIGKILL, for example, this is 128 + 9 = 137.
        EXPECT_EQ(server.Wait(), 128 + signal) << strsignal(signal) << "\n" << server.Output();
        // The engine is a grandchild of the test, which can't wait for it and has to poll instead.
        EXPECT_TRUE(Ends(children[0])) << strsignal(signal);
        // All rounds share one home path, so each must leave it free for the next.
        ExpectFirstInstance(home);
    }
}

TEST_F(CrashServerEngineTest, AClosedOutputPipeEndsEngineAndCrashServer) {
    // The shell takes the arguments after the command as $0, the engine, and $1, the home path.
    // head leaves after one line, and the engine's later writes then meet a pipe without a reader.
    const std::string command = "\"$0\" -homepath \"$1\" -set r_lazyShaders 2 2>&1 | head -1";
    TestSupport::BackgroundProcess shell("/bin/sh", {"-c", command, TestSupport::BinPath("ashgrove"), home.Path()}, Env());
    // The status of a pipeline is that of its last command, so this 0 is head's and tells nothing
    // about the engine.
    EXPECT_EQ(shell.Wait(), 0) << shell.Output();
    EXPECT_EQ(shell.Output().rfind("Ashgrove ", 0), 0u) << shell.Output();
    // The first newline is also the last character, so exactly one line came through. The check
    // above rules out empty output, for which both sides here would be equal too.
    EXPECT_EQ(shell.Output().find('\n'), shell.Output().size() - 1) << shell.Output();
    // No process id is known here, so the free home path is the evidence that the engine ended.
    ExpectFirstInstance(home);
}

} // namespace
