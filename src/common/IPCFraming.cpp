/*
 * Splits a message's bytes and descriptors into packets for sendmsg, and checks and unpacks one
 * packet for each receive. SendChunks picks the share of each chunk and SendOneChunk builds and
 * sends it; RecvChunk does the reverse, appending to the caller's vectors, so a caller repeats it
 * while it returns true. The size limits on receipt therefore cover the whole message gathered so
 * far. RecvChunk closes the descriptors it still holds before it fails, because Fail never
 * returns. The receive buffer is the only state kept between calls, one per thread.
 */
#include "common/IPCFraming.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common/IPCError.h"

namespace IPC {

namespace {

// Allocated on a thread's first receive and then reused, so whatever is needed from it must be
// copied out before the next one.
thread_local std::unique_ptr<uint8_t[]> recvBuffer;

uint8_t* GetRecvBuffer() {
    if (!recvBuffer) recvBuffer.reset(new uint8_t[RECV_BUFFER_SIZE]);
    return recvBuffer.get();
}

// Shifting makes the byte order independent of the host: 0xd3c0de01 goes out as 01 de c0 d3.
void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutU64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; i++) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t GetU32(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
uint64_t GetU64(const uint8_t* in) {
    return uint64_t(GetU32(in)) | uint64_t(GetU32(in + 4)) << 32;
}

// Size of a whole entry: 1 tag byte, 4 flag bytes, then 8, 4 or no extra bytes. Writing and
// parsing both step by it, so they must agree.
size_t EntrySize(int tag) {
    switch (tag) {
    case TAG_SHARED_MEMORY: return 13;
    case TAG_HOST_FILE: return 9;
    default: return 5;
    }
}

std::vector<uint8_t> BuildDescriptorBlock(const FileDesc* fds, size_t count) {
    size_t entries = 0;
    for (size_t i = 0; i < count; i++) entries += EntrySize(fds[i].tag);
    // Rounds up to a multiple of 16 with at least one byte left for the end marker: 13 bytes of
    // entries give 16, and 16 give 32. The zero fill also supplies the flags and the padding.
    std::vector<uint8_t> block((entries + 16) & ~size_t(15), 0);
    uint8_t* out = block.data();
    for (size_t i = 0; i < count; i++) {
        out[0] = static_cast<uint8_t>(fds[i].tag);
        if (fds[i].tag == TAG_SHARED_MEMORY) PutU64(out + 5, fds[i].extra);
        else if (fds[i].tag == TAG_HOST_FILE) PutU32(out + 5, static_cast<uint32_t>(fds[i].extra));
        out += EntrySize(fds[i].tag);
    }
    *out = DESCRIPTOR_BLOCK_END;
    return block;
}

void SendOneChunk(int socket, const FileDesc* fds, size_t fdCount, const uint8_t* data, size_t length, bool more) {
    std::vector<uint8_t> block;
    if (fdCount > 0) block = BuildDescriptorBlock(fds, fdCount);
    uint8_t header[CHUNK_HEADER_SIZE] = {};
    PutU32(header, CHUNK_MAGIC);
    PutU32(header + 4, static_cast<uint32_t>(block.size()));
    uint8_t moreByte = more ? 1 : 0;

    iovec iov[4] = {
        {header, sizeof(header)},
        {block.data(), block.size()},
        {&moreByte, 1},
        {const_cast<uint8_t*>(data), length},
    };
    if (!CheckIovecLength(iov, 4)) Fail("IPC: Failed to send message: %s", ErrnoText(EMSGSIZE));

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_CHUNK_DESCRIPTORS)] = {};
    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 4;
    if (fdCount > 0) {
        msg.msg_control = control;
        // The space includes alignment padding, while cmsg_len below holds the exact length from
        // which the receiver derives the descriptor count.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        int* out = reinterpret_cast<int*>(CMSG_DATA(cmsg));
        for (size_t i = 0; i < fdCount; i++) out[i] = fds[i].fd;
    }
    ssize_t result;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process. A signal during the call only repeats it.
        result = sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (result == -1 && errno == EINTR);
    if (result == -1) Fail("IPC: Failed to send message: %s", ErrnoText(errno));
}

} // namespace

