/*
 * Runs the graphical client through its life by ordering calls into the client, server, network
 * and configuration code. Loading the configuration only queues commands; Initialize brings up the
 * cvars, then the server, the client and the network, and starts the renderer last. A drop tears
 * server and client down and restarts the renderer within the same process. Shutdown goes through
 * all its stages even when one of them drops, and how thorough it is depends on
 * Sys::PedanticShutdown.
 */
#include "application/ClientApplication.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "application/ClientInterface.h"
#include "application/CommandLine.h"
#include "application/CommonCvars.h"
#include "application/ConfigWriter.h"
#include "application/FrameLoop.h"
#include "application/ServerInterface.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "framework/Locale.h"
#include "framework/Log.h"
#include "net/Network.h"

namespace Application {

namespace {

constexpr const char CLIENT_INIT[] = "Client Initialization";
constexpr const char CLIENT_INIT_COMPLETE[] = "Client Initialization Complete";
constexpr const char COMMON_INIT_COMPLETE[] = "--- Common Initialization Complete ---";
constexpr const char BANNER_FORMAT[] = "----- %s -----";
constexpr const char SERVER_DROP_FORMAT[] = "Server %s: %s";
constexpr const char UNKNOWN_COMMAND[] = "Unknown command \"%s\"";

// Set while the client shuts down; a second shutdown then only says so.
bool clientShutdownInProgress = false;

legacyCvar_t* com_unfocused = nullptr;
legacyCvar_t* com_minimized = nullptr;

// Until this has run the two window pointers are null, and WindowUnfocused and WindowMinimized
// report false.
void RegisterClientCvars() {
    RegisterCommonCvars();
    Cvar_Get("sv_running", "0", Cvar::ROM);
    Cvar_Get("cl_running", "0", Cvar::ROM);
    com_unfocused = Cvar_Get("com_unfocused", "0", Cvar::ROM);
    com_minimized = Cvar_Get("com_minimized", "0", Cvar::ROM);
}

// A modal box would hang a run without a display (tests, a remote terminal).
void ShowErrorBox(std::string_view message) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    if (!(display && *display) && !(wayland && *wayland)) return;
    GetClient().ShowErrorMessageBox(message);
}

void ShutdownClient() {
    Client& client = GetClient();
    Log::Debug("----- CL_Shutdown -----");
    if (clientShutdownInProgress) {
        std::fputs("recursive shutdown\n", stdout);
        return;
    }
    clientShutdownInProgress = true;
    // The pedantic path shuts the client down completely and clears the guard, so a later call
    // would run again. The other path does only the steps below and leaves the guard set for the
    // rest of the process. If client.Shutdown throws, the guard stays set as well.
    if (Sys::PedanticShutdown()) {
        client.Shutdown();
        Cvar::SetValueForce("cl_running", "0");
        clientShutdownInProgress = false;
        Log::Debug("-----------------------");
        return;
    }
    client.ShutdownCGame();
    client.SendDisconnect();
    client.StopDemoRecording();
    client.CloseAVI();
}

} // namespace

bool WindowUnfocused() {
    return com_unfocused && com_unfocused->intValue != 0;
}

bool WindowMinimized() {
    return com_minimized && com_minimized->intValue != 0;
}

std::string DefaultHomepath() {
    const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
    if (xdgDataHome && *xdgDataHome == '/') return FS::Path::Build(xdgDataHome, "ashgrove");
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return FS::Path::Build(FS::Path::Build(FS::Path::Build(home, ".local"), "share"), "ashgrove");
    return "";
}

ClientApplication::ClientApplication() {
    traits.isClient = true;
    traits.defaultHomepath = DefaultHomepath();
    traits.supportsUri = true;
}

void ClientApplication::LoadInitialConfig(bool resetConfig) {
    FS_LoadBasePaks();
    Cmd_AddCommand("setkeydata", [] { GetClient().SetKeyData(); });
    // The buffer keeps this order, so a later file can override what an earlier one set: defaults
    // first, autoexec.cfg last. A reset stops after the defaults and leaves the saved settings and
    // key bindings out.
    Cmd::BufferCommandText("preset default.cfg");
    if (resetConfig) return;
    Cmd::BufferCommandText("exec -f autogen.cfg");
    if (traits.isClient) Cmd::BufferCommandText("exec -f keybindings.cfg");
    Cmd::BufferCommandText("exec -f autoexec.cfg");
}

