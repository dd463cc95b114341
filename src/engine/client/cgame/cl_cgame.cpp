// The cgame host: starting and stopping the module, the engine's messages to it, and the routing
// of every call the module makes.
#include <cstring>

#include "client/ClientLocal.h"
#include "client/connection/cl_connection.h"
#include "client/input/Input.h"
#include "client/input/SdlInput.h"
#include "common/CommonSyscalls.h"
#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/SystemServices.h"
#include "net/msg.h"

namespace CL {

namespace {

constexpr const char BAD_MAJOR[] = "Bad major game syscall number: %d";
constexpr const char BAD_CMDBUFFER_MINOR[] = "Bad CGame Command Buffer syscall minor number: %d";
constexpr const char SHUTDOWN_ERROR[] = "Error during cgame shutdown: %s";
constexpr const char INIT_TIME[] = "CL_InitCGame: %5.2fs";
constexpr int CVAR_CHEAT = 0x200;

// Zeroes all size bytes before copying, so the text ends in a zero byte and no stale bytes follow
// it. At most size - 1 characters are kept: with size 4, "abcdef" becomes "abc". size must be at
// least 1, since size - 1 would otherwise wrap to a huge count.
void CopyText(char* out, size_t size, const char* text) {
    std::memset(out, 0, size);
    std::strncpy(out, text, size - 1);
}

} // namespace

CGameVM cgvm;

CGameVM::CGameVM() : VM::VMBase("cgame", CVAR_CHEAT) {}

CGameVM::~CGameVM() {
    // Unlike Stop, this sends the module no shutdown message. The services go last because they
    // were built with a reference to this VM.
    if (Running()) Free();
    services.reset();
}

void CGameVM::Start() {
    services.reset();
    // The services must exist before the module runs: while they are null, Syscall drops on the
    // majors it would route to them.
    services = std::make_unique<VM::CommonVMServices>(*this, "CGame", 1, Cmd::CGAME);
    Create();
    SendMsg<CGame::CgameStaticInitMsg>(Sys::Milliseconds());
}

void CGameVM::Stop() {
    if (Running()) {
        // A drop while the module shuts down is only logged, so that Free and the release of the
        // services still run. Other exceptions pass through.
        try {
            SendMsg<CGame::CgameShutdownMsg>();
        } catch (const Sys::DropErr& err) {
            Log::Notice(SHUTDOWN_ERROR, err.message);
        }
        Free();
    }
    services.reset();
}

void CGameVM::Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) {
    int major = IPC::Major(id);
    int minor = IPC::Minor(id);
    if (major == IPC::GROUP_MODULE) {
        // The module's own group passes the reader on by reference, because the request is offered
        // to several switches in turn before one of them consumes it.
        CL_CgameQvmSyscall(minor, reader, channel);
    } else if (major < IPC::GROUP_COMMAND_BUFFER) {
        if (!services) Sys::Drop(BAD_MAJOR, major);
        services->Syscall(major, minor, std::move(reader), channel);
    } else if (major == IPC::GROUP_COMMAND_BUFFER) {
        if (minor != IPC::Minor(VM::CommandBufferLocateMsg::id) && minor != IPC::Minor(VM::CommandBufferConsumeMsg::id))
            Sys::Drop(BAD_CMDBUFFER_MINOR, minor);
        cmdBuffer.Syscall(minor, std::move(reader), channel);
    } else {
        Sys::Drop(BAD_MAJOR, major);
    }
}

void CL_StartCGame() {
    if (!cgvm.Running()) cgvm.Start();
    cgvm.SendMsg<CGame::CgameLateInitMsg>();
}

void CL_InitCGame() {
    int start = Sys::Milliseconds();
    Con_Close();
    CGame::ConfigStrings configstrings;
    int sequence = 0, clientNum = 0;
    CL_GetGameState(sequence, clientNum, configstrings);
    cls.state = CA_LOADING;

    CGame::GLConfigBytes config;
    std::memcpy(config.data(), &cls.glconfig, sizeof(config));
    cgvm.SendMsg<CGame::CgameInitMsg>(sequence, clientNum, config, configstrings);

    std::vector<Game::NetcodeField> fields;
    int size = 0;
    // The player state field table comes from the module itself, so the module must be running
    // here. It is decoded and installed before the state becomes CA_PRIMED.
    cgvm.SendMsg<Game::GameGetNetcodeTablesMsg>(fields, size);
    MSG_SetPlayerStateFields(Game::DecodeNetcodeTable(fields), size);

    cls.state = CA_PRIMED;
    Log::Debug(INIT_TIME, (Sys::Milliseconds() - start) * 0.001);
    re.EndRegistration();
    IN_LevelStart();
    // Nothing held before the load carries into the level.
    CL_ResetButtons();
    CL_ClearKeyStates();
}

void CL_ShutdownCGame() {
    cls.cgameStarted = false;
    cgvm.Stop();
}

void CL_CgameDrawActiveFrame() {
    if (!cgvm.Running()) return;
    cgvm.SendMsg<CGame::CgameDrawActiveFrameMsg>(CL_GetServerTime(), CL_DemoPlaying());
}

void CL_SendCgameConnectionState() {
    if (!cgvm.Running()) return;
    // Value-initialised, so that a field set neither here nor by CL_FillConnectionState reaches
    // the module as zero.
    CGame::ClientStateRecord record{};
    record.connState = cls.state;
    CopyText(record.servername, sizeof(record.servername), cls.servername);
    CopyText(record.updateInfoString, sizeof(record.updateInfoString), cls.updateInfoString);
    CL_FillConnectionState(record);
    cgvm.SendMsg<CGame::CgameConnectionStateMsg>(record);
}

bool CL_CgameKeyEvent(CGame::KeyRecord key, bool repeat) {
    // Kinds outside 1 to 4 are turned away without a message. The result false means the module
    // did not take the key, which is also the answer when no module runs.
    if (key.kind < 1 || key.kind > 4 || !cgvm.Running()) return false;
    bool consumed = false;
    cgvm.SendMsg<CGame::CgameKeyEventMsg>(key, repeat, consumed);
    return consumed;
}

void CL_CgameMouseEvent(int dx, int dy) {
    if (cgvm.Running()) cgvm.SendMsg<CGame::CgameMouseEventMsg>(dx, dy);
}

void CL_CgameMousePosEvent(int x, int y) {
    if (cgvm.Running()) cgvm.SendMsg<CGame::CgameMousePosEventMsg>(x, y);
}

void CL_CgameCharacterEvent(int ch) {
    if (cgvm.Running()) cgvm.SendMsg<CGame::CgameCharacterEventMsg>(ch);
}

void CL_CgameFocusEvent(bool focused) {
    if (cgvm.Running()) cgvm.SendMsg<CGame::CgameFocusEventMsg>(focused);
}

} // namespace CL