// The total is 64 bits wide and tested after each addition; exactly 0xFFFFFFFF still passes.
bool CheckIovecLength(const iovec* iov, size_t count) {
    uint64_t total = 0;
    for (size_t i = 0; i < count; i++) {
        total += iov[i].iov_len;
        if (total > 0xFFFFFFFFu) return false;
    }
    return true;
}

// Resetting each entry to -1 keeps a second call from closing a descriptor number that has been
// reused since.
void CloseReceivedFds(int (&fds)[MAX_CHUNK_DESCRIPTORS]) {
    for (int& fd : fds) {
        if (fd != -1) close(fd);
        fd = -1;
    }
}

void ReleaseRecvBuffer() {
    recvBuffer.reset();
}

void SendChunks(int socket, const std::vector<uint8_t>& bytes, const std::vector<FileDesc>& fds) {
    size_t fdPos = 0, bytePos = 0;
    // Chunks with descriptors carry payload too. With 10 descriptors and 5000 bytes, the first
    // takes 8 and 4096 with more set, the second takes 2 and 904 with more clear, and the loop
    // below has nothing left. A message with neither bytes nor descriptors sends no packet.
    while (fdPos < fds.size()) {
        size_t count = std::min(fds.size() - fdPos, MAX_CHUNK_DESCRIPTORS);
        size_t length = std::min(bytes.size() - bytePos, MAX_CHUNK_PAYLOAD);
        bool more = fds.size() - fdPos > MAX_CHUNK_DESCRIPTORS || bytes.size() - bytePos > MAX_CHUNK_PAYLOAD;
        for (size_t i = 0; i < count; i++) {
            if (fds[fdPos + i].fd == -1) Fail("IPC: Tried to send an invalid handle");
        }
        SendOneChunk(socket, fds.data() + fdPos, count, bytes.data() + bytePos, length, more);
        fdPos += count;
        bytePos += length;
    }
    while (bytePos < bytes.size()) {
        size_t length = std::min(bytes.size() - bytePos, MAX_CHUNK_PAYLOAD);
        bool more = bytes.size() - bytePos > MAX_CHUNK_PAYLOAD;
        SendOneChunk(socket, nullptr, 0, bytes.data() + bytePos, length, more);
        bytePos += length;
    }
}

