// Key presses through bindings into button records, their release through "keyup", and the special keys.
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "client/ClientLocal.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "common/GameModuleLayout.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/LegacyCommands.h"

namespace {

using namespace CL;
using namespace Keyboard;

// The log target is given this object's address, so it is a function-local static: built on first
// use and alive until the process ends.
TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

std::vector<std::string> runs;

// Records what a bound or released command ran.
class RecordCmd : public Cmd::StaticCmd {
public:
    explicit RecordCmd(const char* name) : StaticCmd(name, Cmd::BASE, "test recorder") {}
    // Logs the command together with the key data in force while it runs, which shows whether a
    // binding ran with its key or a release ran without one. A "+" command also calls
    // CL_PrepareKeyUp, and that is what makes a later release run the matching "-" command.
    void Run(const Cmd::Args& args) const override {
        runs.push_back(args.Join(0) + " key=" + KeyToString(keyData.key));
        if (args.Argv(0)[0] == '+') CL_PrepareKeyUp(args.Argv(0));
    }
};
RecordCmd zoomIn("+zoom");
RecordCmd zoomOut("-zoom");
RecordCmd record("record");

class ButtonsEnvironment : public ::testing::Environment {
public:
    // Runs once for the whole program, so the button commands registered here are shared by the
    // tests; ButtonsTest::SetUp resets only their state.
    void SetUp() override {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        IN_InitButtons();
        Cmd_AddCommand("setkeydata", CL_SetKeyData_f);
    }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ButtonsEnvironment);

// A key named by its physical position, which prints as "hw:w" in the expectations below; UP and
// ENTER are named by key number.
const Key W = ScancodeKey(26);
const Key UP = KeyNumKey(K_UPARROW);
const Key ENTER = KeyNumKey(K_ENTER);

// Key events only queue command text. Button records and recorded runs change when the buffer is
// executed, so tests drain before they check them.
void Drain() {
    Cmd::ExecuteCommandBuffer();
}

class ButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Commands left over from the previous test must run before the resets below, or they
        // would change the fresh state.
        Drain();
        CL_ClearInput();
        // An empty list drops the cgame buttons an earlier test registered.
        CL_RegisterCgameButtons("");
        for (auto& [key, rec] : GetKeyStore()) rec = {};
        anyKeyDown = 0;
        keyData = {};
        // A known serial, so that ClearKeyStatesReleasesWithTheOldSerial can tell that it changed
        // and then use 7 as a stale one.
        keySerial = 7;
        // Active with no key catcher is the one combination in BindingsRunOnlyWhereTheyShould
        // where a binding runs.
        cls.state = CA_ACTIVE;
        cls.keyCatchers = 0;
        runs.clear();
        in.frameMsec = 16;
    }
    const inputButton_t& Forward() { return buttons[BUTTON_FORWARD]; }
};

TEST_F(ButtonsTest, BoundKeyHoldsTheButtonUntilItComesUp) {
    SetBinding(W, -1, "+forward");
    SetBinding(UP, -1, "+forward");
    CL_KeyDownEvent(W, {}, 1000);
    Drain();
    EXPECT_EQ(Forward().active, 1);
    EXPECT_EQ(Forward().wasPressed, 1);
    EXPECT_EQ(Forward().downTime, 1000);
    EXPECT_EQ(keyData.key.kind, KIND_INVALID) << "the key data is cleared after the binding";
    EXPECT_EQ(anyKeyDown, 1);

    CL_KeyDownEvent(UP, {}, 1004);
    Drain();
    CL_KeyUpEvent(W, 1010);
    Drain();
    EXPECT_EQ(Forward().active, 1) << "the second key still holds it";
    EXPECT_EQ(Forward().heldMsec, 0);
    CL_KeyUpEvent(UP, 1030);
    Drain();
    EXPECT_EQ(Forward().active, 0);
    // Time counts from the first press to the last release: 1030 - 1000 = 30, not 26 from the
    // second key's press at 1004.
    EXPECT_EQ(Forward().heldMsec, 30);
    EXPECT_EQ(anyKeyDown, 0);
}

