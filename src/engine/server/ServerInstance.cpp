// The server as the application sees it.
#include "server/Server.h"
#include "server/ServerLocal.h"

namespace SV {

namespace {

// Forwards the application's calls to the SV_ functions, or reads the shared records sv and svs
// directly. The object holds no state of its own, so it can be handed out before the server is
// initialised.
class LocalServer : public Application::Server {
public:
    void Init() override { SV_Init(); }
    void Frame(int msec) override { SV_Frame(msec); }
    void PacketEvent(const netAddress_t& from, msg_t* msg) override { SV_PacketEvent(from, msg); }
    void Shutdown(const std::string& finalMessage) override { SV_Shutdown(finalMessage.c_str()); }
    void FinalMessage(const std::string& message) override { SV_FinalMessage(message.c_str()); }
    bool Running() const override { return SV_Running(); }
    std::optional<float> FrameRate() const override {
        // sv_fps is set when SV_Init registers the cvars; while it is null the caller gets no
        // rate.
        return sv_fps ? std::optional<float>(sv_fps->floatValue) : std::nullopt;
    }
    int ResidualTime() const override { return sv.timeResidual; }
    int GameModuleTime() const override { return svs.gameModuleTime; }
    std::string MasterAddress(int index) const override { return SV_MasterAddress(index); }
};

} // namespace

Application::Server& Instance() {
    static LocalServer server;
    return server;
}

} // namespace SV
