// Demos: recording the server messages the client parses into "demos/NAME.dm_86", and playing them back
// through the same parser at the pace of the snapshots.
#include <cctype>
#include <cstring>

#include "application/Application.h"
#include "application/ServerInterface.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/Cvar.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/SystemServices.h"

namespace CL {

namespace {

constexpr const char DEMO_PATH[] = "demos/%s.dm_%d";
constexpr const char DEMO_SUFFIX[] = ".dm_%d";
constexpr const char AUTO_NAME[] = "%04i-%02i-%02i_%02i%02i%02i_%s_%s";
constexpr const char ALREADY_RECORDING[] = "Already recording.";
constexpr const char NOT_IN_LEVEL[] = "You must be in a level to record.";
constexpr const char SET_SYNCHRONOUS[] = "You should set '%s' for smoother demo recording";
constexpr const char COULDNT_OPEN_WRITE[] = "couldn't open %s.";
constexpr const char BAD_NAME[] = "demo: invalid demo name %s";
constexpr const char RECORDING_TO[] = "recording to %s.";
constexpr const char STOPPED[] = "Stopped demo.";
constexpr const char NOT_RECORDING[] = "Not recording a demo.";
constexpr const char COULDNT_OPEN_READ[] = "couldn't open %s";
constexpr const char TOO_LONG[] = "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN";
constexpr const char TRUNCATED[] = "Demo file was truncated.";
constexpr const char TIMEDEMO_RESULT[] = "%i frames, %3.1fs: %3.1f fps";
constexpr const char COMPLETED[] = "Demo completed";
// Tried in this order, so when a name exists for both protocols, the 85 demo is played.
constexpr int PLAY_PROTOCOLS[] = {85, PROTOCOL_VERSION};


// Writes little-endian whatever the host uses: 261 becomes 05 01 00 00, and the end marker -1
// becomes four 0xff bytes.
void WriteInt(int handle, int32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(static_cast<uint32_t>(value) >> 24)};
    FS_Write(bytes, 4, handle);
}

// Returns false on a short read and then leaves value untouched, so callers must not use it.
bool ReadInt(int handle, int32_t& value) {
    uint8_t bytes[4];
    if (FS_Read(bytes, 4, handle) != 4) return false;
    value = static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

// The address part of an automatic name may hold ":" and brackets, which a path may not.
std::string PathSafe(const std::string& text) {
    std::string safe = text;
    // "[::1]:27960" becomes "___1__27960". The cast is needed because isalnum is undefined for
    // negative char values.
    for (char& c : safe) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    }
    return safe;
}

// Reduces a map name such as "maps/foo.bsp" to "foo" and puts the time first, so automatic names
// sort by age. Years count from 1900 and months from 0, hence the two additions.
std::string AutomaticName() {
    localTime_t now{};
    Com_LocalTime(&now);
    std::string map = cl.mapname;
    size_t slash = map.rfind('/');
    if (slash != std::string::npos) map.erase(0, slash + 1);
    size_t dot = map.rfind('.');
    if (dot != std::string::npos) map.erase(dot);
    return Str::Sprintf(AUTO_NAME, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec,
                        PathSafe(cls.servername), PathSafe(map));
}

// Builds the game-state message a server would have sent, from what the client holds now. Playback
// can then start in the middle of a level, with the ordinary parser reading this record first. The
// order of the fields must match what that parser expects.
void WriteGameStateRecord() {
    uint8_t data[MAX_MSGLEN];
    msg_t buf;
    MSG_Init(&buf, data);
    // Stands where a server message carries its acknowledgement of the client's reliable commands.
    MSG_WriteLong(&buf, clc.reliableSequence);
    MSG_WriteByte(&buf, svc_gamestate);
    MSG_WriteLong(&buf, clc.serverCommandSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        // Empty strings are left out, which is why each entry carries its index.
        if (cl.gameState[i].empty()) continue;
        MSG_WriteByte(&buf, svc_configstring);
        MSG_WriteShort(&buf, i);
        MSG_WriteBigString(&buf, cl.gameState[i].c_str());
    }
    static const entityState_t zero{};
    // A baseline with number 0 is an unused slot. The others are written as differences from an
    // all-zero entity, so playback needs no earlier data to decode them.
    for (const entityState_t& baseline : cl.entityBaselines) {
        if (!baseline.number) continue;
        MSG_WriteByte(&buf, svc_baseline);
        MSG_WriteDeltaEntity(&buf, &zero, &baseline, true);
    }
    MSG_WriteByte(&buf, svc_EOF);
    MSG_WriteLong(&buf, clc.clientNum);
    MSG_WriteByte(&buf, svc_EOF);
    // Numbered one below the last message received: if that was 500, this record gets 499 and the
    // live messages that follow still count upwards. Sequence, length and data is the layout
    // CL_ReadDemoMessage reads back.
    WriteInt(clc.demofile, clc.serverMessageSequence - 1);
    WriteInt(clc.demofile, buf.cursize);
    FS_Write(data, buf.cursize, clc.demofile);
}

class DemoRecordCmd : public Cmd::StaticCmd {
public:
    DemoRecordCmd() : Cmd::StaticCmd("demo_record", Cmd::SYSTEM, "Begins recording a demo from the current position") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() > 2) {
            PrintUsage(args, "[demoname]", "Begins recording a demo from the current position");
            return;
        }
        if (clc.demorecording) {
            Log::Warn(ALREADY_RECORDING);
            return;
        }
        // The opening record is copied from the current configstrings and baselines, which
        // describe a level only once the client is in one.
        if (cls.state != CA_ACTIVE) {
            Log::Warn(NOT_IN_LEVEL);
            return;
        }
        legacyCvar_t* synchronous = Cvar_Find("g_synchronousClients");
        // Advice only; recording starts anyway. It is given just for a local server, where the
        // player can change the setting.
        if (Br_stricmp(cls.servername, "loopback") == 0 && synchronous && synchronous->intValue == 0) {
            Log::Warn(SET_SYNCHRONOUS, "g_synchronousClients 1");
        }
        // An empty name asks CL_StartDemoRecording to make one up.
        CL_StartDemoRecording(args.Argc() == 2 ? args.Argv(1) : "");
    }
};