TEST_F(ButtonsTest, TypedPressHoldsForWholeFramesAndTypedReleaseAddsNoTime) {
    Cmd::ExecuteCommand("+forward");
    EXPECT_EQ(Forward().active, 1);
    // A typed command has no key event behind it, so there is no press time to record.
    EXPECT_EQ(Forward().downTime, 0);
    EXPECT_FLOAT_EQ(CL_ButtonFraction(buttons[BUTTON_FORWARD], 5000), 1.0f);
    EXPECT_FLOAT_EQ(CL_ButtonFraction(buttons[BUTTON_FORWARD], 5016), 1.0f);
    Cmd::ExecuteCommand("-forward");
    EXPECT_EQ(Forward().active, 0);
    EXPECT_FLOAT_EQ(CL_ButtonFraction(buttons[BUTTON_FORWARD], 5032), 0.0f);

    // A press and release within one frame still move by the held part.
    SetBinding(W, -1, "+forward");
    CL_KeyDownEvent(W, {}, 6000);
    // Both commands wait in the buffer and run in one drain, yet the held time comes from the
    // event times: 6004 - 6000 = 4 ms of a 16 ms frame, hence the fraction 0.25 below.
    CL_KeyUpEvent(W, 6004);
    Drain();
    EXPECT_EQ(Forward().active, 0);
    EXPECT_EQ(Forward().wasPressed, 1);
    EXPECT_FLOAT_EQ(CL_ButtonFraction(buttons[BUTTON_FORWARD], 6016), 0.25f);
}

TEST_F(ButtonsTest, BindingsRunOnlyWhereTheyShould) {
    SetBinding(W, -1, "record bound");
    struct Case {
        int state;
        int catchers;
        bool runs;
    };
    const Case cases[] = {
        {CA_ACTIVE, 0, true},
        {CA_ACTIVE, Application::KEYCATCH_CONSOLE, false},
        {CA_ACTIVE, Application::KEYCATCH_CGAME, false},
        {CA_DISCONNECTED, 0, false},
    };
    for (const Case& c : cases) {
        cls.state = static_cast<connstate_t>(c.state);
        cls.keyCatchers = c.catchers;
        runs.clear();
        CL_KeyDownEvent(W, {}, 100);
        // The repeat must not run the binding again: the count below stays at one where bindings
        // run.
        CL_KeyRepeatEvent(W);
        Drain();
        // Each case releases the key, so the next one starts with a fresh press. "record" has no
        // leading "+", so the release adds no run.
        CL_KeyUpEvent(W, 200);
        Drain();
        ASSERT_EQ(runs.size(), c.runs ? 1u : 0u) << c.state << " " << c.catchers;
        if (c.runs) { EXPECT_EQ(runs[0], "record bound key=hw:w"); }
    }
}

TEST_F(ButtonsTest, KeyUpReleasesCgameButtonsFirstThenEngineButtonsThenRememberedCommands) {
    // The empty name between the commas still takes an index: "+attack" is 0 and "+use" is 2,
    // which is why the check below looks at NUM_ENGINE_BUTTONS + 2.
    CL_RegisterCgameButtons("+attack,,+use");
    SetBinding(W, -1, "+forward; +use; +zoom");
    CL_KeyDownEvent(W, {}, 100);
    Drain();
    EXPECT_EQ(buttons[NUM_ENGINE_BUTTONS + 2].active, 1);
    // Only "+zoom" reaches a recorder; "+forward" and "+use" change button records instead.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], "+zoom key=hw:w");

    // The cgame drops "+use": the key still releases forward and runs the remembered "-zoom".
    CL_RegisterCgameButtons("+attack");
    CL_KeyUpEvent(W, 150);
    Drain();
    EXPECT_EQ(Forward().active, 0);
    EXPECT_EQ(Forward().heldMsec, 50);
    ASSERT_EQ(runs.size(), 2u);
    // The remembered command runs without key data, unlike the "+zoom" of the press.
    EXPECT_EQ(runs[1], "-zoom key=<INVALID KEY>");
    EXPECT_FALSE(Cmd::CommandExists("+use"));

    TestSupport::CapturedLines log;
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &log);
    std::string many;
    // Eighteen names, "+b0" to "+b17", against room for sixteen: "+b15" is the last one registered
    // and the other two are named in the warning.
    for (int i = 0; i < 18; i++) many += fmt::format("+b{},", i);
    CL_RegisterCgameButtons(many);
    // The target must be switched back before the local log goes out of scope.
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
    EXPECT_TRUE(Cmd::CommandExists("+b15"));
    EXPECT_FALSE(Cmd::CommandExists("+b16"));
    EXPECT_TRUE(log.Contains("cgame: some button commands left unregistered (\"+b16,+b17,\")"));
}

