// Bindings and the bind commands with SDL's video up (its built-in US keymap), and the bindings file.
#include <SDL.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempDir.h"
#include "application/ConfigWriter.h"
#include "client/input/Keyboard.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"

namespace {

using namespace Keyboard;

// Runs the bind commands, modcase and the bindings file through the command buffer, then reads the
// outcome back from GetBinding, the captured terminal text and a command that records its
// arguments. One environment sets up the log, the home directory and SDL's dummy video driver for
// the whole run, and the fixture clears bindings, output, records and held keys before each test.
// The home directory and the terminal capture are function-local statics, built on first use and
// shared by the tests.
TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

class KeysEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Redirected first, so that messages from the steps below are captured as well.
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        FS::Initialize(Home().Path(), Home().Path(), {});
        // Must come before SDL_InitSubSystem, which chooses the video driver when it starts.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new KeysEnvironment);

// Records the lines that reach it, to see what a binding or modcase runs.
class RecordCmd : public Cmd::StaticCmd {
public:
    RecordCmd() : StaticCmd("record", Cmd::BASE, "test recorder") {}
    // Join(1) leaves out the command's own name, so "record two" is stored as "two".
    void Run(const Cmd::Args& args) const override { runs.push_back(args.Join(1)); }
    // Mutable because Run is const and still has to append.
    mutable std::vector<std::string> runs;
};
RecordCmd recorder;

// Runs the buffer right away, so the effects can be checked as soon as this returns. One text may
// hold several commands separated by semicolons.
void Exec(const std::string& text) {
    Cmd::BufferCommandText(text);
    Cmd::ExecuteCommandBuffer();
}

std::string Binding(const char* key, int team) {
    return GetBinding(StringToKey(key), team).value_or("<none>");
}

class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the terminal and the recorder are cleared, so nothing it prints can satisfy
        // a later check.
        Exec("unbindall");
        Terminal().Clear();
        recorder.runs.clear();
        // Held keys would otherwise carry over from one test to the next and change what modcase
        // picks.
        for (auto& [key, record] : GetKeyStore()) record.down = false;
        SetTeam(3);
    }
};

TEST_F(KeysTest, BindTeambindAndUnbindSetTheFourBindings) {
    struct Step {
        const char* command;
        const char* key;
        const char* expected[NUM_TEAMS];  // GetBinding for teams 0..3
    };
    // Rows build on each other, so their order matters. A team without its own binding sees the
    // one of team 0: "teambind 0 x record zero" changes teams 0 and 3, while 1 and 2 keep theirs,
    // and "unbind aliens x" then lets team 1 fall back to "record zero". A plain bind or unbind
    // replaces or removes the bindings of all four teams, and binding an empty command acts like
    // unbind.
    const Step steps[] = {
        {"bind x \"record def\"", "x", {"record def", "record def", "record def", "record def"}},
        {"teambind h x record hum", "x", {"record def", "record def", "record hum", "record def"}},
        {"teambind 1 x record ali", "x", {"record def", "record ali", "record hum", "record def"}},
        {"teambind 0 x record zero", "x", {"record zero", "record ali", "record hum", "record zero"}},
        {"unbind aliens x", "x", {"record zero", "record zero", "record hum", "record zero"}},
        {"bind x record new", "x", {"record new", "record new", "record new", "record new"}},
        {"teambind SPEC x record spec", "x", {"record new", "record new", "record new", "record spec"}},
        {"unbind x", "x", {"<none>", "<none>", "<none>", "<none>"}},
        {"teambind humans y only", "y", {"<none>", "<none>", "only", "<none>"}},
        {"bind y \"\"", "y", {"<none>", "<none>", "<none>", "<none>"}},
        {"bind F1 \"a;b\"", "f1", {"a;b", "a;b", "a;b", "a;b"}},
    };
    for (const Step& step : steps) {
        Exec(step.command);
        // Every team is read after every step, so a command that touches the wrong team is caught.
        for (int team = 0; team < NUM_TEAMS; team++) EXPECT_EQ(Binding(step.key, team), step.expected[team]) << step.command << " team " << team;
    }
    // Team 4 is one past the last, and a reserved key kind can't be bound. Both give an empty
    // result.
    EXPECT_FALSE(GetBinding(StringToKey("f1"), 4));
    EXPECT_FALSE(GetBinding({KIND_RESERVED, 1}, 0));
}

