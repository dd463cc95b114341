#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ProcessRunner.h"
#include "SingleInstanceTestProcess.h"
#include "TempDir.h"

namespace {

// The engine itself, as a user starts it.
std::string Engine() {
    return TestSupport::BinPath("ashgrove");
}

// A resolved frame in the engine or in a library of its build tree.
std::regex OwnCodeFrame() {
    const std::string buildDir = std::filesystem::path(VESSAR_BIN_DIR).parent_path().string();
    std::string escaped;
    for (char c : buildDir) {
        if (!std::isalnum(static_cast<unsigned char>(c))) escaped += '\\';
        escaped += c;
    }
    return std::regex(" " + escaped + "/(bin/ashgrove|lib/lib[a-z_]+\\.so)\\+0x");
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

class CrashServerTest : public ::testing::Test {
protected:
    std::vector<std::string> Args(std::vector<std::string> extra, const std::string& libPath = VESSAR_BIN_DIR) const {
        // The in-process cgame: the crash server is then the engine's only child.
        std::vector<std::string> args = {"-homepath", home.Path(), "-libpath", libPath, "-set", "vm.cgame.type", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The sanitizers would take the crash signals before the engine's own handlers.
    std::map<std::string, std::string> Env() const {
        return {{"TMPDIR", tmp.Path()}, {"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"}};
    }
    // Waits until the engine has started; its process id (the started process's child when a crash
    // server runs, the started process itself when none does), or -1.
    pid_t StartReady(TestSupport::BackgroundProcess& process) const {
        if (!process.WaitForOutput("\nengine-ready")) return -1;
        std::vector<pid_t> children = process.Children();
        if (children.empty()) return process.Pid();
        return children.size() == 1 ? children[0] : -1;
    }

    TestSupport::TempDir home;
    TestSupport::TempDir tmp;
};

TEST_F(CrashServerTest, ACrashLeavesOneDumpAndStatusOne) {
    struct Case {
        std::vector<std::string> command;
        int signal;
        const char* description;
        // A crash on a module's thread leaves the main thread running while the fatal path shuts down. When
        // the main thread meets what is being torn down, its second fatal error ends the process at once
        // with 255, or its own crash ends it by the signal's default action, which the first crash put back.
        bool secondErrorPossible;
    };
    const Case cases[] = {
        {{"+injectFault", "segfault"}, SIGSEGV, "Segmentation fault", false},
        {{"+injectFault", "segfault", "thread"}, SIGSEGV, "Segmentation fault", true},
        {{"+injectFault", "abort"}, SIGABRT, "Aborted", false},
    };
    for (const Case& c : cases) {
        const std::string label = c.command.back();
        TestSupport::BackgroundProcess engine(Engine(), Args(c.command), Env());
        const int status = engine.Wait();
        if (c.secondErrorPossible && (status == 255 || status == 128 + c.signal)) {
            EXPECT_NE(engine.Output().find("crash_server: wrote crash dump"), std::string::npos) << label << "\n" << engine.Output();
        } else {
            EXPECT_EQ(status, 1) << label << "\n" << engine.Output();
        }
        const std::string crashed = "Crashed with signal " + std::to_string(c.signal) + ": " + c.description;
        EXPECT_NE(engine.Output().find(crashed), std::string::npos) << label << "\n" << engine.Output();

        std::vector<std::string> dumps = ListDirectory(home / "crashdump");
        ASSERT_EQ(dumps.size(), 1u) << label << "\n" << engine.Output();
        EXPECT_NE(engine.Output().find("crash_server: wrote crash dump " + (home / "crashdump/") + dumps[0]), std::string::npos)
            << label << "\n" << engine.Output();
        const std::string dump = home.ReadFile("crashdump/" + dumps[0]);
        EXPECT_EQ(dump.rfind("Vessar crash dump, format 1\n", 0), 0u) << label;
        EXPECT_NE(dump.find("signal: " + std::to_string(c.signal) + " (" + c.description + ")\n"), std::string::npos) << label;
        EXPECT_NE(dump.find("executable: " + Engine() + "\n"), std::string::npos) << label << "\n" << dump;
        // The stack is resolved against the maps: the crashing program's own code, in the engine or in
        // one of the libraries built with it, is on it.
        const std::string stack = dump.substr(dump.find("stack (innermost first):"), dump.find("memory maps:") - dump.find("stack"));
        EXPECT_TRUE(std::regex_search(stack, OwnCodeFrame())) << label << "\n" << stack;
        EXPECT_NE(dump.find(Engine() + "\n", dump.find("memory maps:")), std::string::npos) << label;

        struct stat st;
        ASSERT_EQ(stat((home / "crashdump/" + dumps[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << label;
        unlink((home / "crashdump/" + dumps[0]).c_str());
    }
}

TEST_F(CrashServerTest, QuitSignalsReachTheEngineAndItsStatusComesBack) {
    struct Case {
        bool toServer;  // else to the engine process itself
        int signal;
    };
    const Case cases[] = {{false, SIGTERM}, {true, SIGTERM}, {true, SIGINT}, {true, SIGHUP}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.toServer ? "server " : "engine ") + strsignal(c.signal);
        TestSupport::BackgroundProcess server(Engine(), Args({"+echo", "engine-ready"}), Env());
        pid_t engine = StartReady(server);
        ASSERT_GT(engine, 0) << label << "\n" << server.Output();
        EXPECT_NE(engine, server.Pid()) << label;
        EXPECT_EQ(server.Children(), std::vector<pid_t>{engine}) << label;
        EXPECT_NE(server.Output().find("Starting crash logging server"), std::string::npos) << label;

        kill(c.toServer ? server.Pid() : engine, c.signal);
        EXPECT_EQ(server.Wait(), 0) << label << "\n" << server.Output();
        EXPECT_NE(server.Output().find("Quitting"), std::string::npos) << label << "\n" << server.Output();
        EXPECT_TRUE(ListDirectory(home / "crashdump").empty()) << label;
    }
}

TEST_F(CrashServerTest, TheEngineStatusIsTheCrashServerStatus) {
    TestSupport::BackgroundProcess server(Engine(), Args({"+echo", "engine-ready"}), Env());
    pid_t engine = StartReady(server);
    ASSERT_GT(engine, 0) << server.Output();
    kill(engine, SIGKILL);
    EXPECT_EQ(server.Wait(), 128 + SIGKILL) << server.Output();
}

TEST_F(CrashServerTest, TurnedOffThereIsNoSecondProcess) {
    TestSupport::BackgroundProcess engine(Engine(), Args({"-set", "common.breakpad.enabled", "off", "+echo", "engine-ready"}), Env());
    EXPECT_EQ(StartReady(engine), engine.Pid()) << engine.Output();
    EXPECT_TRUE(engine.Children().empty());
    EXPECT_EQ(engine.Output().find("Starting crash logging server"), std::string::npos);
    kill(engine.Pid(), SIGTERM);
    EXPECT_EQ(engine.Wait(), 0) << engine.Output();
}

TEST_F(CrashServerTest, AMissingCrashServerEndsBothProcesses) {
    TestSupport::TempDir emptyLib;
    TestSupport::BackgroundProcess engine(Engine(), Args({"+echo", "engine-ready"}, emptyLib.Path()), Env());
    EXPECT_EQ(engine.Wait(), 1) << engine.Output();
    EXPECT_NE(engine.Output().find("Failed to exec crash_server\n"), std::string::npos) << engine.Output();
}

TEST_F(CrashServerTest, ACrashDumpPathThatCannotBeMadeStartsNoServer) {
    home.WriteFile("crashdump", "");
    TestSupport::BackgroundProcess engine(Engine(), Args({"+echo", "engine-ready"}), Env());
    EXPECT_EQ(StartReady(engine), engine.Pid()) << engine.Output();
    EXPECT_NE(engine.Output().find("Failed to create crash dump directory: Not a directory"), std::string::npos) << engine.Output();
    kill(engine.Pid(), SIGTERM);
    EXPECT_EQ(engine.Wait(), 0) << engine.Output();
}

} // namespace
