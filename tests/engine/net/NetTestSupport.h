// Helpers for the network tests: cvar set-up, raw loopback sockets and Python peers (log capture is shared).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/CvarSystem.h"
#include "net/Network.h"

#include "LogCapture.h"

namespace NetTest {

inline void SetCvar(const char* name, const std::string& value) {
    Cvar_Get(name, value.c_str(), 0);
    Cvar_Set(name, value.c_str());
}

inline int CvarInt(const char* name) {
    legacyCvar_t* var = Cvar_Find(name);
    return var ? var->intValue : -1;
}

// Client mode on loopback only, with no multicast and no SOCKS.
inline void ResetNetCvars() {
    Cvar_Set("logs.suppression.enabled", "0");
    Cvar_Set("net_enabled", "3");
    Cvar_Set("net_ip", "127.0.0.1");
    Cvar_Set("net_ip6", "::1");
    Cvar_Set("net_port", "27960");
    Cvar_Set("net_port6", "27960");
    Cvar_Set("net_socksEnabled", "0");
    Cvar_Set("net_socksServer", "");
    Cvar_Set("net_socksUsername", "");
    Cvar_Set("net_socksPassword", "");
}

// Opens the sockets in client mode from freshly reset cvars for each test, and closes them after it.
class SocketFixture : public testing::Test {
protected:
    void SetUp() override {
        ResetNetCvars();
        NET_RegisterTraceCvars();
        NET_ConfigureSockets(true, false);
    }
    void TearDown() override { NET_ConfigureSockets(false, false); }
};

// A message buffer of the size the event loop uses.
struct Buffer {
    Buffer() {
        std::memset(&msg, 0, sizeof(msg));
        msg.data = data;
        msg.maxsize = sizeof(data);
    }
    std::string Text() const {
        return std::string(reinterpret_cast<const char*>(data), msg.cursize);
    }
    uint8_t data[MAX_MSGLEN];
    msg_t msg;
};

// Polls the engine's sockets for up to about two seconds.
inline bool WaitPacket(netAddress_t* from, Buffer* buffer) {
    for (int i = 0; i < 400; i++) {
        if (NET_GetPacket(from, &buffer->msg)) return true;
        usleep(5000);
    }
    return false;
}

// A plain UDP socket on 127.0.0.1 or ::1 that watches the wire from outside the engine.
class RawSocket {
public:
    explicit RawSocket(int family = AF_INET) : family(family) {
        fd = socket(family, SOCK_DGRAM, 0);
        sockaddr_storage address{};
        socklen_t length = Fill(&address, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    }
    ~RawSocket() {
        close(fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    netAddress_t Address() const {
        netAddress_t address;
        NET_StringToAdr(family == AF_INET ? ("127.0.0.1:" + std::to_string(port)).c_str()
                                          : ("[::1]:" + std::to_string(port)).c_str(),
                        &address, 0);
        return address;
    }
    // One datagram, or nothing after the wait (two seconds by default).
    bool Receive(std::string* data, int* fromPort = nullptr, int waitMs = 2000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return false;
        char buffer[65536];
        sockaddr_storage source{};
        socklen_t length = sizeof(source);
        ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (n < 0) return false;
        data->assign(buffer, n);
        if (fromPort) {
            *fromPort = ntohs(source.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(source).sin_port
                                                          : reinterpret_cast<sockaddr_in6&>(source).sin6_port);
        }
        return true;
    }
    void SendTo(int toPort, const std::string& data) {
        sockaddr_storage address{};
        socklen_t length = Fill(&address, toPort);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), length);
    }

    int port = 0;

private:
    socklen_t Fill(sockaddr_storage* address, int toPort) const {
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(address);
            in->sin_family = AF_INET;
            in->sin_port = htons(toPort);
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return sizeof(sockaddr_in);
        }
        auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(toPort);
        in6->sin6_addr = in6addr_loopback;
        return sizeof(sockaddr_in6);
    }

    int family;
    int fd;
};

// A Python script from this folder run as a child; its first output line is read at start.
class PythonPeer {
public:
    explicit PythonPeer(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        std::string script = std::string(VESSAR_TEST_SOURCE_DIR) + "/engine/net/" + args[0];
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("python3"));
            argv.push_back(script.data());
            for (size_t i = 1; i < args.size(); i++) argv.push_back(args[i].data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        pollfd p{out[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') firstLine += c;
        close(out[0]);
    }
    ~PythonPeer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    std::string firstLine;

private:
    pid_t pid = -1;
};

} // namespace NetTest