TEST_F(KeysTest, RefusalsAndListingsPrintTheirMessages) {
    // Gives the listing rows one binding to show. It belongs to the humans, which is why asking
    // for the aliens' binding reports that x is not bound.
    Exec("teambind humans x record hum");
    struct Case {
        const char* command;
        const char* printed;
    };
    const Case cases[] = {
        {"bind", "usage: bind <key> [<command>]"},
        {"teambind humans", "usage: teambind <team> <key> [<command>]"},
        {"bind nosuchkey record", "\"nosuchkey\" is not a recognized key"},
        {"teambind -1 x record", "\"-1\" is not a valid team"},
        {"teambind zombies x record", "\"zombies\" is not a valid team"},
        {"unbind zombies x", "\"zombies\" is not a valid team"},
        {"unbind a b c", "usage: unbind [<team>] <key>"},
        {"bind z", "hw:z is not bound"},
        {"teambind aliens x", "hw:x is not bound"},
        {"teambind humans x", "hw:x [humans] → \"record hum\""},
        {"listBinds", "hw:x [humans] → record hum"},
        {"editbind humans x", "/teambind humans hw:x \"record hum\""},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so that a message printed by an earlier command can't count as a
        // match.
        Terminal().Clear();
        Exec(c.command);
        EXPECT_TRUE(Terminal().Contains(c.printed)) << c.command;
    }
    // The refused teambind commands must not have left a binding behind for team 1.
    EXPECT_EQ(Binding("x", 1), "<none>");
}

TEST_F(KeysTest, ParseTeam) {
    // A team is a number from 0 to 3 or the start of a team name in either case, so "h" and "HUM"
    // both give 2. Empty text is refused although it starts every name, and "spectatorsx" is
    // refused because it runs past the end of one.
    const std::pair<const char*, int> cases[] = {
        {"", -1}, {"0", 0}, {"3", 3}, {"4", -1}, {"-1", -1}, {"h", 2}, {"HUM", 2}, {"a", 1},
        {"d", 0}, {"s", 3}, {"spectatorsx", -1}, {"x", -1},
    };
    for (const auto& [text, team] : cases) EXPECT_EQ(ParseTeam(text), team) << text;
}

TEST_F(KeysTest, ModcaseFollowsTheModifiersHeld) {
    struct Case {
        // Key numbers marked as down before the command runs.
        std::vector<int> held;
        const char* command;
        const char* runs;  // nullptr: nothing runs
    };
    // The arguments are pairs of a modifier list and a command, with an optional single command at
    // the end as the default. The condition that names more held modifiers wins regardless of
    // order: with Shift and Ctrl down, "shift ctrl" beats an earlier "shift". Commas and spaces
    // both separate modifiers. An empty, unknown or contradictory list stops the whole command, so
    // not even the default runs.
    const Case cases[] = {
        {{K_SHIFT}, "modcase shift \"record speed\" \"record attack\"", "speed"},
        {{}, "modcase shift \"record speed\" \"record attack\"", "attack"},
        {{K_SHIFT, K_CTRL}, "modcase shift,ctrl \"record two\" shift \"record one\"", "two"},
        {{K_SHIFT, K_CTRL}, "modcase shift \"record one\" \"shift ctrl\" \"record two\"", "two"},
        {{K_SHIFT}, "modcase !shift \"record not\"", nullptr},
        {{}, "modcase \"  !SHIFT\" \"/record slash\"", "slash"},
        {{K_SHIFT}, "modcase \"\" \"record empty\" \"record default\"", nullptr},
        {{K_SHIFT}, "modcase \"shift,bogus\" \"record x\" \"record default\"", nullptr},
        {{K_SHIFT}, "modcase \"shift !shift\" \"record x\" \"record default\"", nullptr},
        {{K_SHIFT}, "modcase shifty \"record x\" \"record default\"", nullptr},
        {{K_COMMAND}, "modcase cmd \"record cmd\"", "cmd"},
    };
    for (const Case& c : cases) {
        // All keys go up first, so a row sees just the modifiers it lists.
        for (auto& [key, record] : GetKeyStore()) record.down = false;
        for (int keynum : c.held) GetKeyRecord(KeyNumKey(keynum)).down = true;
        recorder.runs.clear();
        Exec(c.command);
        if (c.runs) {
            // An assertion rather than an expectation, since the next line reads the first
            // element.
            ASSERT_EQ(recorder.runs.size(), 1u) << c.command;
            EXPECT_EQ(recorder.runs[0], c.runs) << c.command;
        } else {
            EXPECT_TRUE(recorder.runs.empty()) << c.command;
        }
    }
    // The terminal is not cleared between rows, so the messages of the refused rows are still
    // there to find.
    EXPECT_TRUE(Terminal().Contains("unknown modifier key name in \"shift,bogus\""));
    EXPECT_TRUE(Terminal().Contains("can't have shift both pressed and not pressed"));
}