class DemoRecordStopCmd : public Cmd::StaticCmd {
public:
    DemoRecordStopCmd() : Cmd::StaticCmd("demo_record_stop", Cmd::SYSTEM, "Stops recording a demo") {}
    void Run(const Cmd::Args&) const override {
        if (!clc.demorecording) {
            Log::Notice(NOT_RECORDING);
            return;
        }
        CL_StopDemoRecording();
    }
};

class DemoPlayCmd : public Cmd::StaticCmd {
public:
    DemoPlayCmd() : Cmd::StaticCmd("demo_play", Cmd::SYSTEM, "Starts playing a demo file") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "<demoname>", "starts playing a demo file");
            return;
        }
        const std::string& name = args.Argv(1);
        // The local server ends now, not at its next frame: while it runs, the client takes the loaded
        // paks for the server's and would not load the ones the demo names.
        Cvar_Set("sv_killserver", "1");
        Application::GetServer().Frame(0);
        // Must come before the file is opened, because it resets clc and with it demofile and
        // demoplaying.
        CL_Disconnect(true);
        if (!FS::Path::IsValid(name, false)) Sys::Drop(COULDNT_OPEN_READ, name);
        std::string path;
        int handle = 0;
        for (int protocol : PLAY_PROTOCOLS) {
            std::string suffix = Str::Sprintf(DEMO_SUFFIX, protocol);
            // A name may be given with or without its suffix. "foo" is tried as "demos/foo.dm_85"
            // and then "demos/foo.dm_86"; "foo.dm_86" fails the first round as
            // "demos/foo.dm_86.dm_85" and is taken as it stands in the second.
            bool hasSuffix = name.size() > suffix.size() && Br_stricmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
            path = hasSuffix ? "demos/" + name : Str::Sprintf(DEMO_PATH, name, protocol);
            FS_FOpenFileRead(path.c_str(), &handle);
            if (handle) break;
        }
        if (!handle) Sys::Drop(COULDNT_OPEN_READ, path);
        clc.demofile = handle;
        Br_strncpyz(clc.demoName, name.c_str(), sizeof(clc.demoName));
        Con_Close();
        // A demo has no handshake, so the state starts at CA_CONNECTED and the loop below feeds
        // records until the level is primed. A file that ends too early cannot keep the loop
        // spinning, since CL_ReadDemoMessage then leaves by exception.
        cls.state = CA_CONNECTED;
        // Set before the first record is read: from here on nothing may be sent to a server, and
        // CL_CloseDemoPlayback closes the file only when this is true.
        clc.demoplaying = true;
        Br_strncpyz(cls.servername, name.c_str(), sizeof(cls.servername));
        while (cls.state >= CA_CONNECTED && cls.state < CA_PRIMED) CL_ReadDemoMessage();
        clc.firstDemoFrameSkipped = false;
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        if (argNum != 1) return {};
        return FS::HomePath::CompleteFilename(prefix, "demos", Str::Sprintf(DEMO_SUFFIX, PROTOCOL_VERSION), false, false);
    }
};

// These instances are what make the commands exist. Nothing else refers to them, so removing one
// removes its console command.
DemoRecordCmd demoRecordRegistration;
DemoRecordStopCmd demoRecordStopRegistration;
DemoPlayCmd demoPlayRegistration;

} // namespace

