/*
 * Drives the message channel and checks the datagrams it sends, the ones it accepts and the
 * messages it puts back together. Outgoing data is caught by a raw UDP socket, compared byte by
 * byte with the expected header fields, and sent back through the engine's socket into a second
 * channel. Other tests skip the wire and feed handmade datagrams straight to a channel with a
 * loopback peer. Sequence numbers carry over from one message to the next within a channel, so the
 * order of the cases and steps matters.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "framework/Errors.h"
#include "net/Network.h"

namespace {

using NetTest::Buffer;
using NetTest::CvarInt;
using NetTest::RawSocket;

// The two bytes differ, so a swapped byte order would show: on the wire the value is 34 12.
constexpr int QPORT = 0x1234;

// Reads four bytes, lowest first. The cast through uint8_t keeps a char above 0x7f from being
// sign-extended into the higher bytes; 01 00 00 80 gives 0x80000001, sequence 1 with the fragment
// bit.
uint32_t Long(const std::string& d, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

int Short(const std::string& d, size_t at) {
    return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8;
}

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0 but byte
// 256 is 1. Fragments also begin differently, with 0 at offset 0 and 145 at offset 1300, so a
// misplaced one changes the text.
std::string Message(int length) {
    std::string m(length, '\0');
    for (int i = 0; i < length; i++) m[i] = static_cast<char>(i * 7 + i / 251);
    return m;
}

// A channel datagram built by hand: sequence (with fragment bit), qport, fragment fields, payload.
std::string Datagram(uint32_t sequence, bool withQport, int start = -1, int length = -1, std::string payload = "") {
    std::string d;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) d.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // A start of 0 or more makes the datagram a fragment, marked by the top bit of the sequence. A
    // length of -1 together with such a start goes out as ff ff, which claims 65535 bytes.
    put(start >= 0 ? sequence | 0x80000000u : sequence, 4);
    if (withQport) put(QPORT, 2);
    if (start >= 0) {
        put(start, 2);
        put(length, 2);
    }
    return d + payload;
}

// Only the data and cursize are replaced. The read position of the previous datagram stays in the
// buffer, so Netchan_Process has to start reading from the beginning by itself.
bool Feed(netChannel_t* chan, const std::string& datagram, Buffer* buffer) {
    std::memcpy(buffer->data, datagram.data(), datagram.size());
    buffer->msg.cursize = static_cast<int>(datagram.size());
    return Netchan_Process(chan, &buffer->msg);
}

class NetChanTest : public NetTest::SocketFixture {
protected:
    void SetUp() override {
        SocketFixture::SetUp();
        Cvar_Set("net_qport", std::to_string(QPORT).c_str());
    }
};

TEST_F(NetChanTest, MessagesCrossTheWireInTheRightDatagrams) {
    struct Fragment {
        int start, length;
    };
    struct Case {
        int length;
        std::vector<Fragment> fragments;  // empty: one unfragmented datagram
    };
    std::vector<Fragment> big;
    // 23 full fragments cover 23 * 1300 = 29900 bytes, and the last 100 bytes make the 24th.
    for (int start = 0; start < 29900; start += 1300) big.push_back({start, 1300});
    big.push_back({29900, 100});
    // A fragment shorter than 1300 bytes ends a message. That is why 1300 bytes, the smallest
    // length that is split, need a second, empty fragment: without it the receiver would go on
    // waiting.
    const Case cases[] = {
        {1299, {}},
        {1300, {{0, 1300}, {1300, 0}}},
        {2601, {{0, 1300}, {1300, 1300}, {2600, 1}}},
        {30000, big},
    };

    for (netSource_t side : {NS_SERVER, NS_CLIENT}) {
        RawSocket wire;
        auto sender = std::make_unique<netChannel_t>();
        auto receiver = std::make_unique<netChannel_t>();
        Netchan_Setup(side, sender.get(), wire.Address(), QPORT);
        netAddress_t engine;
        NET_StringToAdr(("127.0.0.1:" + std::to_string(CvarInt("net_currentPort"))).c_str(), &engine, 0);
        Netchan_Setup(side == NS_SERVER ? NS_CLIENT : NS_SERVER, receiver.get(), engine, QPORT);
        // A client puts the two qport bytes after the four sequence bytes; a server sends the
        // sequence alone.
        int header = side == NS_CLIENT ? 6 : 4;

        int sequence = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "side " << side << " length " << c.length);
            std::string message = Message(c.length);
            Netchan_Transmit(sender.get(), c.length, reinterpret_cast<const uint8_t*>(message.data()));
            while (sender->unsentFragments) {
                // All fragments of a message share one sequence number, which moves on only after
                // the last has been sent.
                EXPECT_EQ(sender->outgoingSequence, sequence);
                Netchan_TransmitNextFragment(sender.get());
            }
            EXPECT_EQ(sender->outgoingSequence, sequence + 1);

            size_t expected = c.fragments.empty() ? 1 : c.fragments.size();
            for (size_t i = 0; i < expected; i++) {
                std::string d;
                ASSERT_TRUE(wire.Receive(&d));
                if (c.fragments.empty()) {
                    ASSERT_EQ(d.size(), static_cast<size_t>(header + c.length));
                    EXPECT_EQ(Long(d, 0), static_cast<uint32_t>(sequence));
                } else {
                    const Fragment& f = c.fragments[i];
                    // The extra 4 bytes are the fragment's start and length, two each. A full
                    // fragment from a client is 6 + 4 + 1300 = 1310 bytes.
                    ASSERT_EQ(d.size(), static_cast<size_t>(header + 4 + f.length));
                    EXPECT_LE(d.size(), static_cast<size_t>(MAX_PACKETLEN));
                    EXPECT_EQ(Long(d, 0), static_cast<uint32_t>(sequence) | 0x80000000u);
                    EXPECT_EQ(Short(d, header), f.start);
                    EXPECT_EQ(Short(d, header + 2), f.length);
                }
                if (side == NS_CLIENT) {
                    EXPECT_EQ(Short(d, 4), QPORT);
                }

                // Back through the engine's own socket to the other endpoint.
                wire.SendTo(CvarInt("net_currentPort"), d);
                Buffer buffer;
                netAddress_t from;
                ASSERT_TRUE(NetTest::WaitPacket(&from, &buffer));
                bool last = i + 1 == expected;
                // Every fragment but the last is taken in yet reported as false, since there is no
                // complete message to read.
                ASSERT_EQ(Netchan_Process(receiver.get(), &buffer.msg), last);
                if (!last) continue;
                // The payload starts where the channel left the read position.
                EXPECT_TRUE(buffer.msg.oob);
                EXPECT_EQ(buffer.msg.bit, buffer.msg.readcount * 8);
                EXPECT_EQ(buffer.Text().substr(buffer.msg.readcount), message);
                EXPECT_EQ(receiver->incomingSequence, sequence);
            }
            sequence++;
        }
    }
}

TEST_F(NetChanTest, RefusesLateDuplicateAndBrokenDatagrams) {
    // Plain new does not zero members that lack an initializer, as make_unique would, so the steps
    // also rely on Netchan_Setup to reset the channel.
    netChannel_t* chan = new netChannel_t;
    netAddress_t peer{};
    peer.type = NA_LOOPBACK;
    Netchan_Setup(NS_CLIENT, chan, peer, 0);
    Buffer buffer;

    struct Step {
        std::string datagram;
        bool accepted;
        // The channel's count after the step: sequence minus the last accepted one minus 1.
        // Sequence 4 after 1 gives 2. Sequence 10 never completes, so 11 is still counted from 4
        // and gives 6. Datagrams refused as late, duplicate or too short leave the count as it
        // was.
        int dropped;
    };
    const std::string piece(1300, 'p');
    const Step steps[] = {
        {Datagram(1, false, -1, -1, "a"), true, 0},
        {Datagram(1, false, -1, -1, "a"), false, 0},   // duplicate
        {Datagram(4, false, -1, -1, "b"), true, 2},    // two went missing
        {Datagram(3, false, -1, -1, "c"), false, 2},   // late
        {"\x05\x00", false, 2},                        // shorter than a header
        // Sequence 10: the fragment at 1300 never comes, the one at 2600 cannot repair it.
        {Datagram(10, false, 0, 1300, piece), false, 5},
        {Datagram(10, false, 2600, 5, "zzzzz"), false, 5},
        {Datagram(11, false, -1, -1, "d"), true, 6},
        // Claims more bytes than the datagram holds.
        {Datagram(12, false, 0, 900, "short"), false, 0},
        {Datagram(13, false, 0, -1, ""), false, 1},
        // An empty first fragment is a whole, empty message.
        {Datagram(14, false, 0, 0, ""), true, 2},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Feed(chan, steps[i].datagram, &buffer), steps[i].accepted);
        EXPECT_EQ(chan->dropped, steps[i].dropped);
    }
    delete chan;
}

TEST_F(NetChanTest, ReassemblyStopsAtMessageLimit) {
    auto chan = std::make_unique<netChannel_t>();
    netAddress_t peer{};
    peer.type = NA_LOOPBACK;
    Netchan_Setup(NS_CLIENT, chan.get(), peer, 0);
    Buffer buffer;
    TestSupport::CapturedLog log;
    NetTest::SetCvar("showdrop", "1");
    const std::string piece(1300, 'p');
    int start = 0;
    // MAX_MSGLEN is 32768, so 25 fragments fit and end at 32500. The 26th would reach 33800 and
    // must be refused.
    for (; start + 1300 <= MAX_MSGLEN; start += 1300) {
        ASSERT_FALSE(Feed(chan.get(), Datagram(20, false, start, 1300, piece), &buffer));
    }
    EXPECT_FALSE(log.Contains("illegal fragment length"));
    EXPECT_FALSE(Feed(chan.get(), Datagram(20, false, start, 1300, piece), &buffer));
    EXPECT_TRUE(log.Contains("loopback: illegal fragment length"));
    NetTest::SetCvar("showdrop", "0");
}

TEST_F(NetChanTest, ServerSideSkipsQportOfUnfragmentedDatagrams) {
    auto chan = std::make_unique<netChannel_t>();
    netAddress_t peer{};
    peer.type = NA_LOOPBACK;
    Netchan_Setup(NS_SERVER, chan.get(), peer, QPORT);
    Buffer buffer;
    ASSERT_TRUE(Feed(chan.get(), Datagram(1, true, -1, -1, "payload"), &buffer));
    // Four sequence bytes and two qport bytes are skipped.
    EXPECT_EQ(buffer.msg.readcount, 6);
    EXPECT_EQ(buffer.Text().substr(6), "payload");
    // A reassembled message carries no qport: the payload follows the sequence.
    ASSERT_TRUE(Feed(chan.get(), Datagram(2, true, 0, 3, "xyz"), &buffer));
    EXPECT_EQ(buffer.msg.readcount, 4);
    // The length is given because the text contains zero bytes. The sequence is stored without its
    // fragment bit, 02 00 00 00 rather than 02 00 00 80.
    EXPECT_EQ(buffer.Text(), std::string("\x02\x00\x00\x00xyz", 7));
}

TEST_F(NetChanTest, OverlongMessageIsADrop) {
    auto chan = std::make_unique<netChannel_t>();
    netAddress_t peer{};
    peer.type = NA_LOOPBACK;
    Netchan_Setup(NS_SERVER, chan.get(), peer, 0);
    // Sized to the full length passed on, so the pointer is valid for every byte the call is told
    // about.
    std::vector<uint8_t> data(MAX_MSGLEN + 1);
    try {
        Netchan_Transmit(chan.get(), MAX_MSGLEN + 1, data.data());
        FAIL() << "no drop";
    } catch (const Sys::DropErr& err) {
        EXPECT_EQ(err.message, "Netchan_Transmit: length = 32769");
    }
}

TEST_F(NetChanTest, InitGivesQportARandomValueAndFreezesIt) {
    // Closes the fixture's sockets first, so the port checked at the end belongs to the ones
    // NET_Init opens.
    NET_ConfigureSockets(false);
    Cvar_Set("net_qport", "-1");
    NET_Init();
    int qport = CvarInt("net_qport");
    EXPECT_GE(qport, 0);
    EXPECT_LE(qport, 65535);
    Cvar::SetValue("net_qport", "77");
    EXPECT_EQ(CvarInt("net_qport"), qport);
    EXPECT_GT(CvarInt("net_currentPort"), 0);
}

TEST_F(NetChanTest, ChannelRunsOverLoopback) {
    auto client = std::make_unique<netChannel_t>();
    auto server = std::make_unique<netChannel_t>();
    netAddress_t loopback{};
    loopback.type = NA_LOOPBACK;
    Netchan_Setup(NS_CLIENT, client.get(), loopback, QPORT);
    Netchan_Setup(NS_SERVER, server.get(), loopback, QPORT);

    std::string message = Message(2601);
    Netchan_Transmit(client.get(), 2601, reinterpret_cast<const uint8_t*>(message.data()));
    while (client->unsentFragments) Netchan_TransmitNextFragment(client.get());

    Buffer buffer;
    netAddress_t from;
    int accepted = 0;
    // The three datagrams of the message, 1300, 1300 and 1 bytes, are all queued before the first
    // is read. Just the third completes it, hence one accepted packet.
    while (NET_GetLoopPacket(NS_SERVER, &from, &buffer.msg)) {
        EXPECT_EQ(from.type, NA_LOOPBACK);
        if (Netchan_Process(server.get(), &buffer.msg)) {
            accepted++;
            EXPECT_EQ(buffer.Text().substr(buffer.msg.readcount), message);
        }
    }
    EXPECT_EQ(accepted, 1);
}

} // namespace
