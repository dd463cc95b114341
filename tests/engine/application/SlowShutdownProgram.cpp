// The engine's entry with a client whose shutdown hangs, for the deadline of a forced shutdown.
#include <chrono>
#include <thread>

#include "application/ClientInterface.h"
#include "application/System.h"

namespace {

class HangingClient : public Application::Client {
public:
    bool Running() const override { return true; }
    void ShutdownCGame() override { std::this_thread::sleep_for(std::chrono::seconds(30)); }
};
HangingClient hangingClient;

} // namespace

int main(int argc, char** argv) {
    Application::SetClient(&hangingClient);
    Sys::Main(argc, argv);
}
