// A UDP relay on 127.0.0.1 between one client and a server, which loses chosen datagrams on their way to the
// client: the lost reply of a flaky network, on demand.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace ServerTest {

class UdpRelay {
public:
    // Forwards between whoever sends to Port() and the server's port; of the server's datagrams that start
    // with `prefix`, the first `drops` are lost.
    UdpRelay(uint16_t serverPort, std::string prefix, int drops);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    uint16_t Port() const { return port; }
    // The server's datagrams with the prefix: lost, and passed on.
    int Dropped() const { return dropped; }
    int Passed() const { return passed; }

private:
    void Run();

    std::string prefix;
    int drops;
    int front = -1;  // the client's side
    int back = -1;   // the server's side, connected to it
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0}, passed{0};
    std::thread thread;
};

} // namespace ServerTest
