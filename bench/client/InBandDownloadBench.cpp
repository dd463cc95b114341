// In-band pak download: a 5 MB pak fetched inside the game connection from the project's server in a
// second engine over loopback, timed from the first byte on disk to the finished file. Beside it, the
// same bytes in blocks of the same size and window over a bare UDP socket pair on 127.0.0.1, each block
// acknowledged (the limit of the block protocol without the server's rate).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Compare.h"
#include "EngineRun.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t PAK_BYTES = 5u << 20;
// The server's block size and window, and the highest rate it grants a client.
constexpr size_t BLOCK_BYTES = 2048;
constexpr int WINDOW = 8;
constexpr int RATE = 90000;
constexpr char PAK_NAME[] = "map-dlbench_1.0.vsk";

std::string MakeTemp(const char* what) {
    std::string pattern = std::string("/tmp/vessar-bench-") + what + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : "";
}

off_t FileSize(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// The built-in map under another name with incompressible filler up to the size, stored.
bool MakePak(const std::string& path) {
    std::string script = "python3 -c \"import os, sys, zipfile\n"
                         "src = zipfile.ZipFile(sys.argv[1])\n"
                         "with zipfile.ZipFile(sys.argv[2], 'w') as out:\n"
                         "    for item in src.infolist():\n"
                         "        out.writestr(item.filename.replace('maps/plaza.bsp', 'maps/dlbench.bsp'), src.read(item.filename))\n"
                         "    out.writestr('filler.bin', os.urandom(int(sys.argv[3])))\n\" " +
                         std::string(VESSAR_BIN_DIR) + "/pkg/map-plaza_0.54.1.vsk " + path + " " + std::to_string(PAK_BYTES - 200000);
    return std::system(script.c_str()) == 0 && FileSize(path) > 0;
}

std::string Tail(const std::string& text) { return text.size() > 3000 ? text.substr(text.size() - 3000) : text; }

// Both engines draw small windows with the frame limiter raised: the transfer advances once per frame
// on each side, and drawing a full window on the software rasteriser would set the pace instead.
const std::vector<std::string> FAST_FRAMES = {"-set", "r_fullscreen", "0", "-set", "r_mode", "0", "-set", "common.framerate.max", "333"};

std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.begin() + 2, FAST_FRAMES.begin(), FAST_FRAMES.end());
    return args;
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

void BM_InBandDownload(benchmark::State& state) {
    std::string serverHome = MakeTemp("dl-server"), serverPaks = MakeTemp("dl-paks"), clientHome = MakeTemp("dl-client");
    std::string pak = serverPaks + "/" + PAK_NAME;
    if (!MakePak(pak)) {
        state.SkipWithError("no pak made");
        return;
    }
    const off_t bytes = FileSize(pak);
    const std::string port = std::to_string(FreePort());
    // A cheat-enabled map keeps the native module types on both sides (the release build has no loader).
    ClientBench::Engine server(With({"-homepath", serverHome, "-pakpath", serverPaks, "-set", "net_enabled", "1", "-set", "net_port", port,
                                "-set", "server.private", "0", "-set", "sv_wwwDownload", "0", "-set", "sv_dl_maxRate",
                                std::to_string(RATE), "-set", "common.breakpad.enabled", "off", "-set", "vm.sgame.type", "2", "-set",
                                "vm.cgame.type", "2", "+devmap", "dlbench"}));
    if (!server.WaitFor("sgame: dlbench started", 120s)) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::string partial = clientHome + "/pkg/" + PAK_NAME + ".tmp", whole = clientHome + "/pkg/" + PAK_NAME;
    for (auto _ : state) {
        std::filesystem::remove(whole);
        ClientBench::Engine client(With({"-homepath", clientHome, "-set", "net_enabled", "1", "-set", "cl_allowDownload", "1", "-set", "rate",
                                    std::to_string(RATE), "-set", "common.breakpad.enabled", "off", "-set", "vm.cgame.type", "2",
                                    "+connect", "127.0.0.1:" + port}));
        // The file is polled: the engine logs blocks only at debug level, which would slow it down.
        auto deadline = std::chrono::steady_clock::now() + 300s;
        while (FileSize(partial) <= 0 && FileSize(whole) < bytes && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        auto first = std::chrono::steady_clock::now();
        while (FileSize(whole) < bytes && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        auto done = std::chrono::steady_clock::now();
        if (FileSize(whole) != bytes) {
            client.WaitFor("", 1s);
            server.WaitFor("", 1s);
            std::fprintf(stderr, "client:\n%s\nserver:\n%s\n", Tail(client.text).c_str(), Tail(server.text).c_str());
            state.SkipWithError("the pak did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(done - first).count());
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    for (const std::string& dir : {serverHome, serverPaks, clientHome}) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InBandDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Blocks numbered in their first four bytes, acknowledged by number; the window goes out again when no
// acknowledgement comes within 100 ms.
void BM_BareUdpBlocks(benchmark::State& state) {
    std::vector<uint8_t> file(PAK_BYTES);
    std::mt19937 random(7);
    for (uint8_t& byte : file) byte = static_cast<uint8_t>(random());
    const int blocks = static_cast<int>((file.size() + BLOCK_BYTES - 1) / BLOCK_BYTES);
    for (auto _ : state) {
        int sender = socket(AF_INET, SOCK_DGRAM, 0), receiver = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
        connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        timeval wait{0, 100000};
        setsockopt(sender, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

        std::vector<uint8_t> received(file.size());
        std::thread receiving([&] {
            uint8_t packet[4 + BLOCK_BYTES];
            sockaddr_in from{};
            int expected = 0;
            for (int idle = 0; expected < blocks && idle < 50;) {
                socklen_t fromLength = sizeof(from);
                ssize_t n = recvfrom(receiver, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n < 4) {
                    idle++;
                    continue;
                }
                idle = 0;
                int32_t number;
                std::memcpy(&number, packet, 4);
                if (number == expected) {
                    std::memcpy(received.data() + size_t(number) * BLOCK_BYTES, packet + 4, size_t(n) - 4);
                    expected++;
                }
                int32_t ack = expected - 1;
                sendto(receiver, &ack, 4, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        });
        int acked = -1, sent = 0, silent = 0;
        uint8_t packet[4 + BLOCK_BYTES];
        // Five seconds without an acknowledgement: the receiver is gone (its last one was lost).
        while (acked < blocks - 1 && silent < 50) {
            while (sent < blocks && sent - acked <= WINDOW) {
                size_t at = size_t(sent) * BLOCK_BYTES, size = std::min(BLOCK_BYTES, file.size() - at);
                int32_t number = sent;
                std::memcpy(packet, &number, 4);
                std::memcpy(packet + 4, file.data() + at, size);
                send(sender, packet, 4 + size, 0);
                sent++;
            }
            int32_t ack;
            if (recv(sender, &ack, 4, 0) == 4) {
                acked = std::max(acked, int(ack));
                silent = 0;
            } else {
                sent = acked + 1;
                silent++;
            }
        }
        receiving.join();
        close(sender);
        close(receiver);
        if (received != file) state.SkipWithError("the bytes differ");
    }
    state.SetBytesProcessed(int64_t(file.size()) * state.iterations());
}
BENCHMARK(BM_BareUdpBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCH_COMPARE("BM_InBandDownload", "BM_BareUdpBlocks");

} // namespace
