// Shared by the server benchmarks that use real sockets: a server on 127.0.0.1 at a free port with a map
// of the benchmark's own, in scratch folders that go away with it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "application/FrameLoop.h"
#include "filesystem/FileSystem.h"
#include "server/ServerLocal.h"

namespace BenchServer {

// A UDP socket on 127.0.0.1 at a port the system picked, and its address.
inline int LoopbackSocket(sockaddr_in& address) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    return sock;
}

inline int FreePort() {
    sockaddr_in address;
    close(LoopbackSocket(address));
    return ntohs(address.sin_port);
}

// The server with its map "name" in a pak of its own; the module runs as a native library.
class NetworkedServer {
public:
    NetworkedServer(const std::string& name, const std::string& bsp, int maxClients, bool advertise = false) {
        char home[] = "/tmp/server-bench-home-XXXXXX";
        char paks[] = "/tmp/server-bench-paks-XXXXXX";
        homePath = mkdtemp(home);
        pakPath = mkdtemp(paks);
        std::string mapDir = pakPath + "/map-" + name + "_1.0.vskdir/maps";
        std::filesystem::create_directories(mapDir);
        std::ofstream(mapDir + "/" + name + ".bsp", std::ios::binary) << bsp;
        FS::Initialize(homePath, VESSAR_BIN_DIR, {std::string(VESSAR_BIN_DIR) + "/pkg", pakPath});
        port = FreePort();
        Cvar::SetValue("logs.level.default", "warning");
        Cvar::SetValue("net_enabled", "1");
        Cvar::SetValue("net_ip", "127.0.0.1");
        Cvar::SetValue("net_port", std::to_string(port));
        if (advertise) Cvar::SetValueForce("server.private", "0");
        NET_Init();
        SV_Init();
        Cvar::SetValue("vm.sgame.type", std::to_string(VM::TYPE_NATIVE_DLL));
        Cvar_Set("sv_maxclients", std::to_string(maxClients).c_str());
        Cvar_Set("sv_fps", "40");
        Com_SetFrameTime(1000);
        SV_SpawnServer("map-" + name, name);
    }
    ~NetworkedServer() {
        SV_Shutdown("bench end");
        std::error_code ignored;
        std::filesystem::remove_all(pakPath, ignored);
        std::filesystem::remove_all(homePath, ignored);
    }
    NetworkedServer(const NetworkedServer&) = delete;
    NetworkedServer& operator=(const NetworkedServer&) = delete;

    int port = 0;

private:
    std::string homePath, pakPath;
};

} // namespace BenchServer
