// User-command building: one command per frame from the buttons, the mouse and the joystick.
#include <algorithm>
#include <cmath>

#include "client/ClientLocal.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"

namespace CL {

// Builds one user command per frame and stores it in the cl.cmds ring. CL_BuildUserCmd first
// measures the frame, since the button fractions depend on it, then applies turning keys, button
// bits, movement keys, double taps, mouse and joystick in that order. View angles persist in this
// state from frame to frame, while movement is gathered afresh in a Moves value. Mouse motion and
// axis values are put here by the key-event code between commands.
InputState in;

namespace {

constexpr const char MOUSE_RATE[] = "rate: %f, accelSensitivity: %f";
constexpr const char MOUSE_POWER[] = "ratex: %f, ratey: %f, powx: %f, powy: %f";

// Registered before the first command; the pointers stay valid for the process.
const InputCvars& Cvars() {
    CL_RegisterInputCvars();
    return inputCvars;
}

// Clamps before converting: a huge or NaN motion must not overflow the conversion.
int Clamp8(float value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(value, -128.0f, 127.0f));
}

// 65536 units per turn; angles may have wound up far beyond one turn.
int AngleToShort(float degrees) {
    // The remainder is taken before the conversion so the result fits an int, and the mask turns
    // negative angles into their positive equivalent: -90 becomes -16384, then 49152.
    double units = std::fmod(static_cast<double>(degrees) * 182.04445, 65536.0);
    if (std::isnan(units)) return 0;
    return static_cast<int>(units) & 0xffff;
}

// The stored value of the axis a cvar names; an index outside 0..5 names none.
float Axis(const legacyCvar_t* index) {
    int i = index->intValue;
    return i >= 0 && i < MAX_JOYSTICK_AXES ? static_cast<float>(in.joystickAxis[i]) : 0;
}

// Kept as int while keys, mouse and joystick add to it. Each addition goes through Clamp8, so the
// final narrowing to signed char loses nothing.
struct Moves {
    int side, forward, up;
};

// Directions 1..5 and the buttons that tap them.
constexpr int DOUBLE_TAP_BUTTONS[6] = {-1, BUTTON_MOVELEFT, BUTTON_MOVERIGHT, BUTTON_FORWARD, BUTTON_BACK, BUTTON_MOVEUP};

// Returns direction 1 to 5 on the second press of a double tap, else 0; a stored time of 0 means
// unset. With a window of 120, a press at 1000, a release at 1040 and a press at 1090 match, as 90
// and 50 are both below 120.
uint8_t DoubleTap(int now) {
    int window = Cvars().doubletapdelay->intValue + cls.frametime;
    // After a double tap, nothing is reported or recorded until the window has passed, so the
    // press that completed it cannot start another.
    if (in.lastDoubleTap && now - in.lastDoubleTap <= window) return 0;
    int latest = 0;
    int latestDirection = 0;
    for (int d = 1; d <= 5; d++) {
        for (int t : {in.doubleTapPressed[d], in.doubleTapReleased[d]}) {
            if (t > latest) {
                latest = t;
                latestDirection = d;
            }
        }
    }
    // Only the direction with the newest time keeps its history, so a tap to the left between two
    // forward taps breaks the forward pair.
    if (latestDirection) {
        for (int d = 1; d <= 5; d++) {
            if (d != latestDirection) in.doubleTapPressed[d] = in.doubleTapReleased[d] = 0;
        }
    }
    uint8_t code = 0;
    for (int d = 1; d <= 5; d++) {
        const inputButton_t& button = buttons[DOUBLE_TAP_BUTTONS[d]];
        int& pressed = in.doubleTapPressed[d];
        int& released = in.doubleTapReleased[d];
        bool down = button.active || button.wasPressed;
        if (down && pressed == 0) {
            pressed = now;
        } else if (down && pressed && released && now - pressed < window && now - released < window) {
            pressed = released = 0;
            code = static_cast<uint8_t>(d);
            in.lastDoubleTap = now;
        } else if (!down && released == 0 && pressed && now - pressed < window) {
            released = now;
        } else if (!down && (pressed || released) && now - pressed >= window) {
            pressed = released = 0;
        }
    }
    return code;
}

void MouseMove(Moves& moves) {
    const InputCvars& c = Cvars();
    float mx, my;
    if (c.m_filter->intValue) {
        mx = static_cast<float>(in.mouseDx[0] + in.mouseDx[1]) * 0.5f;
        my = static_cast<float>(in.mouseDy[0] + in.mouseDy[1]) * 0.5f;
    } else {
        mx = static_cast<float>(in.mouseDx[in.mouseIndex]);
        my = static_cast<float>(in.mouseDy[in.mouseIndex]);
    }
    // The two slots alternate: new motion gathers in the one just cleared, while the other keeps
    // this frame's motion for the filter. With the filter on, 10 followed by 6 gives 8.
    in.mouseIndex ^= 1;
    in.mouseDx[in.mouseIndex] = in.mouseDy[in.mouseIndex] = 0;
    if (mx == 0 && my == 0) return;

    float accel = c.mouseAccel->floatValue;
    float s = c.sensitivity->floatValue;
    float f = static_cast<float>(in.frameMsec);
    // Rates are mouse counts per millisecond, so a frame of zero length skips acceleration rather
    // than divide by zero. A motion of 3 and 4 in 10 ms has a rate of 0.5.
    if (accel != 0 && f > 0) {
        if (c.mouseAccelStyle->intValue == 0) {
            float rate = std::sqrt(mx * mx + my * my) / f;
            float k = s + rate * accel;
            mx *= k;
            my *= k;
            if (c.showmouserate->intValue) Log::Notice(MOUSE_RATE, rate, k);
        } else {
            float o = c.mouseAccelOffset->floatValue;
            float ratex = std::fabs(mx) / f;
            float ratey = std::fabs(my) / f;
            // When an axis moves exactly at the offset rate, its power term is 1 and the offset
            // itself is added, in the direction of the motion.
            float powx = std::pow(ratex / o, accel);
            float powy = std::pow(ratey / o, accel);
            mx = (mx + (mx < 0 ? -1.0f : 1.0f) * powx * o) * s;
            my = (my + (my < 0 ? -1.0f : 1.0f) * powy * o) * s;
            if (c.showmouserate->intValue) Log::Notice(MOUSE_POWER, ratex, ratey, powx, powy);
        }
    }
    mx *= s * cl.sensitivityScale;
    my *= s * cl.sensitivityScale;

    // While strafing, the mouse moves the player and leaves the view alone.
    if (buttons[BUTTON_STRAFE].active) {
        moves.side = Clamp8(static_cast<float>(moves.side) + std::trunc(mx * c.m_side->floatValue));
        moves.forward = Clamp8(static_cast<float>(moves.forward) - std::trunc(my * c.m_forward->floatValue));
        return;
    }
    in.viewAngles[1] -= mx * c.m_yaw->floatValue;
    if (buttons[BUTTON_MLOOK].active || c.freelook->intValue) {
        in.viewAngles[0] += my * c.m_pitch->floatValue;
    } else {
        moves.forward = Clamp8(static_cast<float>(moves.forward) - std::trunc(my * c.m_forward->floatValue));
    }
}

void StickMove(Moves& moves, float angleSpeed) {
    const InputCvars& c = Cvars();
    if (c.gameControllerAvailable->intValue) {
        // Controller axes have fixed roles here, and a value of 127 turns at the full key speed.
        float as = angleSpeed / 127.0f;
        in.viewAngles[0] += as * static_cast<float>(in.joystickAxis[5]) * c.pitchspeed->floatValue;
        in.viewAngles[1] += as * static_cast<float>(in.joystickAxis[4]) * c.yawspeed->floatValue;
        moves.side = Clamp8(static_cast<float>(moves.side + in.joystickAxis[0]));
        moves.forward = Clamp8(static_cast<float>(moves.forward + in.joystickAxis[1]));
        moves.up = Clamp8(static_cast<float>(moves.up + in.joystickAxis[2]));
        return;
    }
    // The strafe button swaps the yaw and side axes, and the mouse-look button below swaps pitch
    // and forward. Each axis keeps its own scale cvar in either role.
    if (!buttons[BUTTON_STRAFE].active) {
        in.viewAngles[1] += angleSpeed * Axis(c.j_yaw_axis) * c.j_yaw->floatValue;
        moves.side = Clamp8(static_cast<float>(moves.side) + std::trunc(Axis(c.j_side_axis) * c.j_side->floatValue));
    } else {
        in.viewAngles[1] += angleSpeed * Axis(c.j_side_axis) * c.j_side->floatValue;
        moves.side = Clamp8(static_cast<float>(moves.side) + std::trunc(Axis(c.j_yaw_axis) * c.j_yaw->floatValue));
    }
    if (!buttons[BUTTON_MLOOK].active) {
        in.viewAngles[0] += angleSpeed * Axis(c.j_pitch_axis) * c.j_pitch->floatValue;
        moves.forward =
            Clamp8(static_cast<float>(moves.forward) + std::trunc(Axis(c.j_forward_axis) * c.j_forward->floatValue));
    } else {
        in.viewAngles[0] += angleSpeed * Axis(c.j_forward_axis) * c.j_forward->floatValue;
        moves.forward =
            Clamp8(static_cast<float>(moves.forward) + std::trunc(Axis(c.j_pitch_axis) * c.j_pitch->floatValue));
    }
    moves.up = Clamp8(static_cast<float>(moves.up) + std::trunc(Axis(c.j_up_axis) * c.j_up->floatValue));
}

} // namespace