bool RecvChunk(int socket, std::vector<uint8_t>& bytes, std::vector<FileDesc>& fds) {
    uint8_t* buffer = GetRecvBuffer();
    int received[MAX_CHUNK_DESCRIPTORS];
    // Unused slots must be -1, since the error paths pass the whole array to CloseReceivedFds.
    std::fill(std::begin(received), std::end(received), -1);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_CHUNK_DESCRIPTORS)];
    static_assert(sizeof(control) == 48);
    uint8_t header[CHUNK_HEADER_SIZE];
    iovec iov[2] = {{header, sizeof(header)}, {buffer, RECV_BUFFER_SIZE}};
    if (!CheckIovecLength(iov, 2)) Fail("IPC: Failed to receive message: %s", ErrnoText(EMSGSIZE));

    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t result;
    do {
        // Close-on-exec, so that a module spawned later never inherits what another module sent.
        result = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (result == -1 && errno == EINTR);
    if (result == -1) {
        // On a blocking socket this error means that its receive timeout ran out.
        if (errno == EAGAIN || errno == EWOULDBLOCK) Fail("IPC: Timed out while waiting for VM message");
        Fail("IPC: Failed to receive message: %s", ErrnoText(errno));
    }

    // Descriptors are collected before any check on the packet: the kernel has already opened them
    // in this process, so even a rejected packet must have them closed.
    size_t fdCount = 0;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        size_t n = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const unsigned char* data = CMSG_DATA(cmsg);
        for (size_t i = 0; i < n && fdCount < MAX_CHUNK_DESCRIPTORS; i++) {
            std::memcpy(&received[fdCount++], data + i * sizeof(int), sizeof(int));
        }
    }

    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        CloseReceivedFds(received);
        Fail("IPC: Recieved truncated message");
    }
    // A chunk from SendOneChunk has at least 17 bytes, so zero can only mean the end of the
    // connection.
    if (result == 0) {
        CloseReceivedFds(received);
        Fail("IPC: Socket closed by remote end");
    }
    // The length test must come first: it keeps the subtraction from wrapping and the header from
    // being read when only partly filled. The shortest valid chunk has 17 bytes and D = 0.
    size_t length = static_cast<size_t>(result);
    // The chunk must hold its header, its descriptor block and the more-chunks byte after it.
    if (length < CHUNK_HEADER_SIZE || GetU32(header) != CHUNK_MAGIC ||
        GetU32(header + 4) >= length - CHUNK_HEADER_SIZE) {
        CloseReceivedFds(received);
        Fail("IPC: Message with invalid header");
    }
    size_t blockLength = GetU32(header + 4);
    size_t bodyLength = length - CHUNK_HEADER_SIZE;

    // Entries and descriptors are paired by position, so nextFd advances once per entry.
    size_t nextFd = 0;
    for (size_t pos = 0; pos < blockLength;) {
        uint8_t tag = buffer[pos];
        if (tag == DESCRIPTOR_BLOCK_END) break;
        if (tag != TAG_HOST_FILE && tag != TAG_SHARED_MEMORY && tag != TAG_PLAIN) {
            CloseReceivedFds(received);
            Fail("IPC: Unrecognized descriptor tag in message: %02x", unsigned(tag));
        }
        // pos is below blockLength here, so the subtraction cannot wrap; passing this check
        // likewise keeps extraPos within blockLength for the ones below.
        if (blockLength - pos - 1 < 4) {
            CloseReceivedFds(received);
            Fail("IPC: Descriptor flags missing from message");
        }
        size_t extraPos = pos + 5;
        uint64_t extra = 0;
        if (tag == TAG_SHARED_MEMORY) {
            if (blockLength - extraPos < 8) {
                CloseReceivedFds(received);
                Fail("IPC: Shared memory size missing from message");
            }
            extra = GetU64(buffer + extraPos);
        } else if (tag == TAG_HOST_FILE) {
            if (blockLength - extraPos < 4) {
                CloseReceivedFds(received);
                Fail("IPC: Host file mode missing from message");
            }
            extra = GetU32(buffer + extraPos);
        }
        if (nextFd >= fdCount) {
            CloseReceivedFds(received);
            Fail("IPC: Descriptor block lists more descriptors than the message carries");
        }
        if (fds.size() >= MAX_MESSAGE_DESCRIPTORS) {
            CloseReceivedFds(received);
            Fail("IPC: Too many descriptors in message");
        }
        // Ownership moves to the caller's vector; the -1 keeps the cleanup calls from closing this
        // descriptor.
        fds.push_back(FileDesc{received[nextFd], tag, extra});
        received[nextFd++] = -1;
        pos = extraPos + (EntrySize(tag) - 5);
    }
    // Descriptors the block does not list are of no use to anyone.
    CloseReceivedFds(received);

    bool more = buffer[blockLength] != 0;
    // With D = 16 and a packet of 133 bytes, the body is 117 and the payload 100, starting just
    // after the more-chunks byte.
    size_t payload = bodyLength - blockLength - 1;
    if (bytes.size() + payload > MAX_MESSAGE_SIZE) Fail("IPC: Message larger than %u bytes", unsigned(MAX_MESSAGE_SIZE));
    bytes.insert(bytes.end(), buffer + blockLength + 1, buffer + bodyLength);
    return more;
}

} // namespace IPC
