// The client's cvars: typed ones constructed before main, legacy ones registered in groups by their users.
#include "client/cl_cvars.h"

namespace CL {

using Cvar::ARCHIVE;
using Cvar::LATCH;
using Cvar::ROM;
using Cvar::TEMPORARY;
using Cvar::USERINFO;

Cvar::Cvar<bool> demoIsRecording("demo.status.isrecording", "(Read-only) Whether there is a demo currently being recorded", ROM, false);
Cvar::Cvar<std::string> demoRecordingName("demo.status.filename", "(Read-only) Name of the demo currently being recorded", ROM, "");
Cvar::Cvar<int> cl_downloadCount("cl_downloadCount", "bytes of a file downloaded", 0, 0);
Cvar::Cvar<std::string> rconDestination("rcon.client.destination", "Destination address for rcon commands, if empty the current server.", 0,
                                        "");
Cvar::Cvar<std::string> rconPassword("rcon.client.password", "Password used to protect the remote console", 0, "");
// After the description come flags, default, minimum and maximum: here no flags, default 0, and
// values from 0 to 2.
Cvar::Range<Cvar::Cvar<int>> rconSecure("rcon.client.secure",
    "How secure the Rcon protocol should be: 0: Allow unencrypted rcon, 1: Require encryption, 2: Require encryption and challenge check",
    0, 0, 0, 2);
// F11 too: a binding to toggleConsole could neither open the console on the main screen nor close it.
Cvar::Cvar<std::string> cl_consoleKeys("cl_consoleKeys", "Keys to open or close the console", ARCHIVE, "hw:` F11");
Cvar::Cvar<int> p_team("p_team", "(Read-only) team number the game last notified", ROM, 0);
Cvar::Cvar<std::string> cl_gamename("cl_gamename", "game name for master server queries", TEMPORARY, "ASHGROVE");
// Default 750 ms, kept between 100 and 9999.
Cvar::Range<Cvar::Cvar<int>> cl_serverStatusResendTime("cl_serverStatusResendTime", "timeout (ms) for serverstatus requests", 0, 750,
                                                       100, 9999);
Cvar::Range<Cvar::Cvar<int>> cl_maxPing("cl_maxPing", "ping timeout for server list", 0, 800, 100, 9999);
Cvar::Range<Cvar::Cvar<int>> cl_pingSpacing("cl_pingSpacing", "milliseconds between ping packets (1st attempt)", 0, 5, 0, 5000);
// The minimum is -1 so that the value that disables the retry is itself in range. cl_pingSpacing
// starts at 0 instead, having no such value.
Cvar::Range<Cvar::Cvar<int>> cl_pingSpacingRetry1("cl_pingSpacingRetry1",
    "milliseconds between ping packets for 1st retry or -1 to disable retry", 0, 50, -1, 5000);
Cvar::Range<Cvar::Cvar<int>> cl_pingSpacingRetry2("cl_pingSpacingRetry2",
    "milliseconds between ping packets for 2nd retry or -1 to disable retry", 0, 125, -1, 5000);

// These pointers are null until the matching register function below has run, so code that reads
// one must have its group registered first. Several of those functions also use a null pointer as
// the sign that the group is not registered yet.
legacyCvar_t* cl_running;
legacyCvar_t* cl_timeout;
legacyCvar_t* cl_shownet;
legacyCvar_t* cl_autorecord;
legacyCvar_t* cl_allowDownload;
legacyCvar_t* cl_downloadName;

legacyCvar_t* cl_nodelta;
legacyCvar_t* cl_packetdup;
legacyCvar_t* cl_showSend;
legacyCvar_t* cl_maxpackets;

legacyCvar_t* cl_showTimeDelta;
legacyCvar_t* cl_timeNudge;
legacyCvar_t* activeAction;

legacyCvar_t* cl_aviFrameRate;
legacyCvar_t* cl_aviMotionJpeg;

legacyCvar_t* cl_currentServerAddress;
legacyCvar_t* cl_currentServerIP;

legacyCvar_t* cl_useMumble;
legacyCvar_t* cl_mumbleScale;

// Filled in one assignment by CL_RegisterInputCvars; until then its pointers are null.
InputCvars inputCvars;

legacyCvar_t* cl_altTab;

legacyCvar_t* in_nograb;
legacyCvar_t* in_joystick;
legacyCvar_t* in_joystickThreshold;
legacyCvar_t* in_joystickNo;
legacyCvar_t* in_joystickUseAnalog;
legacyCvar_t* in_keyboardDebug;
legacyCvar_t* in_gameControllerTriggerDeadzone;
legacyCvar_t* in_gameControllerDebug;

// Filled by two functions: CL_RegisterConsoleCvars sets everything but the three font fields,
// which stay null until CL_RegisterConsoleFontCvars runs. Having one half does not imply the
// other.
ConsoleCvars conCvars;

void CL_RegisterRunningCvar() {
    cl_running = Cvar_Get("cl_running", "0", ROM);
}

// Pulls in the packet, time and AVI groups as well. Those are guarded, so it does not matter
// whether another user registered them earlier. The current-server and Mumble groups are not
// included and need their own calls.
void CL_RegisterConnectionCvars() {
    CL_RegisterPacketCvars();
    CL_RegisterTimeCvars();
    cl_timeout = Cvar_Get("cl_timeout", "200", 0);
    cl_shownet = Cvar_Get("cl_shownet", "0", TEMPORARY);
    cl_autorecord = Cvar_Get("cl_autorecord", "0", TEMPORARY);
    cl_allowDownload = Cvar_Get("cl_allowDownload", "1", 0);
    cl_downloadName = Cvar_Get("cl_downloadName", "", ROM);
    // Where the result is dropped, the cvar exists only under its name: no pointer is kept here,
    // so other code has to look it up.
    Cvar_Get("cl_downloadSize", "0", 0);
    Cvar_Get("cl_downloadTime", "0", 0);
    Cvar_Get("rate", "25000", ARCHIVE | USERINFO);
    Cvar_Get("snaps", "40", USERINFO);
    // Carries USERINFO without ARCHIVE, like snaps, whereas rate and name carry both.
    Cvar_Get("password", "", USERINFO);
    Cvar_Get("name", "UnnamedPlayer", ARCHIVE | USERINFO);
    Cvar_Get("com_errorMessage", "", 0);
    Cvar_Get("sv_killserver", "0", 0);
    CL_RegisterAviCvars();
}

// The first pointer stands for the whole group: once it is set, the function returns at once. A
// cvar added to the group therefore belongs in this function, after the guard; registered
// elsewhere, it would not be covered by it.
void CL_RegisterPacketCvars() {
    if (cl_nodelta) return;
    cl_nodelta = Cvar_Get("cl_nodelta", "0", 0);
    cl_packetdup = Cvar_Get("cl_packetdup", "1", 0);
    cl_showSend = Cvar_Get("cl_showSend", "0", TEMPORARY);
    cl_maxpackets = Cvar_Get("cl_maxpackets", "125", 0);
}

// Guarded by its first pointer like the packet group, so CL_RegisterConnectionCvars and other
// users can call it in either order.
void CL_RegisterTimeCvars() {
    if (cl_showTimeDelta) return;
    cl_showTimeDelta = Cvar_Get("cl_showTimeDelta", "0", TEMPORARY);
    cl_timeNudge = Cvar_Get("cl_timeNudge", "0", TEMPORARY);
    activeAction = Cvar_Get("activeAction", "", TEMPORARY);
}

void CL_RegisterAviCvars() {
    if (cl_aviFrameRate) return;
    cl_aviFrameRate = Cvar_Get("cl_aviFrameRate", "25", 0);
    cl_aviMotionJpeg = Cvar_Get("cl_aviMotionJpeg", "1", 0);
}

// Both cvars start empty, but the guard tests the pointer and not the text, so an empty address
// does not cause a second registration.
void CL_RegisterCurrentServerCvars() {
    if (cl_currentServerAddress) return;
    cl_currentServerAddress = Cvar_Get("cl_currentServerAddress", "", 0);
    cl_currentServerIP = Cvar_Get("cl_currentServerIP", "", 0);
}

// Has no guard: a repeated call goes through Cvar_Get again for both cvars and sets the pointers
// anew.
void CL_RegisterMumbleCvars() {
    cl_useMumble = Cvar_Get("cl_useMumble", "0", LATCH);
    cl_mumbleScale = Cvar_Get("cl_mumbleScale", "0.0254", 0);
}

// The guard tests a field of the struct rather than a separate flag, which works because the whole
// struct is assigned at once.
void CL_RegisterInputCvars() {
    if (inputCvars.yawspeed) return;
    // The values are matched to the fields of InputCvars by position, and they all have the same
    // pointer type. An entry added, removed or moved in only one of the two places would shift the
    // later ones onto wrong fields with no compile error; a missing last entry would leave its
    // field null. The braces also fix the order of registration, from first to last.
    inputCvars = {
        Cvar_Get("cl_yawspeed", "140", 0), Cvar_Get("cl_pitchspeed", "140", 0),
        Cvar_Get("cl_anglespeedkey", "1.5", 0), Cvar_Get("cl_run", "1", 0),
        Cvar_Get("sensitivity", "5", ARCHIVE), Cvar_Get("cl_mouseAccel", "0", 0),
        Cvar_Get("cl_mouseAccelStyle", "0", 0), Cvar_Get("cl_mouseAccelOffset", "5", 0),
        Cvar_Get("cl_showmouserate", "0", 0), Cvar_Get("cl_freelook", "1", ARCHIVE),
        Cvar_Get("m_pitch", "0.022", ARCHIVE), Cvar_Get("m_yaw", "0.022", 0),
        Cvar_Get("m_forward", "0.25", 0), Cvar_Get("m_side", "0.25", 0),
        Cvar_Get("m_filter", "0", ARCHIVE), Cvar_Get("cl_doubletapdelay", "250", 0),
        Cvar_Get("in_gameControllerAvailable", "0", ROM),
        Cvar_Get("j_pitch", "0.022", 0), Cvar_Get("j_yaw", "-0.022", 0), Cvar_Get("j_forward", "-0.25", 0),
        Cvar_Get("j_side", "0.25", 0), Cvar_Get("j_up", "1", 0),
        Cvar_Get("j_pitch_axis", "3", 0), Cvar_Get("j_yaw_axis", "4", 0), Cvar_Get("j_forward_axis", "1", 0),
        Cvar_Get("j_side_axis", "0", 0), Cvar_Get("j_up_axis", "2", 0),
    };
}

void CL_RegisterKeyEventCvars() {
    if (cl_altTab) return;
    cl_altTab = Cvar_Get("cl_altTab", "1", 0);
}

// Unguarded, so each call registers the whole group again. Of these, only in_joystick is LATCH.
void CL_RegisterSdlInputCvars() {
    in_keyboardDebug = Cvar_Get("in_keyboardDebug", "0", TEMPORARY);
    in_nograb = Cvar_Get("in_nograb", "0", 0);
    in_joystick = Cvar_Get("in_joystick", "0", LATCH);
    in_joystickThreshold = Cvar_Get("in_joystickThreshold", "0.15", 0);
    in_gameControllerTriggerDeadzone = Cvar_Get("in_gameControllerTriggerDeadzone", "0.5", 0);
    in_gameControllerDebug = Cvar_Get("in_gameControllerDebug", "0", TEMPORARY);
    in_joystickNo = Cvar_Get("in_joystickNo", "0", 0);
    in_joystickUseAnalog = Cvar_Get("in_joystickUseAnalog", "0", 0);
}

// Fields are assigned by name, so unlike inputCvars the order of lines here is free. The guard
// looks at animationSpeed alone and says nothing about the font fields.
void CL_RegisterConsoleCvars() {
    if (conCvars.animationSpeed) return;
    conCvars.animationSpeed = Cvar_Get("con_animationSpeed", "3", 0);
    conCvars.animationType = Cvar_Get("con_animationType", "2", 0);
    conCvars.autoclear = Cvar_Get("con_autoclear", "1", 0);
    conCvars.scrollLock = Cvar_Get("con_scrollLock", "2", 0);
    conCvars.prompt = Cvar_Get("con_prompt", "^3->", 0);
    // The cvar's name does not always follow the field or the con_ prefix: this one,
    // consoleCommand and fontKerning are registered under cl_ names. Users type the quoted name,
    // so renaming a field is harmless but changing the string is not.
    conCvars.noprint = Cvar_Get("cl_noprint", "0", 0);
    conCvars.consoleCommand = Cvar_Get("cl_consoleCommand", "say", 0);
    conCvars.height = Cvar_Get("con_height", "55", 0);
    conCvars.colorRed = Cvar_Get("con_colorRed", "0", 0);
    conCvars.colorGreen = Cvar_Get("con_colorGreen", "0.18", 0);
    conCvars.colorBlue = Cvar_Get("con_colorBlue", "0.3", 0);
    conCvars.colorAlpha = Cvar_Get("con_colorAlpha", "0.5", 0);
    conCvars.margin = Cvar_Get("con_margin", "10", 0);
    conCvars.horizontalPadding = Cvar_Get("con_horizontalPadding", "0", 0);
    conCvars.borderWidth = Cvar_Get("con_borderWidth", "1", 0);
    conCvars.borderColorRed = Cvar_Get("con_borderColorRed", "1", 0);
    conCvars.borderColorGreen = Cvar_Get("con_borderColorGreen", "1", 0);
    conCvars.borderColorBlue = Cvar_Get("con_borderColorBlue", "1", 0);
    conCvars.borderColorAlpha = Cvar_Get("con_borderColorAlpha", "0.2", 0);
    conCvars.debug = Cvar_Get("con_debug", "0", 0);
    conCvars.fontKerning = Cvar_Get("cl_consoleFontKerning", "0", 0);
}

// Kept apart from the other console cvars and without a guard, so it can run again after
// CL_RegisterConsoleCvars has become a no-op. All three are LATCH, which none of the cvars in that
// function are.
void CL_RegisterConsoleFontCvars() {
    conCvars.font = Cvar_Get("cl_consoleFont", "fonts/unifont.ttf", LATCH);
    conCvars.fontSize = Cvar_Get("cl_consoleFontSize", "16", LATCH);
    conCvars.fontScaling = Cvar_Get("cl_consoleFontScaling", "1", LATCH);
}

} // namespace CL