TEST_F(ButtonsTest, ClearKeyStatesReleasesWithTheOldSerial) {
    SetBinding(W, -1, "+forward");
    CL_KeyDownEvent(W, {}, 100);
    Drain();
    ASSERT_EQ(Forward().active, 1);
    CL_ClearKeyStates();
    EXPECT_NE(keySerial, 7);
    EXPECT_EQ(anyKeyDown, 0);
    EXPECT_FALSE(GetKeyRecord(W).down);
    // The key record is already up, but the button is released by a command that still has to run.
    // It must take effect although the serial has changed since the press.
    Drain();
    EXPECT_EQ(Forward().active, 0);

    // A hand-typed setkeydata with a stale serial leaves the key data empty.
    Cmd::ExecuteCommand("setkeydata 7 hw:w 100");
    EXPECT_EQ(keyData.key.kind, KIND_INVALID);
    // The arguments are serial, key and time. With the current serial they are taken over; with no
    // arguments, as below, the key data is emptied.
    Cmd::ExecuteCommand(fmt::format("setkeydata {} hw:w 100", keySerial));
    EXPECT_TRUE(keyData.key == W);
    EXPECT_EQ(keyData.time, 100);
    Cmd::ExecuteCommand("setkeydata");
    EXPECT_EQ(keyData.key.kind, KIND_INVALID);
}

// The restart keeps the module: the held key is released as if it came up, so the module gets its
// remembered "-" command too.
TEST_F(ButtonsTest, MapRestartReleasesHeldKeys) {
    SetBinding(W, -1, "+forward; +zoom");
    CL_KeyDownEvent(W, {}, 100);
    Drain();
    ASSERT_EQ(Forward().active, 1);
    std::string output;
    EXPECT_TRUE(CL_HandleServerCommand("map_restart", output));
    Drain();
    EXPECT_EQ(Forward().active, 0);
    EXPECT_FALSE(GetKeyRecord(W).down);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], "-zoom key=<INVALID KEY>");
}

TEST_F(ButtonsTest, SpecialKeys) {
    Cvar::SetValue("r_fullscreen", "1");
    SetBinding(ENTER, -1, "record enter");
    CL_KeyDownEvent(KeyNumKey(K_ALT), {}, 10);
    CL_KeyDownEvent(ENTER, {}, 11);
    Drain();
    EXPECT_STREQ(Cvar_GetString("r_fullscreen"), "0");
    EXPECT_TRUE(runs.empty());
    // ALT has to come up before the next part, which tests SHIFT with ESCAPE alone.
    CL_KeyUpEvent(ENTER, 12);
    CL_KeyUpEvent(KeyNumKey(K_ALT), 13);
    Drain();

    CL_KeyDownEvent(KeyNumKey(K_SHIFT), {}, 20);
    // No drain follows: the console opens within the key event itself, not through a queued
    // command.
    CL_KeyDownEvent(KeyNumKey(K_ESCAPE), {}, 21);
    EXPECT_TRUE(cls.keyCatchers & Application::KEYCATCH_CONSOLE);
    EXPECT_FALSE(GetKeyRecord(KeyNumKey(K_SHIFT)).down) << "opening the console releases held keys";
}

TEST_F(ButtonsTest, CenterViewLevelsThePitch) {
    int delta = 0x1000;  // 22.5 degrees
    // The snapshot's player state is raw bytes here, so the delta is copied in at its offset.
    std::memcpy(cl.snap.ps.bytes + Game::PS_DELTA_PITCH_OFFSET, &delta, sizeof(delta));
    in.viewAngles[0] = 40;
    Cmd::ExecuteCommand("centerview");
    // The view angle and the server's delta add up to the real pitch: -22.5 + 22.5 = 0, whatever
    // the angle was before.
    EXPECT_FLOAT_EQ(in.viewAngles[0], -22.5f);
}

} // namespace
