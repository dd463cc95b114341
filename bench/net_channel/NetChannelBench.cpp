// Messages per second through a channel over a real loopback socket (send, receive, sequence,
// reassemble) beside a bare sendto/recvfrom loop moving the same bytes.
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Compare.h"
#include "framework/CvarSystem.h"
#include "net/Network.h"

namespace {

// The static flag makes this a one-time step for the whole process, although the benchmark
// function is entered again for each message size. Both cvars are set before the sockets are
// configured.
void OpenSockets() {
    static bool open = false;
    if (open) return;
    Cvar_Set("net_enabled", "1");
    Cvar_Set("net_ip", "127.0.0.1");
    NET_ConfigureSockets(true);
    open = true;
}

void BM_Channel(benchmark::State& state) {
    OpenSockets();
    int length = static_cast<int>(state.range(0));
    netAddress_t self;
    // The port is read back from the cvar, so OpenSockets must have run by now. The address names
    // this process's own socket, which is why everything sent comes back here.
    std::string text = std::string("127.0.0.1:") + Cvar_GetString("net_currentPort");
    NET_StringToAdr(text.c_str(), &self, 4);

    auto sender = std::make_unique<netChannel_t>();
    auto receiver = std::make_unique<netChannel_t>();
    // Both ends share one address and a last argument of 0; one is set up as server and the other
    // as client, so a single process plays both roles.
    Netchan_Setup(NS_SERVER, sender.get(), self, 0);
    Netchan_Setup(NS_CLIENT, receiver.get(), self, 0);
    std::vector<uint8_t> message(length, 0x5a);
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg{};
    msg.data = buffer.data();
    msg.maxsize = MAX_MSGLEN;
    netAddress_t from;

    for (auto _ : state) {
        Netchan_Transmit(sender.get(), length, message.data());
        // One pass per datagram: poll until it arrives, then hand it to the receiver.
        // Netchan_Process returning false keeps the loop going, as with a fragment that doesn't
        // yet complete the message.
        for (;;) {
            while (!NET_GetPacket(&from, &msg)) {
            }
            if (Netchan_Process(receiver.get(), &msg)) break;
            // The next fragment leaves only after the previous one was received, so sender and
            // receiver move in lockstep.
            if (sender->unsentFragments) Netchan_TransmitNextFragment(sender.get());
        }
        benchmark::DoNotOptimize(msg.cursize);
    }
    state.SetItemsProcessed(state.iterations());
    // Counts message bytes only, leaving out headers, so both benchmarks report comparable
    // throughput.
    state.SetBytesProcessed(state.iterations() * length);
}

// The same datagrams a channel would send for one message, with nothing around them.
void BM_RawUdp(benchmark::State& state) {
    int length = static_cast<int>(state.range(0));
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero, so the system picks a free port. getsockname then writes it into
    // address, which becomes the destination of sendto: the socket sends to itself.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);

    std::vector<int> datagrams;
    if (length < FRAGMENT_SIZE) {
        datagrams.push_back(length + 4);
    } else {
        // Stops only after a piece shorter than FRAGMENT_SIZE. A length of exactly FRAGMENT_SIZE
        // therefore gives two datagrams, FRAGMENT_SIZE + 8 bytes and then 8 bytes with no payload.
        for (int left = length; ; left -= FRAGMENT_SIZE) {
            int piece = left < FRAGMENT_SIZE ? left : FRAGMENT_SIZE;
            datagrams.push_back(piece + 8);
            if (piece < FRAGMENT_SIZE) break;
        }
    }
    std::vector<uint8_t> out(MAX_PACKETLEN, 0x5a);
    std::vector<uint8_t> in(MAX_MSGLEN);
    for (auto _ : state) {
        for (int bytes : datagrams) {
            sendto(fd, out.data(), bytes, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            sockaddr_in source;
            socklen_t sourceSize = sizeof(source);
            // The blocking receive follows each send directly, matching the channel's
            // one-datagram-at-a-time pace.
            benchmark::DoNotOptimize(recvfrom(fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&source), &sourceSize));
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * length);
    close(fd);
}

BENCHMARK(BM_Channel)->Arg(200)->Arg(1400);
BENCHMARK(BM_RawUdp)->Arg(200)->Arg(1400);

BENCH_COMPARE("BM_Channel/200", "BM_RawUdp/200");
BENCH_COMPARE("BM_Channel/1400", "BM_RawUdp/1400");

} // namespace
