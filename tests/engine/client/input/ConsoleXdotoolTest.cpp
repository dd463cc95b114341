// The whole client under a private X server, driven by xdotool: a bound key runs its command, the
// console key opens the console without typing, typed lines run with history, Escape closes the console,
// ALT+ENTER toggles r_fullscreen. Each step ends with a typed "condump", whose file shows the console.
// A movement key held across map_restart no longer moves the player.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Deadline.h"
#include "EngineSession.h"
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
    // The engine goes before the X server it draws on.
    void TearDown() override {
        engine.reset();
        server.reset();
    }

    // Starts the engine on the map and waits until its console has written a first dump.
    void StartEngine(std::vector<std::string> args) {
        std::vector<std::string> all = {"-set", "net_enabled", "0", "-set", "vm.cgame.type", "2"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"+devmap", "plaza"});
        TestSupport::SessionOptions options;
        options.env = {{"DISPLAY", server->Display()}, {"SDL_VIDEODRIVER", "x11"}};
        engine = std::make_unique<TestSupport::EngineSession>(home.Path(), all, home / "out.txt", options);
        ASSERT_TRUE(engine->WaitForLevel()) << engine->Output();
        engine->Send("condump ready.txt");
        ASSERT_FALSE(WaitForDump("ready.txt").empty()) << "the map did not come up";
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
    std::vector<std::string> WaitForDump(const std::string& name) {
        std::string path = home.Path() + "/condump/" + name;
        auto until = std::chrono::steady_clock::now() + TestSupport::Scaled(60s);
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

    // The player states received after the output offset (the cl_shownet -2 trace; the server's own
    // writes are marked "W|"), and how many of them moved the player across the floor.
    struct Moves {
        int states = 0;
        int moved = 0;
    };
    Moves MovesSince(size_t from) const {
        Moves moves;
        std::istringstream lines(engine->Output().substr(from));
        for (std::string line; std::getline(lines, line);) {
            if (line.find(": playerstate ") == std::string::npos || line.find("W|") != std::string::npos) continue;
            moves.states++;
            if (line.find("origin[0]:") != std::string::npos || line.find("origin[1]:") != std::string::npos) moves.moved++;
        }
        return moves;
    }
    // Waits until the received player states after the offset satisfy the test.
    template <typename Test> bool WaitForMoves(size_t from, Test test) {
        auto until = std::chrono::steady_clock::now() + TestSupport::Scaled(90s);
        while (std::chrono::steady_clock::now() < until && engine->Running()) {
            if (test(MovesSince(from))) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::unique_ptr<TestSupport::XServer> server;
    TestSupport::TempDir home;
    std::unique_ptr<TestSupport::EngineSession> engine;
};

TEST_F(ConsoleXdotoolTest, KeysReachBindingsAndTheConsole) {
    ASSERT_NO_FATAL_FAILURE(StartEngine({"+bind", "x", "echo bound key ran"}));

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
    EXPECT_EQ(engine->WaitForExit(), 0) << engine->Output().substr(engine->Output().size() > 4000 ? engine->Output().size() - 4000 : 0);
}

// The restart keeps the player in the game, so no level start releases the key: the restart itself must,
// or the held key walks the respawned player on.
TEST_F(ConsoleXdotoolTest, KeyHeldAcrossMapRestartStopsMoving) {
    ASSERT_NO_FATAL_FAILURE(StartEngine({"+bind", "w", "+forward"}));
    engine->Send("cl_shownet -2");
    Xdotool({"keydown", "w"});
    size_t mark = engine->Mark();
    ASSERT_TRUE(WaitForMoves(mark, [](Moves m) { return m.moved >= 3; })) << "the held key moves the player";

    mark = engine->Mark();
    engine->Send("map_restart");
    ASSERT_TRUE(engine->WaitFor("plaza started at", 90s, mark)) << engine->Output();
    ASSERT_TRUE(engine->WaitFor("entered the game", 90s, mark)) << engine->Output();
    // Forty snapshots are two seconds of walking; the respawn itself may move the player once or twice.
    const size_t restarted = engine->Mark();
    ASSERT_TRUE(WaitForMoves(restarted, [](Moves m) { return m.states >= 40; }));
    EXPECT_LE(MovesSince(restarted).moved, 2);
    Xdotool({"keyup", "w"});
    EXPECT_EQ(engine->Quit(), 0);
}

// Under a German layout Y and Z swap places: a binding of "z" follows the key that types z.
TEST_F(ConsoleXdotoolTest, SingleCharacterBindsFollowTheLayout) {
    TestSupport::ProcessOptions layout;
    layout.program = "/usr/bin/setxkbmap";
    layout.args = {"-display", server->Display(), "de"};
    TestSupport::ProcessResult set = TestSupport::RunProcess(layout);
    ASSERT_EQ(set.exitStatus, 0) << set.err;

    ASSERT_NO_FATAL_FAILURE(StartEngine({"+bind", "z", "echo zed key", "+bind", "y", "echo why key", "+bind", "F12",
                                         "toggleConsole; condump opened.txt"}));
    Xdotool({"key", "z"});
    // The key left of 1 types a dead circumflex here, so the console opens through a binding, which runs
    // only after the keys of its frame: the typing waits for its dump.
    Xdotool({"key", "F12"});
    ASSERT_FALSE(WaitForDump("opened.txt").empty());
    std::vector<std::string> dump = Dump("german.txt");
    EXPECT_EQ(Count(dump, "zed key"), 1);
    EXPECT_EQ(Count(dump, "why key"), 0);

    Type("/quit");
    EXPECT_EQ(engine->WaitForExit(), 0) << engine->Output();
}

} // namespace
