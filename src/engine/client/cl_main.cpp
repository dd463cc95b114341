// The client's start-up, frame and shutdown, in the order the application runs them.
#include "client/ClientLocal.h"
#include "client/cl_mumble.h"
#include "client/connection/cl_connection.h"
#include "client/input/Input.h"
#include "client/input/Keyboard.h"
#include "client/screen/cl_avi.h"
#include "framework/CvarSystem.h"
#include "framework/LegacyCommands.h"

namespace CL {

clientStatic_t cls;

namespace {

// Removed by the full shutdown, so nothing reaches the client after it.
constexpr const char* SHUTDOWN_COMMANDS[] = {"cmd",           "configstrings", "userinfo", "snd_restart", "vid_restart",
                                             "disconnect",    "connect",       "localservers", "globalservers", "rcon",
                                             "ping",          "serverstatus",  "showip",   "model"};

} // namespace

bool CL_Running() {
    return cl_running && cl_running->intValue != 0;
}

// The application logs the banners, runs the command buffer and sets cl_running around this.
void CL_Init() {
    CL_RegisterRunningCvar();
    CL_ResetActiveState();
    cls.state = CA_DISCONNECTED;
    cls.realtime = 0;
    CL_InitConnection();
    CL_RegisterRendererCommands();
    IN_InitButtons();
    Con_Init();
    Cmd_AddCommand("updatescreen", SCR_UpdateScreen);
    SCR_Init();
}

void CL_Frame(int msec) {
    if (!CL_Running()) return;
    msec = CL_CaptureVideoFrame(msec);
    cls.frametime = msec;
    cls.realtime += msec;
    cls.realFrametime = msec;
    if (cls.state >= CA_CHALLENGING) CL_CheckUserinfo();
    if (CL_CheckTimeout()) {
        if (cls.state == CA_DOWNLOADING) CL_WWWDownload();
        if (cls.state == CA_PRIMED || cls.state == CA_ACTIVE) CL_CreateNewCommands();
        CL_SendCmd();
    }
    CL_CheckForResend();
    CL_SetCGameTime();
    SCR_UpdateScreen();
    UpdateAudio();
    CL_MumbleFrame();
    Con_RunConsole();
    cls.framecount++;
}

void CL_DisconnectAndClearInput(bool showMainMenu) {
    CL_Disconnect(showMainMenu);
    CL_ClearInput();
}

// The full shutdown (common.pedanticShutdown); the quick one only stops the module and says goodbye.
void CL_Shutdown() {
    CL_Disconnect(true);
    CL_ShutdownCGame();
    ShutdownAudio();
    if (cls.consoleFont) re.UnregisterFont(cls.consoleFont);
    cls.consoleFont = nullptr;
    if (cls.rendererStarted) CL_ShutdownRef(true);
    CL_ShutdownConnection();
    for (const char* name : SHUTDOWN_COMMANDS) Cmd_RemoveCommand(name);
    for (auto& [key, record] : Keyboard::GetKeyStore()) Keyboard::SetBinding(key, -1, "");
    CL_RegisterCgameButtons("");
    cls = clientStatic_t{};
}

} // namespace CL
