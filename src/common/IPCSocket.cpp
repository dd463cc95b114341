/*
 * Moves whole messages over a socket: a Writer's bytes and descriptors go to the framing code, and
 * received chunks gather in a Reader.
 */
#include "common/IPCSocket.h"

#include <cerrno>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "common/IPCError.h"

namespace IPC {

void Socket::Close() {
    if (fd != -1) close(fd);
    fd = -1;
}

void Socket::SendMsg(const Writer& message) const {
    SendChunks(fd, message.GetData(), message.GetHandles());
}

bool Socket::RecvMsg(Reader& reader) const {
    return RecvChunk(fd, reader.Bytes(), reader.Handles());
}

Reader Socket::RecvWholeMsg() const {
    Reader reader;
    // The body is empty because RecvMsg itself appends each chunk, until one has its more-chunks
    // byte clear.
    while (RecvMsg(reader)) {}
    return reader;
}

std::pair<Socket, Socket> CreateSocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == -1) Fail("IPC: Failed to create socket pair: %s", ErrnoText(errno));
    return {Socket(fds[0]), Socket(fds[1])};
}

} // namespace IPC
