/*
 * Checks how messages and file descriptors are cut into chunks on a socket pair and put together
 * again. The fixture owns both ends: messages sent through a are inspected as raw packets from b,
 * and hand-built packets sent from b are given to a's receiver. Pipes serve as the descriptors,
 * because a pipe reveals whether a copy of its read end is still open somewhere. Received
 * descriptors belong to whoever took them out, so the tests close them before asking the pipe.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "IPCTestFailure.h"
#include "common/IPCSocket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds one packet as it came off the socket. The descriptors are plain numbers with no owner, so
// the test that receives them must close them.
struct Packet {
    Bytes data;
    std::vector<int> fds;
};

class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this, the write in PipeProbe::Closed would kill the test process instead of
        // returning EPIPE. The setting applies to the whole process and outlasts the fixture.
        signal(SIGPIPE, SIG_IGN);
        auto pair = IPC::CreateSocketPair();
        a = std::move(pair.first);
        b = std::move(pair.second);
    }

    // Reads one raw packet from b (non-blocking: none pending gives an empty packet).
    Packet RecvRaw() {
        Packet packet;
        packet.data.resize(200000);
        // The buffer must be aligned as a cmsghdr because the CMSG macros read headers in place.
        // It has room for 16 descriptors, twice what the split test expects in one chunk.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
        iovec iov = {packet.data.data(), packet.data.size()};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(b.GetDesc(), &msg, MSG_DONTWAIT);
        // A failed receive, including one with nothing pending, gives a packet with no data, which
        // the tests read as "nothing was sent".
        if (n < 0) return Packet();
        packet.data.resize(size_t(n));
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            int* fds = reinterpret_cast<int*>(CMSG_DATA(c));
            // cmsg_len counts the control header too. Subtracting CMSG_LEN(0) leaves the
            // descriptor bytes: 32 bytes for eight descriptors, divided by 4, gives 8.
            for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); i++) packet.fds.push_back(fds[i]);
        }
        return packet;
    }

    // Sends one raw packet from b to a.
    void SendRaw(const Bytes& data, const std::vector<int>& fds = {}) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)] = {};
        iovec iov = {const_cast<uint8_t*>(data.data()), data.size()};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (!fds.empty()) {
            msg.msg_control = control;
            // The length must be set before CMSG_FIRSTHDR, which returns null when the control
            // buffer is too short for a header.
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        // The kernel passes duplicates, so the caller still owns the descriptors it gave. A failed
        // assertion here leaves this helper, not the calling test.
        ASSERT_EQ(sendmsg(b.GetDesc(), &msg, 0), ssize_t(data.size()));
    }

    // Builds a chunk from a 16-byte header, a descriptor block and the rest, which starts with the
    // more byte. The header has the magic at offset 0, the block length at 4 and zeros after that.
    // The declared length is separate from the block's real size so that a test can make the two
    // disagree.
    static Bytes Chunk(uint32_t magic, const Bytes& block, uint32_t declaredLength, const Bytes& rest) {
        Bytes out(16, 0);
        std::memcpy(out.data(), &magic, 4);
        std::memcpy(out.data() + 4, &declaredLength, 4);
        out.insert(out.end(), block.begin(), block.end());
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }

    IPC::Socket a, b;
};

// Copies the bytes instead of casting the pointer, so the position need not be aligned. The caller
// must make sure that four bytes are there.
uint32_t U32At(const Bytes& data, size_t pos) {
    uint32_t v;
    std::memcpy(&v, data.data() + pos, 4);
    return v;
}

// A pipe whose read end we hand to the code under test; Closed() tells whether every copy of
// that read end was closed.
struct PipeProbe {
    PipeProbe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~PipeProbe() {
        if (fds[0] != -1) close(fds[0]);
        close(fds[1]);
    }
    int ReadEnd() const { return fds[0]; }
    // Gives up the probe's own read end first, then writes a byte. The write fails with EPIPE once
    // no process holds a read end; a remaining copy makes it succeed and the answer false. Setting
    // the number to -1 keeps the destructor from closing it twice.
    bool Closed() {
        if (fds[0] != -1) close(fds[0]);
        fds[0] = -1;
        return write(fds[1], "x", 1) == -1 && errno == EPIPE;
    }
    int fds[2];
};

TEST_F(FramingTest, MessagesSplitIntoChunks) {
    PipeProbe probe;
    struct Case {
        const char* name;
        size_t payload;
        size_t descriptors;
        int descriptorTag;
        // (descriptor block length, descriptors, more byte, payload bytes) per chunk
        std::vector<std::tuple<uint32_t, size_t, uint8_t, size_t>> chunks;
    };
    // A chunk holds up to 4096 payload bytes and 8 descriptors. For nine descriptors the first
    // chunk takes eight and all 10 bytes, and the second carries just the ninth. Block lengths are
    // multiples of 16: eight plain entries of 5 bytes and an end marker make 41, which is padded
    // to 48.
    std::vector<Case> cases = {
        {"4096 bytes", 4096, 0, IPC::TAG_PLAIN, {{0, 0, 0, 4096}}},
        {"4097 bytes", 4097, 0, IPC::TAG_PLAIN, {{0, 0, 1, 4096}, {0, 0, 0, 1}}},
        {"9 descriptors, 10 bytes", 10, 9, IPC::TAG_PLAIN, {{48, 8, 1, 10}, {16, 1, 0, 0}}},
        {"one shared memory", 4, 1, IPC::TAG_SHARED_MEMORY, {{16, 1, 0, 4}}},
        {"two shared memory", 4, 2, IPC::TAG_SHARED_MEMORY, {{32, 2, 0, 4}}},
        {"one host file", 4, 1, IPC::TAG_HOST_FILE, {{16, 1, 0, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPC::Writer writer;
        writer.WriteRaw(std::string(c.payload, 'p').data(), c.payload);
        // One read end can stand for all the descriptors, since the kernel gives the receiver a
        // new number for each copy.
        for (size_t i = 0; i < c.descriptors; i++) writer.WriteFileDesc({probe.ReadEnd(), c.descriptorTag, 77});
        a.SendMsg(writer);
        for (const auto& [blockLength, fdCount, more, payload] : c.chunks) {
            Packet packet = RecvRaw();
            // The 16-byte header and the more byte are the least a chunk can have. Stopping here
            // keeps the reads below inside the packet.
            ASSERT_GE(packet.data.size(), 17u);
            EXPECT_EQ(U32At(packet.data, 0), IPC::CHUNK_MAGIC);
            EXPECT_EQ(U32At(packet.data, 4), blockLength);
            EXPECT_EQ(packet.fds.size(), fdCount);
            EXPECT_EQ(packet.data[16 + blockLength], more);
            // The payload is what remains after the header, the block and the more byte. The
            // second chunk of the 4097-byte message has 18 bytes, so 18 - 17 - 0 = 1.
            EXPECT_EQ(packet.data.size() - 17 - blockLength, payload);
            if (blockLength > 0) {
                EXPECT_EQ(packet.data[16], c.descriptorTag);
                if (c.descriptorTag == IPC::TAG_SHARED_MEMORY) {
                    // Offset 21 follows the 16-byte header, the tag byte and four flag bytes. It
                    // is the low byte of the size, written as 77 above.
                    EXPECT_EQ(packet.data[21], 77);
                }
            }
            for (int fd : packet.fds) close(fd);
        }
        EXPECT_TRUE(RecvRaw().data.empty()) << "no further chunk";
    }
}

TEST_F(FramingTest, WholeMessageRoundTripWithDescriptors) {
    PipeProbe probe;
    IPC::Writer writer;
    std::string text(10000, 'x');
    writer.Write(text);
    // The text and the ten descriptors both exceed one chunk, so both must be joined again in
    // order. The index is placed above bit 32 to show which tags carry 64 bits: i = 1 keeps
    // 8589934597, while i = 2 comes back as 5.
    for (int i = 0; i < 10; i++) writer.WriteFileDesc({probe.ReadEnd(), i % 2 ? IPC::TAG_SHARED_MEMORY : IPC::TAG_HOST_FILE, uint64_t(i) << 33 | 5});
    a.SendMsg(writer);
    IPC::Reader reader = b.RecvWholeMsg();
    EXPECT_EQ(reader.Read<std::string>(), text);
    for (int i = 0; i < 10; i++) {
        IPC::FileDesc desc = reader.Read<IPC::FileDesc>();
        EXPECT_EQ(desc.tag, i % 2 ? IPC::TAG_SHARED_MEMORY : IPC::TAG_HOST_FILE);
        // A host file carries a 32-bit mode only.
        EXPECT_EQ(desc.extra, i % 2 ? (uint64_t(i) << 33 | 5) : 5u);
        EXPECT_EQ(fcntl(desc.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "received descriptors are close-on-exec";
        close(desc.fd);
    }
    reader.CheckEndRead();
}

TEST_F(FramingTest, InvalidHandleIsRefusedBeforeSending) {
    IPC::Writer writer;
    writer.WriteU32(1);
    writer.WriteFileDesc({-1});
    EXPECT_IPC_FAILURE(a.SendMsg(writer), "IPC: Tried to send an invalid handle");
    // The integer was already in the message, so an empty socket shows that the handle check comes
    // before the first chunk goes out.
    EXPECT_TRUE(RecvRaw().data.empty());
}

TEST_F(FramingTest, MalformedChunksFailAndLeaveNoDescriptorOpen) {
    const Bytes end = {0xff};
    struct Case {
        const char* name;
        Bytes packet;
        const char* error;
    };
    // Most cases break one part of the chunk. A declared length of 64 exceeds the bytes present,
    // and a 16-byte block that ends the packet leaves no room for the more byte. The last case
    // lists two entries but carries one descriptor, so it fails after the first entry was matched.
    std::vector<Case> cases = {
        {"wrong magic", Chunk(0xd3c0de02, {}, 0, {0, 1, 2}), "IPC: Message with invalid header"},
        {"block longer than chunk", Chunk(IPC::CHUNK_MAGIC, {13, 0, 0, 0, 0, 0xff}, 64, {}), "IPC: Message with invalid header"},
        {"block without more byte", Chunk(IPC::CHUNK_MAGIC, {13, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16, {}),
         "IPC: Message with invalid header"},
        {"short header", Bytes{1, 0xc0, 0xd3}, "IPC: Message with invalid header"},
        {"unknown tag", Chunk(IPC::CHUNK_MAGIC, {5, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16, {0}),
         "IPC: Unrecognized descriptor tag in message: 05"},
        {"flags missing", Chunk(IPC::CHUNK_MAGIC, {13, 0, 0}, 3, {0}), "IPC: Descriptor flags missing from message"},
        {"size missing", Chunk(IPC::CHUNK_MAGIC, {7, 0, 0, 0, 0, 1, 2, 3}, 8, {0}), "IPC: Shared memory size missing from message"},
        {"mode missing", Chunk(IPC::CHUNK_MAGIC, {2, 0, 0, 0, 0, 1, 2}, 7, {0}), "IPC: Host file mode missing from message"},
        {"more entries than descriptors",
         Chunk(IPC::CHUNK_MAGIC, {13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0}, 16, {0}),
         "IPC: Descriptor block lists more descriptors than the message carries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipeProbe probe;
        SendRaw(c.packet, {probe.ReadEnd()});
        IPC::Reader reader;
        EXPECT_IPC_FAILURE(a.RecvMsg(reader), c.error);
        // The reader may already hold the descriptor when the failure comes. Replacing it releases
        // what it holds, so the probe then finds only copies that leaked.
        reader = IPC::Reader();
        EXPECT_TRUE(probe.Closed());
    }
}

TEST_F(FramingTest, BlockStartingWithEndMarkerYieldsNoDescriptor) {
    PipeProbe probe;
    SendRaw(Chunk(IPC::CHUNK_MAGIC, {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16, {0, 'h', 'i'}), {probe.ReadEnd()});
    IPC::Reader reader;
    // The more byte after the block is 0, so the receiver reports that no chunk follows. 'h' is
    // then the first payload byte.
    EXPECT_FALSE(a.RecvMsg(reader));
    EXPECT_EQ(reader.HandlesLeft(), 0u);
    EXPECT_EQ(reader.Read<uint8_t>(), 'h');
    // The reader is still alive here, so the descriptor cannot be waiting in it for its
    // destructor.
    EXPECT_TRUE(probe.Closed()) << "an unlisted descriptor is closed at once";
}

TEST_F(FramingTest, OversizeChunksAreTruncated) {
    {
        SCOPED_TRACE("nine descriptors");
        PipeProbe probe;
        // Apart from its nine descriptors the chunk is well formed. Copies that did arrive must be
        // closed even though the message fails.
        SendRaw(Chunk(IPC::CHUNK_MAGIC, {}, 0, {0}), std::vector<int>(9, probe.ReadEnd()));
        IPC::Reader reader;
        EXPECT_IPC_FAILURE(a.RecvMsg(reader), "IPC: Recieved truncated message");
        EXPECT_TRUE(probe.Closed());
    }
    {
        SCOPED_TRACE("too many bytes");
        int size = 1 << 20;
        // A packet has to fit the send buffer as a whole, so the buffer is raised before the large
        // one is sent.
        setsockopt(b.GetDesc(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        SendRaw(Chunk(IPC::CHUNK_MAGIC, {}, 0, Bytes(IPC::RECV_BUFFER_SIZE + 1, 0)));
        IPC::Reader reader;
        EXPECT_IPC_FAILURE(a.RecvMsg(reader), "IPC: Recieved truncated message");
    }
}

TEST_F(FramingTest, ClosedPeerAndTimeOut) {
    // A receive timeout of 1000 microseconds keeps the first check short. It has to run while b is
    // still open, because a closed peer gives the other error.
    timeval timeout = {0, 1000};
    setsockopt(a.GetDesc(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    IPC::Reader reader;
    EXPECT_IPC_FAILURE(a.RecvMsg(reader), "IPC: Timed out while waiting for VM message");
    b.Close();
    EXPECT_IPC_FAILURE(a.RecvMsg(reader), "IPC: Socket closed by remote end");
}

TEST(IovecTest, LengthMustFitIn32Bits) {
    // 0xFFFFFFFF is the largest length that fits, and one more byte makes 2^32. The null bases do
    // no harm because this test is about the lengths alone.
    iovec big[2] = {{nullptr, 0xFFFFFFFFu}, {nullptr, 1}};
    EXPECT_TRUE(IPC::CheckIovecLength(big, 0));
    EXPECT_TRUE(IPC::CheckIovecLength(big, 1));
    EXPECT_FALSE(IPC::CheckIovecLength(big, 2));
}

} // namespace
