// Shared by the client library's own files only: the static client record, the cgame host, the
// renderer table and the steps of the client's frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "application/ClientInterface.h"
#include "client/cl_cvars.h"
#include "common/CGameCalls.h"
#include "ipc/CommandBufferHost.h"
#include "net/msg.h"
#include "renderer/Renderer.h"
#include "vm/VM.h"

namespace CL {

// The value of cls.state.
enum connstate_t : int {
    CA_UNINITIALIZED = 0,
    CA_DISCONNECTED = 1,  // no server; the cgame shows its menu
    CA_CONNECTING = 2,
    CA_CHALLENGING = 3,
    CA_CONNECTED = 4,
    CA_DOWNLOADING = 5,
    CA_LOADING = 6,
    CA_PRIMED = 7,
    CA_ACTIVE = 8,
};

constexpr int MAX_QPATH = 64;
constexpr int MAX_OSPATH = 256;

// The static client record: lives from start-up to shutdown, across connections.
struct clientStatic_t {
    connstate_t state = CA_UNINITIALIZED;
    int keyCatchers = 0;  // Application::KEYCATCH_* bits
    char servername[MAX_OSPATH] = {};
    char reconnectCommand[MAX_STRING_CHARS] = {};
    bool rendererStarted = false;
    bool soundStarted = false;
    std::vector<std::string> rendererPaks;  // the loaded paks when the renderer started: its shaders come from them
    bool worldLoaded = false;                // the renderer takes one world per start
    bool cgameStarted = false;
    int framecount = 0;
    int frametime = 0;
    int realtime = 0;
    int realFrametime = 0;
    char updateInfoString[MAX_STRING_CHARS] = {};  // handed to the cgame with the client state
    GLConfig glconfig = {};
    GLCapabilities glCapabilities = {};
    qhandle_t charSetShader = 0;
    qhandle_t whiteShader = 0;
    qhandle_t consoleShader = 0;
    bool useLegacyConsoleFont = true;
    bool useLegacyConsoleFace = true;
    fontInfo_t* consoleFont = nullptr;
    char downloadName[MAX_OSPATH] = {};
    char downloadTempName[MAX_OSPATH] = {};
};
extern clientStatic_t cls;

// The renderer's table, copied at load. While no renderer is loaded every slot does nothing, so callers
// never check a slot.
extern RendererExports re;
// The table with each slot it leaves empty doing nothing and answering zero, false or null.
RendererExports CL_FillRendererSlots(RendererExports table);

// The host of the client game module. One for the whole process.
class CGameVM : public VM::VMBase {
public:
    // The host side of the module's command buffer: executes drawing and sound records.
    class CmdBuffer : public IPC::CommandBufferHost {
    public:
        CmdBuffer() : IPC::CommandBufferHost("client") {}
        void HandleCommandBufferSyscall(int major, int minor, IPC::Reader& reader) override;

    protected:
        void ExecuteRecords() override;
    };

    CGameVM();
    ~CGameVM() override;

    // New services, the module, then its static init with the engine clock.
    void Start();
    bool Running() const { return IsActive(); }
    // Stops the module and deletes its services; a drop on the way is logged, the module is freed anyway.
    void Stop();

    CmdBuffer cmdBuffer;

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override;

private:
    std::unique_ptr<VM::CommonVMServices> services;
};
extern CGameVM cgvm;

// ---- start-up, frame and shutdown (cl_main.cpp) ----
// False also before CL_Init.
bool CL_Running();
void CL_Init();
void CL_Frame(int msec);
// The application's disconnect (its drop handling): also forgets held buttons and pending motion.
void CL_DisconnectAndClearInput(bool showMainMenu);
void CL_Shutdown();

// ---- cgame host (cl_cgame.cpp) ----
// Starts a level in the module: Loading, init message, netcode table, Primed.
void CL_InitCGame();
void CL_ShutdownCGame();
// Starts the module when it does not run, then sends its late init.
void CL_StartCGame();
void CL_CgameDrawActiveFrame();
void CL_SendCgameConnectionState();
// True when the module consumed the key; false without a message for kinds outside 1..4.
bool CL_CgameKeyEvent(CGame::KeyRecord key, bool repeat);
// Messages to the module, dropped while it does not run.
void CL_CgameMouseEvent(int dx, int dy);
void CL_CgameMousePosEvent(int x, int y);
void CL_CgameCharacterEvent(int ch);
void CL_CgameFocusEvent(bool focused);
// The socket requests of major 0 (cl_cgame_requests.cpp).
void CL_CgameQvmSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);

// ---- renderer loading (cl_renderer.cpp) ----
// Renderer, console font and shaders, audio and cgame: whatever does not run yet.
void CL_InitRef();
// Stops the level-bound users of the hunk; the window stays.
void CL_ShutdownAll();
// True when a level cannot load into the running renderer: the loaded paks changed since it started, or it
// already holds a world.
bool CL_RendererOutdated();
// The renderer's shutdown; destroyWindow also closes the window. The table does nothing again.
void CL_ShutdownRef(bool destroyWindow);
void CL_RegisterRendererCommands();
void CL_Vid_Restart_f();
// The console font's point size for the window (cl_consoleFontSize, scaled unless cl_consoleFontScaling is 0).
int CL_ConsoleFontSize(int size, bool scaling, int width, int height);
void CL_Snd_Restart_f();
// The renderer's shutdown with its window, then the window system's.
void CL_QuitWindowSystem();

// ---- screen (cl_scrn.cpp) ----
void SCR_Init();
void SCR_UpdateScreen();
// Front-end and back-end milliseconds of the last frame.
void SCR_RendererTimes(int& frontEnd, int& backEnd);

// ---- audio (cl_audio.cpp) ----
void StartAudio();
void UpdateAudio();
void ShutdownAudio();

} // namespace CL
