// Arbitrary chunk sequences for the engine's receive side, then arbitrary payloads for the
// reader of every engine-side handler of the common module calls.
//
// Input: a byte of chunk count; per chunk a byte of descriptor count (0-9), a 16-bit length and
// that many bytes; the rest is one call: a u32 id and its arguments.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "common/CommonSyscalls.h"
#include "ipc/CommandBufferHost.h"
#include "vm/VM.h"

namespace {

class FuzzCommandBuffer : public IPC::CommandBufferHost {
public:
    FuzzCommandBuffer() : IPC::CommandBufferHost("fuzz") {}

protected:
    void HandleCommandBufferSyscall(int, int, IPC::Reader& reader) override {
        reader.Read<int>();
        reader.CheckEndRead();
    }
};

// A host without a module: messages to the module fail to send, which is a drop.
class FuzzHost : public VM::VMBase {
public:
    FuzzHost() : VM::VMBase("fuzzmod", 0) {}
    FuzzCommandBuffer commandBuffer;
    std::unique_ptr<VM::CommonVMServices> services;

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override {
        int major = IPC::Major(id), minor = IPC::Minor(id);
        if (major == IPC::GROUP_COMMAND_BUFFER) commandBuffer.Syscall(minor, std::move(reader), channel);
        else services->Syscall(major, minor, std::move(reader), channel);
    }
};

struct Setup {
    Setup() {
        char home[] = "/tmp/ipc-fuzz-home-XXXXXX";
        char lib[] = "/tmp/ipc-fuzz-lib-XXXXXX";
        FS::Initialize(mkdtemp(home), mkdtemp(lib), {});
        devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    FuzzHost host;
    int devNull;
};

void SendRawChunk(int socket, const uint8_t* data, size_t length, int fdCount, int fd) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 9)] = {};
    iovec iov = {const_cast<uint8_t*>(data), length};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fdCount > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        for (int i = 0; i < fdCount; i++) std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof(int));
    }
    sendmsg(socket, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Drain(int socket) {
    static std::vector<uint8_t> buffer(1 << 18);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)];
    while (true) {
        iovec iov = {buffer.data(), buffer.size()};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        if (recvmsg(socket, &msg, MSG_DONTWAIT) <= 0) return;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); i++) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                close(fd);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    FuzzSupport::SilenceLog();
    static Setup setup;
    size_t pos = 0;
    auto pair = IPC::CreateSocketPair();
    IPC::Channel channel;
    channel.socket = std::move(pair.first);
    int peer = pair.second.GetDesc();
    // Nothing may wait: an empty socket or a full one is a drop, not a hang.
    fcntl(channel.socket.GetDesc(), F_SETFL, O_NONBLOCK);

    size_t chunks = pos < size ? data[pos++] % 8 : 0;
    for (size_t i = 0; i < chunks && pos + 3 <= size; i++) {
        int fdCount = data[pos] % 10;
        size_t length = std::min<size_t>(data[pos + 1] | data[pos + 2] << 8, size - pos - 3);
        SendRawChunk(peer, data + pos + 3, length, fdCount, setup.devNull);
        pos += 3 + length;
    }
    setup.host.services = std::make_unique<VM::CommonVMServices>(setup.host, "Fuzz", 1, Cmd::CGAME);
    // Whole messages that arrive go to the handlers with their descriptors.
    for (size_t i = 0; i < chunks; i++) {
        try {
            auto [id, message] = channel.RecvMsg();
            setup.host.HandleNestedSyscall(id, std::move(message));
        } catch (const Sys::DropErr&) {
            // One input may drop once per message: each is a burst of its own.
            Sys::ResetRapidDrops();
        }
    }
    try {
        IPC::Reader reader(std::vector<uint8_t>(data + pos, data + size), {});
        uint32_t id = reader.ReadU32();
        setup.host.HandleNestedSyscall(id, std::move(reader));
    } catch (const Sys::DropErr&) {
    }
    setup.host.services.reset();
    FS_CloseAllOwnerHandles(1);
    Drain(peer);
    return 0;
}
