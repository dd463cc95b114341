// The whole client under a private X server, driven by xdotool: a bound key runs its command, the
// console key opens the console without typing, typed lines run with history, Escape closes the console,
// ALT+ENTER toggles r_fullscreen. Each step ends with a typed "condump", whose file shows the console.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

using namespace std::chrono_literals;

class ConsoleXdotoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestSupport::XServer>(1024, 768);
        ASSERT_TRUE(server->Running()) << server->Error();
    }
    // Ending the X server ends a client still running on it, so the engine thread always returns.
    void TearDown() override {
        server.reset();
        if (engine.joinable()) engine.join();
    }

    void StartEngine(std::vector<std::string> args) {
        TestSupport::ProcessOptions options;
        options.args = {"-homepath", home.Path(), "-set", "net_enabled", "0", "-set", "vm.cgame.type", "2"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"DISPLAY", server->Display()}, {"SDL_VIDEODRIVER", "x11"}, {"ALSOFT_DRIVERS", "null"}};
        options.timeout = 120s;
        engine = std::thread([this, options] { result = TestSupport::RunProcess(options); });
    }

    void Xdotool(std::vector<std::string> args) {
        TestSupport::ProcessOptions options;
        options.program = "/usr/bin/xdotool";
        options.args = std::move(args);
        options.env = {{"DISPLAY", server->Display()}};
        options.timeout = 10s;
        TestSupport::ProcessResult run = TestSupport::RunProcess(options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
    }
    void Type(const std::string& line) {
        Xdotool({"type", "--delay", "5", line});
        Xdotool({"key", "Return"});
    }

    // The dump the engine writes when it gets there; empty after the wait.
    std::vector<std::string> WaitForDump(const std::string& name, std::chrono::seconds wait = 30s) {
        std::string path = home.Path() + "/condump/" + name;
        auto until = std::chrono::steady_clock::now() + wait;
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        std::ifstream file(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }
    // A log line reaches the scrollback at the end of its frame, after the commands of that frame ran:
    // once a first dump is written, everything logged before it is in the scrollback for the second.
    std::vector<std::string> Dump(const std::string& name) {
        Type("/condump before-" + name);
        WaitForDump("before-" + name);
        Type("/condump " + name);
        return WaitForDump(name);
    }
    // Lines that begin with the text (so the echoed command line itself does not count).
    static int Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(text, 0) == 0;
        }));
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& exact) {
        return std::find(lines.begin(), lines.end(), exact) != lines.end();
    }

    std::unique_ptr<TestSupport::XServer> server;
    TestSupport::TempDir home;
    std::thread engine;
    TestSupport::ProcessResult result;
};

TEST_F(ConsoleXdotoolTest, KeysReachBindingsAndTheConsole) {
    StartEngine({"+bind", "x", "echo bound key ran", "+devmap", "plaza", "+delay", "20f", "condump", "ready.txt"});
    ASSERT_FALSE(WaitForDump("ready.txt", 90s).empty()) << "the map did not come up";

    // In game with the console closed, the bound key runs its command.
    Xdotool({"key", "x"});
    Xdotool({"key", "grave"});
    std::vector<std::string> first = Dump("first.txt");
    EXPECT_EQ(Count(first, "bound key ran"), 1);

    // Typed lines run; the history brings the last one back.
    Type("/echo typed line");
    Xdotool({"key", "Up"});
    Xdotool({"key", "Return"});
    std::vector<std::string> second = Dump("second.txt");
    EXPECT_EQ(Count(second, "]/echo typed line"), 2);
    EXPECT_TRUE(Has(first, "]/condump before-first.txt")) << "the console key typed nothing";

    // Escape closes the console: the same key runs its binding again instead of typing.
    Xdotool({"key", "Escape"});
    Xdotool({"key", "x"});
    Xdotool({"key", "grave"});
    std::vector<std::string> third = Dump("third.txt");
    EXPECT_EQ(Count(third, "bound key ran"), 2);

    // ALT+ENTER toggles r_fullscreen and reaches neither the console nor the game.
    Type("/set r_fullscreen 0");
    Dump("windowed.txt");  // the typed line has run before the toggle comes
    Xdotool({"key", "alt+Return"});
    Type("/echo fullscreen $r_fullscreen$");
    std::vector<std::string> fourth = Dump("fourth.txt");
    EXPECT_TRUE(Has(third, "]/condump before-third.txt"));
    std::vector<std::string> mentions;
    for (const std::string& line : fourth) if (line.find("fullscreen") != std::string::npos) mentions.push_back(line);
    EXPECT_EQ(Count(fourth, "fullscreen 1"), 1) << ::testing::PrintToString(mentions);

    Type("/quit");
    engine.join();
    EXPECT_EQ(result.exitStatus, 0) << result.err.substr(result.err.size() > 4000 ? result.err.size() - 4000 : 0);
}

// Under a German layout Y and Z swap places: a binding of "z" follows the key that types z.
TEST_F(ConsoleXdotoolTest, SingleCharacterBindsFollowTheLayout) {
    TestSupport::ProcessOptions layout;
    layout.program = "/usr/bin/setxkbmap";
    layout.args = {"-display", server->Display(), "de"};
    TestSupport::ProcessResult set = TestSupport::RunProcess(layout);
    ASSERT_EQ(set.exitStatus, 0) << set.err;

    StartEngine({"+bind", "z", "echo zed key", "+bind", "y", "echo why key", "+bind", "F12",
                 "toggleConsole; condump opened.txt", "+devmap", "plaza", "+delay", "20f", "condump",
                 "ready.txt"});
    ASSERT_FALSE(WaitForDump("ready.txt", 90s).empty()) << "the map did not come up";
    Xdotool({"key", "z"});
    // The key left of 1 types a dead circumflex here, so the console opens through a binding, which runs
    // only after the keys of its frame: the typing waits for its dump.
    Xdotool({"key", "F12"});
    ASSERT_FALSE(WaitForDump("opened.txt").empty());
    std::vector<std::string> dump = Dump("german.txt");
    EXPECT_EQ(Count(dump, "zed key"), 1);
    EXPECT_EQ(Count(dump, "why key"), 0);

    Type("/quit");
    engine.join();
    EXPECT_EQ(result.exitStatus, 0);
}

} // namespace
