// What the application calls in the local server and the collision model. The server library installs its
// own implementation with SetServer; until then the base class is a server that never runs.
#pragma once

#include <optional>
#include <string>

#include "net/Network.h"

namespace Application {

// The collision model's per-frame counters, printed and zeroed by the frame's trace line.
struct TraceCounters {
    int traces = 0;
    int brushTraces = 0;
    int patchTraces = 0;
    int triangleTraces = 0;
    int pointContents = 0;
};

class Server {
public:
    virtual ~Server() = default;

    // SV_AddOperatorCommands and the server's legacy cvars.
    virtual void Init() {}
    virtual void Frame(int /*msec*/) {}                                      // SV_Frame
    virtual void PacketEvent(const netAddress_t& /*from*/, msg_t* /*msg*/) {}  // SV_PacketEvent
    // SV_Shutdown; may throw Sys::DropErr.
    virtual void Shutdown(const std::string& /*finalMessage*/) {}
    // SV_FinalMessage: only while sv_running is not "0".
    virtual void FinalMessage(const std::string& /*message*/) {}
    // Whether the server runs a map (sv_running).
    virtual bool Running() const { return false; }
    // Game frames per second (sv_fps); empty until the server has registered it.
    virtual std::optional<float> FrameRate() const { return std::nullopt; }
    // svs: milliseconds not yet used by game frames, and the game module's time of the last frame.
    virtual int ResidualTime() const { return 0; }
    virtual int GameModuleTime() const { return 0; }
    virtual TraceCounters& Traces() { return traces; }
    // The address text of master server index (0 for sv_master1); empty where no server keeps them.
    virtual std::string MasterAddress(int /*index*/) const { return {}; }

private:
    TraceCounters traces;
};

Server& GetServer();
// Installs the server for the rest of the process (before Sys::Init); null puts the idle server back.
void SetServer(Server* server);

} // namespace Application
