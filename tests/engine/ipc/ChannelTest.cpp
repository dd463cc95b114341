/*
 * Exercises synchronous IPC calls with both ends of a socket pair on one thread. A test queues the
 * module's packets, then sends a sync message from the engine's end; while waiting for the reply,
 * the channel passes nested calls to the fixture's handler. Whatever the engine sent is afterwards
 * read back from the module's socket. Failures surface as drops with an exact text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpectDrop.h"
#include "ipc/IPC.h"

namespace {

using CallMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 1), int>, std::string>;
using NestedMsg = IPC::SyncMessage<IPC::Message<IPC::Id(1, 7), std::string>, int>;
using PlainMsg = IPC::Message<IPC::Id(3, 2), std::string>;
using CvarMsg = IPC::SyncMessage<IPC::Message<IPC::Id(4, 0), std::string, std::string>, bool, std::string>;

// The module's side is played by queueing its packets before the engine waits: a sequenced
// socket keeps them in order, so everything runs on the test's thread.
class ChannelTest : public ::testing::Test, public IPC::NestedCallHandler {
protected:
    void SetUp() override {
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        module = std::move(pair.second);
    }

    // NestedMsg is answered with the length of its text, which is also noted in served. PlainMsg
    // has no reply, and its handler deliberately makes a sync call from within. Other ids are
    // ignored.
    void HandleNestedSyscall(uint32_t id, IPC::Reader reader) override {
        if (id == NestedMsg::id) {
            IPC::HandleMsg<NestedMsg>(channel, std::move(reader), [this](const std::string& text, int& length) {
                served.push_back(text);
                length = int(text.size());
            });
        } else if (id == PlainMsg::id) {
            IPC::HandleMsg<PlainMsg>(channel, std::move(reader), [this](const std::string&) {
                // The call below is expected to drop, so neither result is read.
                bool accepted;
                std::string description;
                IPC::SendMsg<CvarMsg>(channel, *this, std::string("a"), std::string("b"), accepted, description);
            });
        }
    }

    template <typename Msg, typename... Args> void QueueFromModule(const Args&... args) {
        module.SendMsg(IPC::BuildMessage<Msg>(args...));
    }
    // Writes a reply by hand, the reply id and then the result, so that a surplus byte can be
    // appended.
    void QueueReply(const std::string& result, bool extraByte = false) {
        IPC::Writer reply;
        reply.WriteU32(IPC::ID_REPLY);
        reply.Write(result);
        if (extraByte) reply.WriteBool(true);
        module.SendMsg(reply);
    }

    IPC::Channel channel;
    IPC::Socket module;
    std::vector<std::string> served;
};

TEST_F(ChannelTest, NestedCallsAreServedInOrderUntilTheReply) {
    QueueFromModule<NestedMsg>(std::string("first"));
    QueueFromModule<NestedMsg>(std::string("second!"));
    // Replies get no end check: the extra byte is accepted.
    QueueReply("done", true);

    std::string result;
    IPC::SendMsg<CallMsg>(channel, *this, 42, result);
    EXPECT_EQ(result, "done");
    EXPECT_EQ(served, (std::vector<std::string>{"first", "second!"}));

    // The module's socket now holds the engine's packets in sending order: the call itself, then
    // one reply for each nested call.
    IPC::Reader call = module.RecvWholeMsg();
    EXPECT_EQ(call.ReadU32(), CallMsg::id);
    EXPECT_EQ(call.Read<int>(), 42);
    // These are the lengths of "first" and "second!".
    for (int expected : {5, 7}) {
        IPC::Reader reply = module.RecvWholeMsg();
        EXPECT_EQ(reply.ReadU32(), IPC::ID_REPLY);
        EXPECT_EQ(reply.Read<int>(), expected);
    }
    EXPECT_TRUE(channel.canSendSyncMsg);
}

TEST_F(ChannelTest, SyncMessageWhileServingAPlainMessageDrops) {
    QueueFromModule<PlainMsg>(std::string("print"));
    std::string result;
    // The id in the text is that of CvarMsg, major 4 in the upper 16 bits and minor 0 below. It
    // shows that the send inside the handler dropped and not the outer CallMsg.
    EXPECT_DROP(IPC::SendMsg<CallMsg>(channel, *this, 1, result),
                "Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x40000");
    EXPECT_TRUE(channel.canSendSyncMsg) << "the flag is restored while unwinding";
}

TEST_F(ChannelTest, CallWithAnExtraByteDropsBeforeAnyWork) {
    IPC::Writer call = IPC::BuildMessage<NestedMsg>(std::string("x"));
    // The string argument still reads correctly; the surplus byte fails the end check before the
    // handler runs, so served stays empty.
    call.WriteBool(false);
    module.SendMsg(call);
    std::string result;
    EXPECT_DROP(IPC::SendMsg<CallMsg>(channel, *this, 1, result), "Reader: Unread bytes at end of message");
    EXPECT_TRUE(served.empty());
}

TEST_F(ChannelTest, MessageShorterThanItsIdDrops) {
    IPC::Writer stub;
    // Two bytes cannot hold the 32-bit id that starts a message.
    stub.WriteRaw("ab", 2);
    module.SendMsg(stub);
    EXPECT_DROP(channel.RecvMsg(), "IPC: Unexpected end of message");
}

} // namespace