// With previousFrameTime back at 0, the next command usually sees a huge gap, which is capped at
// MAX_FRAME_MSEC. Release commands remembered for keys are not touched, unlike in CL_ResetButtons.
void CL_ClearInput() {
    in = {};
    for (inputButton_t& button : buttons) button = {};
}

void CL_BuildUserCmd(int frameTime) {
    const InputCvars& c = Cvars();
    // Unsigned, so a clock that steps back also hits the cap: 1000 to 990 wraps to 4294967286 and
    // becomes 200.
    unsigned elapsed = static_cast<unsigned>(frameTime - in.previousFrameTime);
    in.frameMsec = elapsed > MAX_FRAME_MSEC ? MAX_FRAME_MSEC : static_cast<int>(elapsed);
    in.previousFrameTime = frameTime;

    cl.cmdNumber++;
    float oldPitch = in.viewAngles[0];
    usercmd_t cmd{};
    // Reading a button uses up its held time, so a second read in the same frame gives 0. Left and
    // right are therefore read either for turning or, while strafing, for movement, but not for
    // both.
    auto ks = [&](int button) { return CL_ButtonFraction(buttons[button], frameTime); };

    float angleSpeed = static_cast<float>(cls.frametime) * 0.001f;
    if (buttons[BUTTON_SPEED].active) angleSpeed *= c.anglespeedkey->floatValue;
    if (!buttons[BUTTON_STRAFE].active) {
        in.viewAngles[1] -= angleSpeed * c.yawspeed->floatValue * ks(BUTTON_RIGHT);
        in.viewAngles[1] += angleSpeed * c.yawspeed->floatValue * ks(BUTTON_LEFT);
    }
    in.viewAngles[0] -= angleSpeed * c.pitchspeed->floatValue * ks(BUTTON_LOOKUP);
    in.viewAngles[0] += angleSpeed * c.pitchspeed->floatValue * ks(BUTTON_LOOKDOWN);

    for (int k = 0; k < NUM_CGAME_BUTTONS; k++) {
        inputButton_t& button = buttons[NUM_ENGINE_BUTTONS + k];
        // wasPressed catches a tap that began and ended between two commands. Button 10 goes to
        // byte 1, bit 2.
        if (button.active || button.wasPressed) cmd.buttons[k / 8] |= static_cast<uint8_t>(1 << (k % 8));
        button.wasPressed = 0;
    }
    if (cls.keyCatchers & (Application::KEYCATCH_CONSOLE | Application::KEYCATCH_CGAME)) {
        cmd.buttons[0] |= 2;
    } else if (anyKeyDown > 0) {
        cmd.buttons[0] |= 128;
    }
    for (int b : {BUTTON_MOVELEFT, BUTTON_MOVERIGHT, BUTTON_FORWARD, BUTTON_BACK, BUTTON_MOVEUP}) buttons[b].wasPressed = 0;

    // The speed button reverses the run setting: walking results from run set with speed held, or
    // from run clear without it.
    bool walking = (buttons[BUTTON_SPEED].active != 0) == (c.run->intValue != 0);
    float ms = walking ? 64.0f : 127.0f;
    if (walking) {
        cmd.buttons[0] |= 16;
    } else {
        cmd.buttons[0] &= static_cast<uint8_t>(~16);
    }

    Moves moves{};
    float base = 0;
    if (buttons[BUTTON_STRAFE].active) base = std::trunc(std::trunc(ms * ks(BUTTON_RIGHT)) - ms * ks(BUTTON_LEFT));
    // Strafing with both right and moveright held can reach 254, which the clamp brings back to
    // 127.
    moves.side = Clamp8(std::trunc(std::trunc(base + ms * ks(BUTTON_MOVERIGHT)) - ms * ks(BUTTON_MOVELEFT)));
    moves.up = Clamp8(std::trunc(std::trunc(ms * ks(BUTTON_MOVEUP)) - ms * ks(BUTTON_MOVEDOWN)));
    moves.forward = Clamp8(std::trunc(std::trunc(ms * ks(BUTTON_FORWARD)) - ms * ks(BUTTON_BACK)));

    cmd.doubleTap = DoubleTap(frameTime);
    MouseMove(moves);
    if (walking) cmd.buttons[0] |= 16;
    StickMove(moves, angleSpeed);

    // One command may change pitch by at most 90 degrees from any mix of sources: from 10, a
    // result of 120 becomes 100.
    if (in.viewAngles[0] - oldPitch > 90) {
        in.viewAngles[0] = oldPitch + 90;
    } else if (oldPitch - in.viewAngles[0] > 90) {
        in.viewAngles[0] = oldPitch - 90;
    }

    cmd.serverTime = cl.serverTime;
    for (int i = 0; i < 3; i++) cmd.angles[i] = AngleToShort(in.viewAngles[i]);
    cmd.forwardmove = static_cast<signed char>(moves.forward);
    cmd.rightmove = static_cast<signed char>(moves.side);
    cmd.upmove = static_cast<signed char>(moves.up);
    cmd.cgameValue0 = static_cast<uint8_t>(cl.cgameValue0);
    cmd.cgameValue1 = static_cast<uint8_t>(cl.cgameValue1);
    // The mask picks the ring slot correctly only while CMD_BACKUP is a power of two. The newest
    // command overwrites the oldest.
    cl.cmds[cl.cmdNumber & (CMD_BACKUP - 1)] = cmd;
}

} // namespace CL
