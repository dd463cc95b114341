// A port for a test's engine to serve on.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

// A UDP port nobody holds now on both loopback addresses (bound, read back, released).
inline int FreeDualPort() {
    for (int attempt = 0; attempt < 20; attempt++) {
        int fd4 = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a4);
        bind(fd4, reinterpret_cast<sockaddr*>(&a4), sizeof(a4));
        getsockname(fd4, reinterpret_cast<sockaddr*>(&a4), &length);
        int fd6 = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = a4.sin_port;
        bool free6 = bind(fd6, reinterpret_cast<sockaddr*>(&a6), sizeof(a6)) == 0;
        close(fd4);
        close(fd6);
        if (free6) return ntohs(a4.sin_port);
    }
    return 0;
}

} // namespace TestSupport
