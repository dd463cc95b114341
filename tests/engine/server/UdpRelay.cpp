/*
 * Forwards datagrams between one client and the server through two loopback sockets, serviced by a
 * single background thread. The constructor opens both sockets and starts the thread, and Run then
 * copies traffic each way until the destructor sets stop. Replies go to the address that sent the
 * latest client datagram. The drop and pass counters are atomic because the test reads them while
 * the thread writes them.
 */
#include "UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace ServerTest {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Port 0 lets the kernel pick a free port. On failure nothing stays open.
int BoundSocket() {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (sock >= 0) close(sock);
        throw std::runtime_error("the relay cannot bind a socket on 127.0.0.1");
    }
    return sock;
}

} // namespace

UdpRelay::UdpRelay(uint16_t serverPort, std::string prefix, int drops) : prefix(std::move(prefix)), drops(drops) {
    front = BoundSocket();
    back = BoundSocket();
    sockaddr_in server = Loopback(serverPort), local{};
    socklen_t length = sizeof(local);
    // Connecting the UDP socket fixes its peer, so Run can use plain send and recv there.
    if (connect(back, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 ||
        getsockname(front, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(front);
        close(back);
        throw std::runtime_error("the relay cannot reach the server's port");
    }
    port = ntohs(local.sin_port);
    // Started last, because Run uses the sockets at once.
    thread = std::thread([this] { Run(); });
}

UdpRelay::~UdpRelay() {
    // The join must come before the closes, or Run could poll closed descriptors.
    stop = true;
    thread.join();
    close(front);
    close(back);
}

void UdpRelay::Run() {
    sockaddr_in client{};
    bool haveClient = false;
    char buffer[65536];
    pollfd fds[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
    // Short polls, so that the destructor's stop is seen soon.
    while (!stop) {
        if (poll(fds, 2, 50) <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLERR)) {
            socklen_t length = sizeof(client);
            ssize_t got = recvfrom(front, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&client), &length);
            if (got >= 0) {
                haveClient = true;
                send(back, buffer, got, 0);
            }
        }
        if (fds[1].revents & (POLLIN | POLLERR)) {
            // A refused send to a server not yet listening shows here as an error: it is read and forgotten.
            ssize_t got = recv(back, buffer, sizeof(buffer), 0);
            if (got < 0 || !haveClient) continue;
            if (std::string_view(buffer, got).starts_with(prefix)) {
                // With drops at 2, the first two matching datagrams are lost and the third is
                // passed on.
                if (dropped < drops) {
                    dropped++;
                    continue;
                }
                passed++;
            }
            sendto(front, buffer, got, 0, reinterpret_cast<sockaddr*>(&client), sizeof(client));
        }
    }
}

} // namespace ServerTest
