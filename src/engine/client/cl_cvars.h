// The client's cvars, defined in cl_cvars.cpp. The typed ones exist before main; each group of legacy ones is
// null until its registration below has run. Most groups register once; the Mumble, console-font and SDL
// input groups register again at each of their restarts, which applies their latched values.
#pragma once

#include <string>

#include "framework/Cvar.h"
#include "framework/CvarSystem.h"

namespace CL {

extern Cvar::Cvar<bool> demoIsRecording;
extern Cvar::Cvar<std::string> demoRecordingName;
extern Cvar::Cvar<int> cl_downloadCount;
extern Cvar::Cvar<std::string> rconDestination;
extern Cvar::Cvar<std::string> rconPassword;
extern Cvar::Range<Cvar::Cvar<int>> rconSecure;
extern Cvar::Cvar<std::string> cl_consoleKeys;
extern Cvar::Cvar<int> p_team;
extern Cvar::Cvar<std::string> cl_gamename;
extern Cvar::Range<Cvar::Cvar<int>> cl_serverStatusResendTime;
extern Cvar::Range<Cvar::Cvar<int>> cl_maxPing;
extern Cvar::Range<Cvar::Cvar<int>> cl_pingSpacing;
extern Cvar::Range<Cvar::Cvar<int>> cl_pingSpacingRetry1;
extern Cvar::Range<Cvar::Cvar<int>> cl_pingSpacingRetry2;

// Registered by CL_Init (read-only, so registering it again would reset it); the application sets it once
// the start-up commands have run.
extern legacyCvar_t* cl_running;
void CL_RegisterRunningCvar();

// Registered by CL_InitConnection.
extern legacyCvar_t* cl_timeout;
extern legacyCvar_t* cl_shownet;
extern legacyCvar_t* cl_autorecord;
extern legacyCvar_t* cl_allowDownload;
extern legacyCvar_t* cl_downloadName;
// With the packet, time and AVI groups, which their users also register on first use.
void CL_RegisterConnectionCvars();

extern legacyCvar_t* cl_nodelta;
extern legacyCvar_t* cl_packetdup;
extern legacyCvar_t* cl_showSend;
extern legacyCvar_t* cl_maxpackets;
void CL_RegisterPacketCvars();

extern legacyCvar_t* cl_showTimeDelta;
extern legacyCvar_t* cl_timeNudge;
extern legacyCvar_t* activeAction;
void CL_RegisterTimeCvars();

extern legacyCvar_t* cl_aviFrameRate;
extern legacyCvar_t* cl_aviMotionJpeg;
void CL_RegisterAviCvars();

// Registered by the first connect or web download.
extern legacyCvar_t* cl_currentServerAddress;
extern legacyCvar_t* cl_currentServerIP;
void CL_RegisterCurrentServerCvars();

extern legacyCvar_t* cl_useMumble;
extern legacyCvar_t* cl_mumbleScale;
void CL_RegisterMumbleCvars();

// Registered before the first user command is built.
struct InputCvars {
    legacyCvar_t *yawspeed, *pitchspeed, *anglespeedkey, *run, *sensitivity, *mouseAccel, *mouseAccelStyle,
        *mouseAccelOffset, *showmouserate, *freelook, *m_pitch, *m_yaw, *m_forward, *m_side, *m_filter,
        *doubletapdelay, *gameControllerAvailable, *j_pitch, *j_yaw, *j_forward, *j_side, *j_up, *j_pitch_axis,
        *j_yaw_axis, *j_forward_axis, *j_side_axis, *j_up_axis;
};
extern InputCvars inputCvars;
void CL_RegisterInputCvars();

// Registered by the first special-key check.
extern legacyCvar_t* cl_altTab;
void CL_RegisterKeyEventCvars();

// Registered by IN_Init.
extern legacyCvar_t* in_nograb;
extern legacyCvar_t* in_joystick;
extern legacyCvar_t* in_joystickThreshold;
extern legacyCvar_t* in_joystickNo;
extern legacyCvar_t* in_joystickUseAnalog;
extern legacyCvar_t* in_keyboardDebug;
extern legacyCvar_t* in_gameControllerTriggerDeadzone;
extern legacyCvar_t* in_gameControllerDebug;
void CL_RegisterSdlInputCvars();

// The console's, registered by Con_Init or the console's first use; the font's come with the console font's
// loading.
struct ConsoleCvars {
    legacyCvar_t* animationSpeed;
    legacyCvar_t* animationType;
    legacyCvar_t* autoclear;
    legacyCvar_t* scrollLock;
    legacyCvar_t* prompt;
    legacyCvar_t* noprint;
    legacyCvar_t* consoleCommand;
    legacyCvar_t* height;
    legacyCvar_t* colorRed;
    legacyCvar_t* colorGreen;
    legacyCvar_t* colorBlue;
    legacyCvar_t* colorAlpha;
    legacyCvar_t* margin;
    legacyCvar_t* horizontalPadding;
    legacyCvar_t* borderWidth;
    legacyCvar_t* borderColorRed;
    legacyCvar_t* borderColorGreen;
    legacyCvar_t* borderColorBlue;
    legacyCvar_t* borderColorAlpha;
    legacyCvar_t* debug;
    legacyCvar_t* fontKerning;
    legacyCvar_t* font;
    legacyCvar_t* fontSize;
    legacyCvar_t* fontScaling;
};
extern ConsoleCvars conCvars;
void CL_RegisterConsoleCvars();
void CL_RegisterConsoleFontCvars();

} // namespace CL
