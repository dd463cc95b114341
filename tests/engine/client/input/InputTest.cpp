// User commands built from held buttons, mouse motion and joystick axes.
#include <gtest/gtest.h>

#include "client/Client.h"
#include "client/ClientLocal.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"

namespace {

using namespace CL;

class InputEnvironment : public ::testing::Environment {
public:
    void SetUp() override { IN_InitButtons(); }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new InputEnvironment);

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        CL_ClearInput();
        cl.cmdNumber = 0;
        cl.sensitivityScale = 1;
        cls.frametime = 16;
        cls.keyCatchers = 0;
        anyKeyDown = 0;
        // Puts back the settings that tests change, so that their order does not matter.
        for (const char* name : {"cl_run", "m_filter", "cl_mouseAccel", "in_gameControllerAvailable", "j_side_axis", "sensitivity"})
            Cvar_Reset(name);
        now = 10000;
        CL_BuildUserCmd(now);  // settles the frame clock
    }
    // Advances the clock by one frame and returns the command built for it. The result refers to a
    // slot of the command ring, found by masking the number, which needs CMD_BACKUP to be a power
    // of two. A later Build fills another slot, so an earlier result can still be compared.
    const usercmd_t& Build(int msec = 16) {
        now += msec;
        CL_BuildUserCmd(now);
        return cl.cmds[cl.cmdNumber & (CMD_BACKUP - 1)];
    }
    int now = 0;
};

TEST_F(InputTest, HeldButtonsGiveTheMoves) {
    struct Case {
        std::vector<const char*> held;
        const char* run;
        int forward, side, up;
        bool walking;
    };
    // "+speed" inverts cl_run: a run gives 127, a walk gives 64 and sets the walking bit. Opposite
    // buttons cancel out, and "+strafe" turns "+right" into a side move.
    const Case cases[] = {
        {{"+forward"}, "1", 127, 0, 0, false},
        {{"+forward", "+speed"}, "1", 64, 0, 0, true},
        {{"+forward"}, "0", 64, 0, 0, true},
        {{"+forward", "+speed"}, "0", 127, 0, 0, false},
        {{"+forward", "+back"}, "1", 0, 0, 0, false},
        {{"+moveleft", "+moveup"}, "1", 0, -127, 127, false},
        {{"+strafe", "+right"}, "1", 0, 127, 0, false},
    };
    for (const Case& c : cases) {
        CL_ClearInput();
        Cvar_Set("cl_run", c.run);
        Build();
        // Typed presses carry no key time, so they count as held for the whole frame and give the
        // full move.
        for (const char* command : c.held) Cmd::ExecuteCommand(command);
        const usercmd_t& cmd = Build();
        EXPECT_EQ(cmd.forwardmove, c.forward) << c.held[0] << " run " << c.run;
        EXPECT_EQ(cmd.rightmove, c.side) << c.held[0];
        EXPECT_EQ(cmd.upmove, c.up) << c.held[0];
        EXPECT_EQ((cmd.buttons[0] & 16) != 0, c.walking) << c.held[0];
        EXPECT_EQ(cmd.angles[1], 0) << "strafing does not turn";
    }
}

TEST_F(InputTest, MouseTurnsByItsScaleAndFilterAveragesTwoFrames) {
    Application::Client& client = Instance();
    client.AddMouseMotion(100, 0);
    // Angles are sent as 16 bits, 65536 steps to a turn: -11 * 182.04445 is cut to -2002, which
    // the mask makes 63534.
    const usercmd_t& turned = Build();
    // 100 units * sensitivity 5 * m_yaw 0.022 = 11 degrees to the right.
    EXPECT_EQ(turned.angles[1], static_cast<int>(-11.0 * 182.04445) & 0xffff);
    EXPECT_EQ(Build().angles[1], turned.angles[1]) << "motion is used once";

    CL_ClearInput();
    Build();
    Cvar_Set("m_filter", "1");
    // The 10 units are averaged with an empty neighbouring frame, so two frames turn by 5 units
    // each, 0.55 degrees, and the third adds nothing.
    client.AddMouseMotion(10, 0);
    Build();
    float afterFirst = in.viewAngles[1];
    Build();
    EXPECT_FLOAT_EQ(afterFirst, -5 * 5 * 0.022f);
    EXPECT_FLOAT_EQ(in.viewAngles[1], 2 * afterFirst);
    Build();
    EXPECT_FLOAT_EQ(in.viewAngles[1], 2 * afterFirst);
}

TEST_F(InputTest, PitchChangesAtMostNinetyDegreesPerCommand) {
    Application::Client& client = Instance();
    client.AddMouseMotion(0, 100000);
    Build();
    EXPECT_FLOAT_EQ(in.viewAngles[0], 90);
    // The same limit applies upwards from the current pitch, so 90 goes to 0 and not to -90.
    client.AddMouseMotion(0, -100000);
    Build();
    EXPECT_FLOAT_EQ(in.viewAngles[0], 0);
    // Absurd motion clamps instead of overflowing.
    Cvar_Set("sensitivity", "1e30");
    client.AddMouseMotion(2000000000, 2000000000);
    // With "+strafe" held the mouse moves the player instead of the view. The product, about 2e39,
    // is beyond a float's range, and the moves end at the limits of a signed byte.
    Cmd::ExecuteCommand("+strafe");
    const usercmd_t& cmd = Build();
    EXPECT_EQ(cmd.rightmove, 127);
    EXPECT_EQ(cmd.forwardmove, -128);
}

TEST_F(InputTest, JoystickAxesMoveAndBadAxisCvarsSelectNothing) {
    Application::Client& client = Instance();
    client.SetJoystickAxis(0, 100);   // side
    client.SetJoystickAxis(1, -400);  // forward, scale -0.25
    client.SetJoystickAxis(7, 100);   // not an axis: ignored
    const usercmd_t& cmd = Build();
    EXPECT_EQ(cmd.rightmove, 25);
    EXPECT_EQ(cmd.forwardmove, 100);
    // Axis 0 still holds 100, but the side move now reads an axis that does not exist and gets 0
    // instead of 25.
    Cvar_Set("j_side_axis", "9");
    EXPECT_EQ(Build().rightmove, 0);

    Cvar_Set("in_gameControllerAvailable", "1");
    // Controller values are used unscaled, 127 for 127, and j_side_axis, still 9 here, has no say.
    client.SetJoystickAxis(0, 127);
    client.SetJoystickAxis(1, 127);
    client.SetJoystickAxis(2, -127);
    const usercmd_t& pad = Build();
    EXPECT_EQ(pad.rightmove, 127);
    EXPECT_EQ(pad.forwardmove, 127);
    EXPECT_EQ(pad.upmove, -127);
}

TEST_F(InputTest, DoubleTapAndEngineBits) {
    // Press, release and second press each need a command of their own, because the tap is
    // recognised from the moves of successive commands.
    Cmd::ExecuteCommand("+forward");
    Build();
    Cmd::ExecuteCommand("-forward");
    Build();
    Cmd::ExecuteCommand("+forward");
    EXPECT_EQ(Build().doubleTap, 3);
    Cmd::ExecuteCommand("-forward");

    cls.keyCatchers = Application::KEYCATCH_CONSOLE;
    anyKeyDown = 1;
    // With the console catching keys bit 2 is set, and bit 128 stays clear although a key is down;
    // without a catcher it is the other way round.
    EXPECT_EQ(Build(300).buttons[0] & (2 | 128), 2);
    cls.keyCatchers = 0;
    EXPECT_EQ(Build().buttons[0] & (2 | 128), 128);
}

} // namespace