void ClientApplication::Initialize() {
    Com_InitHunkMemory();
    Com_DetectLanguage();
    // The configuration just loaded is not a change to save.
    Cvar::modifiedFlags.fetch_and(~(Cvar::ARCHIVE | Cvar::ARCHIVED));

    RegisterClientCvars();
    Com_AddConfigCommands();
    Cvar_Get("version", Sys::BuildBanner().c_str(), Cvar::ROM | Cvar::SERVERINFO);
    Cmd_AddCommand("in_restart", [] { GetClient().InputRestart(); });

    GetServer().Init();
    Cvar_Set("layout", "");
    Cvar::AddFlags("layout", Cvar::SERVERINFO);

    Log::Notice(BANNER_FORMAT, CLIENT_INIT);
    Client& client = GetClient();
    client.Init();
    // Start-up commands still in the buffer run once the client is initialised but before
    // cl_running becomes "1", so they see it as "0".
    Cmd::ExecuteCommandBuffer();
    Cvar::SetValueForce("cl_running", "1");
    Log::Notice(BANNER_FORMAT, CLIENT_INIT_COMPLETE);

    Com_SetFrameTime(Sys::Milliseconds());
    // Registers showpackets and showdrop, settles net_qport (random, then init-only) and opens the sockets.
    NET_Init();

    Com_SetInitComplete();
    Log::Notice(COMMON_INIT_COMPLETE);

    // Comes last, when the sockets are open and initialisation is marked complete.
    client.InitRef();
}

void ClientApplication::Frame() {
    // The average is updated after the frame's work. If Com_Frame throws, the update is skipped
    // and the next delta spans both frames.
    Com_Frame();
    Application::Frame();
}

void ClientApplication::OnDrop(bool error, std::string_view message) {
    FS::PakPath::ClearPaks();
    FS_LoadBasePaks();
    // For the message "bad map" the server is given "Server crashed: bad map" after an error and
    // "Server shutdown: bad map" otherwise.
    GetServer().Shutdown(Str::Sprintf(SERVER_DROP_FORMAT, error ? "crashed" : "shutdown", std::string(message)));
    Client& client = GetClient();
    client.Disconnect(true);
    client.ShutdownAll();
    // Set after the disconnect and teardown but before InitRef, so the message is already in place
    // when the renderer and cgame start again.
    if (error) Cvar::SetValue("com_errorMessage", "^3" + std::string(message));
    client.InitRef();
}

void ClientApplication::Shutdown(bool error, std::string_view message) {
    // An orderly end keeps what changed in the last frame; the main thread owns the registry.
    if (!error && Sys::OnMainThread()) {
        // Each stage has its own try block, so a drop in one cannot keep the later ones from
        // running. Only DropErr is swallowed; other exceptions leave Shutdown.
        try {
            Com_AutosaveConfig(Sys::Milliseconds(), true);
        } catch (const Sys::DropErr&) {
        }
    }
    // Shown before the client is shut down, while a game window may still exist for the box to
    // appear over.
    if (error) ShowErrorBox(message);

    if (GetClient().Running()) {
        try {
            ShutdownClient();
        } catch (const Sys::DropErr&) {
        }
    }

    std::string serverText = error ? "Server fatal error: " + std::string(message) : std::string(message);
    // A pedantic shutdown also closes the network and frees the hunk, in that order after the
    // server. Otherwise a running server just sends its final message, and the rest is left to
    // process exit.
    if (Sys::PedanticShutdown()) {
        try {
            GetServer().Shutdown(serverText);
        } catch (const Sys::DropErr&) {
        }
        NET_Shutdown();
        Com_ShutdownHunkMemory();
    } else if (GetServer().Running()) {
        try {
            GetServer().FinalMessage(serverText);
        } catch (const Sys::DropErr&) {
        }
    }
    GetClient().QuitWindowSystem();
}

void ClientApplication::OnUnhandledCommand(const Cmd::Args& args) {
    std::string name = args.Argc() ? args.Argv(0) : std::string();
    // Release halves of button commands are ignored silently.
    if (!name.empty() && name[0] == '-') return;
    Client& client = GetClient();
    // Only a connected client that is not playing a demo forwards unknown commands to the server.
    // A leftover "+" command is reported here, never sent.
    if (client.DemoPlaying() || name.empty() || name[0] == '+' || client.GetConnectionState() < CA_CONNECTED) {
        Log::Notice(UNKNOWN_COMMAND, name);
        return;
    }
    // A lone name is sent as it stands; with arguments, the whole command is joined again with
    // quoting, so that argument boundaries survive the trip.
    client.AddReliableCommand(args.Argc() == 1 ? name : args.JoinQuoted(0));
}

// Returning the derived object is what makes IsClient true here, since its constructor sets
// traits.isClient.
Application& GetApp() {
    static ClientApplication app;
    return app;
}

} // namespace Application
