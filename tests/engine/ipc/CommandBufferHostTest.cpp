/*
 * Drives a command buffer host through shared memory, with the fixture writing the ring as the
 * module would. The region starts with a header, reader offset at byte 0 and writer offset at byte
 * 64, followed by the ring. A record is a 4-byte length and a body, padded to a multiple of 4. An
 * empty ring has the writer 4 bytes ahead of the reader. GiveRegion has to succeed before Consume,
 * which makes the host hand the waiting records to RecordingHost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "ExpectDrop.h"
#include "common/CommandBufferLayout.h"
#include "common/CommonSyscalls.h"
#include "ipc/CommandBufferHost.h"

namespace {

struct Record {
    int major, minor, value;
    // Bytes left in the record after the int, which should equal the padding that was written.
    size_t extra;
    bool operator==(const Record&) const = default;
};

class RecordingHost : public IPC::CommandBufferHost {
public:
    RecordingHost() : IPC::CommandBufferHost("test") {}
    std::vector<Record> records;

protected:
    // Reads just the int and notes what remains. If that read drops, nothing is recorded.
    void HandleCommandBufferSyscall(int major, int minor, IPC::Reader& reader) override {
        int value = reader.Read<int>();
        records.push_back({major, minor, value, reader.BytesLeft()});
    }
};

// The module's side of the ring, written directly.
class CommandBufferHostTest : public ::testing::Test {
public:
    void SetUp() override {
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        module = std::move(pair.second);
    }

    // Creates and maps a region, marks it empty and passes it to the host as the module's locate
    // call would. When the host drops, the exception leaves before ringSize is updated.
    void GiveRegion(size_t size) {
        int fd = IPC::SharedMemory::Create(size);
        ASSERT_NE(fd, -1);
        // The original descriptor goes into the message, so the test's own mapping gets a
        // duplicate.
        region = IPC::SharedMemory::Map(dup(fd), size);
        // The region has to look empty before the host sees it: reader 0, writer 4.
        SetWriter(4);
        IPC::Reader call(IPC::BuildMessage<VM::CommandBufferLocateMsg>(IPC::FileDesc{}).GetData(),
                         {IPC::FileDesc{fd, IPC::TAG_SHARED_MEMORY, size}});
        // Syscall takes the minor number as an argument and expects the reader to stand past the
        // id.
        call.ReadU32();
        host.Syscall(0, std::move(call), channel);
        ExpectEmptyReply();
        ringSize = size - IPC::COMMAND_BUFFER_HEADER_SIZE;
    }

    void Consume() {
        IPC::Reader call(IPC::BuildMessage<VM::CommandBufferConsumeMsg>().GetData(), {});
        call.ReadU32();
        host.Syscall(1, std::move(call), channel);
        ExpectEmptyReply();
    }

    void ExpectEmptyReply() {
        IPC::Reader reply = module.RecvWholeMsg();
        EXPECT_EQ(reply.ReadU32(), IPC::ID_REPLY);
        reply.CheckEndRead();
    }

    uint8_t* Ring() { return static_cast<uint8_t*>(region.GetBase()) + IPC::COMMAND_BUFFER_HEADER_SIZE; }
    uint32_t ReaderOffset() { return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(region.GetBase())).load(); }
    void SetWriter(uint32_t offset) {
        writer = offset;
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(region.GetBase()) + 64)).store(offset);
    }
    // Wraps byte by byte, so callers may pass offsets beyond the ring's end and data that crosses
    // it.
    void RingWrite(size_t offset, const void* data, size_t length) {
        for (size_t i = 0; i < length; i++) Ring()[(offset + i) % ringSize] = static_cast<const uint8_t*>(data)[i];
    }
    // The first length word alone, with the writer offset set past it.
    void WriteLengthWord(uint32_t length, uint32_t writerOffset) {
        // Offset 4 is where the first record starts while the reader offset is 0.
        RingWrite(4, &length, 4);
        SetWriter(writerOffset);
    }
    // A record with id major.minor, an int and padding bytes of the given count.
    void WriteRecord(uint16_t minor, int value, size_t padding) {
        IPC::Writer message;
        message.WriteU32(IPC::Id(0, minor));
        message.Write(value);
        message.WriteRaw(std::string(padding, 'z').data(), padding);
        // The length counts id, int and padding, but not the length word itself: one padding byte
        // gives 4 + 4 + 1 = 9.
        uint32_t length = uint32_t(message.GetData().size());
        RingWrite(writer, &length, 4);
        RingWrite(writer + 4, message.GetData().data(), length);
        // The offset moves only after the body is in place, since it is what makes the record
        // visible. In a 60-byte ring, a writer at 52 with a length of 8 advances by 12 to 64,
        // which wraps to 4.
        SetWriter(uint32_t((writer + IPC::CommandBufferRecordSpace(length)) % ringSize));
    }

    RecordingHost host;
    IPC::Channel channel;
    IPC::Socket module;
    IPC::SharedMemory region;
    size_t ringSize = 0;
    uint32_t writer = 4;
};

TEST_F(CommandBufferHostTest, RecordSpaceIsRoundedUpToWords) {
    // The length word is included before rounding: 4 + 5 = 9 becomes 12, 4 + 8 is already 12, and
    // 4 + 9 = 13 becomes 16.
    EXPECT_EQ(IPC::CommandBufferRecordSpace(5), 12u);
    EXPECT_EQ(IPC::CommandBufferRecordSpace(8), 12u);
    EXPECT_EQ(IPC::CommandBufferRecordSpace(9), 16u);
}

TEST_F(CommandBufferHostTest, DrainsInOrderAcrossTheWrap) {
    // The ring is 60 bytes. A batch of two records takes at most 32, so it fits, and the 24
    // records total 364 bytes, enough to go round about six times.
    GiveRegion(128 + 60);
    Consume();
    EXPECT_TRUE(host.records.empty()) << "an empty ring consumes nothing";

    std::vector<Record> expected;
    int value = 0;
    // Varying lengths put length words and bodies across the ring's end in turn.
    for (int batch = 0; batch < 12; batch++) {
        for (int i = 0; i < 2; i++, value++) {
            WriteRecord(uint16_t(value), value * 3, size_t(value % 5));
            expected.push_back({0, value, value * 3, size_t(value % 5)});
        }
        Consume();
        // The sum needs no modulo because no batch ends with the writer at 0. The first one, for
        // example, takes 12 + 16 bytes and moves it from 4 to 32.
        EXPECT_EQ(ReaderOffset() + 4, writer) << "everything read is published";
    }
    EXPECT_EQ(host.records, expected);
}

// Records are read out of one copied block: each ends at its own length, not at the next record.
TEST_F(CommandBufferHostTest, ARecordEndsAtItsLength) {
    GiveRegion(128 + 256);
    // This body is 4 bytes long, so the handler's read of an int finds nothing, although the next
    // record's bytes follow directly.
    IPC::Writer idOnly;
    idOnly.WriteU32(IPC::Id(0, 7));
    uint32_t length = uint32_t(idOnly.GetData().size());
    RingWrite(writer, &length, 4);
    RingWrite(writer + 4, idOnly.GetData().data(), length);
    SetWriter(uint32_t(writer + IPC::CommandBufferRecordSpace(length)));
    WriteRecord(8, 42, 0);
    EXPECT_DROP(Consume(), "IPC: Unexpected end of message");
    EXPECT_TRUE(host.records.empty());
}

TEST_F(CommandBufferHostTest, BrokenRingsDrop) {
    struct Case {
        const char* name;
        size_t regionSize;
        std::function<void(CommandBufferHostTest&)> breakRing;
        const char* error;
    };
    // The 256-byte regions hold 128-byte rings, so 128 is the first invalid offset. With the
    // writer at 16, 8 body bytes are present and a length of 9 asks for one too many. The length
    // 0xFFFFFFFC plus its 4-byte word is 0 in 32 bits, so a check on that sum would let it
    // through.
    std::vector<Case> cases = {
        {"partial length word", 256, [](CommandBufferHostTest& t) { t.SetWriter(6); },
         "Command buffer for test had an incomplete length write"},
        {"length beyond the data", 256, [](CommandBufferHostTest& t) { t.WriteLengthWord(9, 16); },
         "Command buffer for test had an incomplete message write"},
        {"length near 2^32", 256, [](CommandBufferHostTest& t) { t.WriteLengthWord(0xFFFFFFFC, 16); },
         "Command buffer for test had an incomplete message write"},
        {"writer at the ring size", 256, [](CommandBufferHostTest& t) { t.SetWriter(128); }, "Invalid writerOffset 128 for size 128"},
        {"writer behind reader", 256, [](CommandBufferHostTest& t) { t.SetWriter(2); },
         "Command buffer for test had a writer offset behind its reader offset"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new region for each case keeps one broken offset from affecting the next.
        GiveRegion(c.regionSize);
        c.breakRing(*this);
        EXPECT_DROP(Consume(), c.error);
        EXPECT_EQ(ReaderOffset(), 0u) << "nothing published";
    }
}

TEST_F(CommandBufferHostTest, RegionAndRequestErrors) {
    // This has to come first, while the host has no region.
    EXPECT_DROP(Consume(), "Command buffer for test consumed before any buffer was given");
    EXPECT_DROP(GiveRegion(127), "Buffer is too small, size is 127");
    // Rings without room for a length word, or whose offsets could not stay multiples of 4.
    EXPECT_DROP(GiveRegion(128), "Buffer is too small, size is 128");
    EXPECT_DROP(GiveRegion(132), "Buffer is too small, size is 132");
    EXPECT_DROP(GiveRegion(138), "Buffer is too small, size is 138");
    // This leaves an 8-byte ring, which is accepted, so the next drop comes from the unknown minor
    // number.
    GiveRegion(136);
    EXPECT_DROP(host.Syscall(2, IPC::Reader(), channel), "Bad command buffer syscall minor number: 2");
}

} // namespace