void CL_StartDemoRecording(const std::string& requested) {
    std::string name = requested.empty() ? AutomaticName() : requested;
    // The name becomes a path below the home path: "../x" and the like must not leave "demos".
    if (!FS::Path::IsValid(name, false)) {
        Log::Warn(BAD_NAME, name);
        return;
    }
    std::string path = Str::Sprintf(DEMO_PATH, name, PROTOCOL_VERSION);
    std::string failure;
    int handle = FS_FOpenFileWrite(path.c_str(), true, failure);
    if (!handle) {
        Log::Warn(COULDNT_OPEN_WRITE, path);
        return;
    }
    Log::Notice(RECORDING_TO, path);
    clc.demofile = handle;
    clc.demorecording = true;
    Br_strncpyz(clc.demoName, name.c_str(), sizeof(clc.demoName));
    Cvar::SetValueForce(demoIsRecording.Name(), "on");
    Cvar::SetValueForce(demoRecordingName.Name(), name);
    // Holds CL_PacketEvent back from recording for now. A snapshot coded as a difference from one
    // that the demo does not contain could not be decoded on playback.
    clc.demowaiting = true;
    WriteGameStateRecord();
}

// Does nothing unless a recording runs, so CL_Disconnect can call it unconditionally. The two -1
// values form a last record whose length CL_ReadDemoMessage takes as the regular end.
void CL_StopDemoRecording() {
    if (!clc.demorecording) return;
    WriteInt(clc.demofile, -1);
    WriteInt(clc.demofile, -1);
    FS_FCloseFile(clc.demofile);
    clc.demofile = 0;
    clc.demorecording = false;
    Cvar::SetValueForce(demoIsRecording.Name(), "off");
    Cvar::SetValueForce(demoRecordingName.Name(), "");
    Log::Notice(STOPPED);
}

// Stores the payload without the netchan header. The sequence number was part of that header, so
// it is written separately and restored on playback.
void CL_WriteDemoMessage(msg_t* msg, int headerBytes) {
    int length = msg->cursize - headerBytes;
    if (length < 0) return;
    WriteInt(clc.demofile, clc.serverMessageSequence);
    WriteInt(clc.demofile, length);
    FS_Write(msg->data + headerBytes, length, clc.demofile);
}

// Plays one record through the parser used for live messages. A missing handle, a file that stops
// between records and the -1 marker all count as a normal end; a record cut off in its data is
// reported as truncated first.
void CL_ReadDemoMessage() {
    int32_t sequence, length;
    if (!clc.demofile || !ReadInt(clc.demofile, sequence) || !ReadInt(clc.demofile, length) || length == -1) {
        CL_DemoCompleted();
        return;
    }
    clc.serverMessageSequence = sequence;
    // Any other negative length is no record at all: treat the file as cut short.
    if (length < 0) {
        Log::Notice(TRUNCATED);
        CL_DemoCompleted();
        return;
    }
    // Tested before the read, since the length comes from the file and the buffer holds only
    // MAX_MSGLEN bytes.
    if (length > MAX_MSGLEN) Sys::Drop(TOO_LONG);
    static uint8_t data[MAX_MSGLEN];
    if (FS_Read(data, length, clc.demofile) != length) {
        Log::Notice(TRUNCATED);
        CL_DemoCompleted();
        return;
    }
    msg_t buf;
    MSG_Init(&buf, data);
    buf.cursize = length;
    buf.readcount = 0;
    buf.bit = 0;
    // Counts as hearing from the server, so CL_CheckTimeout does not end a demo that is playing.
    clc.lastPacketTime = cls.realtime;
    CL_ParseServerMessage(&buf);
}

// Always leaves by exception, so nothing after a call to it runs. The file is still open at this
// point and is closed by CL_CloseDemoPlayback when the client disconnects.
void CL_DemoCompleted() {
    if (Application::TimedemoOn()) {
        int msec = Sys::Milliseconds() - clc.timeDemoStart;
        // 1000 frames in 20000 ms print as 20.0s and 50.0 fps. The test keeps a zero time out of
        // the division.
        if (msec > 0) Log::Notice(TIMEDEMO_RESULT, clc.timeDemoFrames, msec / 1000.0, clc.timeDemoFrames * 1000.0 / msec);
    }
    // Keeps a playback speed set during the demo from carrying over into later play.
    Cvar_Set("timescale", "1");
    throw Sys::DropErr{false, COMPLETED};
}

void CL_CloseDemoPlayback() {
    // Recording uses the same demofile field, so the handle is touched only when it belongs to
    // playback.
    if (!clc.demoplaying) return;
    if (clc.demofile) FS_FCloseFile(clc.demofile);
    clc.demofile = 0;
    clc.demoplaying = false;
}

} // namespace CL