TEST_F(KeysTest, BindingsFileIsSortedAndReloadsOnceVideoIsUp) {
    Exec("teambind aliens KP_HOME \"record a\"; bind x \"record one; record two\"; bind MOUSE1 +attack; teambind 3 x spec");
    // Reset after the first binds, so that the check below shows the next bind setting it again.
    bindingsModified = false;
    Exec("bind char:SEMICOLON \"say \\\"hi\\\"\"");
    EXPECT_TRUE(bindingsModified);
    ASSERT_TRUE(Com_WriteConfigToFile("keybindings.cfg", WriteBindings));
    std::string text = Home().ReadFile("config/keybindings.cfg");
    // Binds for all teams come before team binds, with keys in order inside each group. KP_HOME
    // was bound but KP_7 is written, because keys are saved under their printed names, and teams
    // are saved as numbers. Commands containing spaces are quoted, with inner quotes escaped,
    // while +attack and spec stay bare.
    EXPECT_EQ(text,
              "// generated by Ashgrove, do not modify\n"
              "unbindall\n"
              "bind       MOUSE1 +attack\n"
              "bind       char:SEMICOLON \"say \\\"hi\\\"\"\n"
              "bind       hw:x \"record one; record two\"\n"
              "teambind 1 KP_7 \"record a\"\n"
              "teambind 3 hw:x spec\n");

    // As at start-up: the window system is not up yet, so the binds wait for it, in file order.
    // A default that the saved file dropped must stay dropped: its "unbindall" waits behind the defaults.
    Exec("unbindall");
    // The unbindall just before this still took effect at once because video was up. From here on,
    // bind commands and unbindall are queued in deferredBinds instead.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Exec("bind z \"record default\"");
    Exec(text);
    // One default bind, the file's unbindall and its five bind lines make seven. The comment at
    // the top of the file adds nothing.
    ASSERT_EQ(deferredBinds.size(), 7u);
    EXPECT_EQ(deferredBinds[0], "bind z \"record default\"");
    EXPECT_EQ(deferredBinds[1], "unbindall");
    EXPECT_EQ(Binding("MOUSE1", 0), "<none>");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    // The exchange empties the queue and hands its lines to the loop. With video up again they now
    // run as real binds, in the order they were queued.
    for (const std::string& line : std::exchange(deferredBinds, {})) Cmd::BufferCommandText(line);
    Cmd::ExecuteCommandBuffer();
    // BindingsText has no header comment, so the first line of the file is cut off before
    // comparing.
    EXPECT_EQ(BindingsText(), text.substr(text.find('\n') + 1));
    EXPECT_EQ(Binding("x", 1), "record one; record two");
    EXPECT_EQ(Binding("x", 3), "spec");
    // The default bind ran first and the queued unbindall then removed it.
    EXPECT_EQ(Binding("z", 0), "<none>");
}

TEST_F(KeysTest, ConsoleKeysSkipWhatIsNoKey) {
    // The default list holds scancode 53 and F11. The size is asserted before any element is read.
    const std::vector<Key>& keys = GetConsoleKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0] == ScancodeKey(53));
    EXPECT_TRUE(keys[1] == KeyNumKey(K_F1 + 10));  // F11
    // Four words, of which "nokey" is dropped, leave three keys in the order written. 0x35 is
    // scancode 53.
    Cvar::SetValue("cl_consoleKeys", "F1 nokey \"char:SPACE\" 0x35");
    const std::vector<Key>& changed = GetConsoleKeys();
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_TRUE(changed[0] == KeyNumKey(K_F1));
    EXPECT_TRUE(changed[1] == CharacterKey(' '));
    EXPECT_TRUE(changed[2] == ScancodeKey(53));
}

} // namespace
