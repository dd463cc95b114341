// One end of a module connection (an AF_UNIX SOCK_SEQPACKET socket) and whole-message transfer on it.
#pragma once

#include <utility>

#include "common/Serialize.h"

namespace IPC {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd_) : fd(fd_) {}
    Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Close();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }

    int GetDesc() const { return fd; }
    // Gives up ownership of the descriptor.
    int ReleaseDesc() { return std::exchange(fd, -1); }
    void Close();

    // Sends the whole message; the writer's descriptors stay with their owners.
    void SendMsg(const Writer& message) const;
    // Appends one chunk to the reader; true when more chunks of the message follow.
    bool RecvMsg(Reader& reader) const;
    // Receives chunks until the message is complete.
    Reader RecvWholeMsg() const;

private:
    int fd = -1;
};

// A connected pair, both ends close-on-exec: (engine end, module end).
// Fails with "IPC: Failed to create socket pair: %s".
std::pair<Socket, Socket> CreateSocketPair();

} // namespace IPC
