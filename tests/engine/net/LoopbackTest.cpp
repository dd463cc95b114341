/*
 * Sends datagrams from one side over the loopback address and takes them out on the other with
 * NET_GetLoopPacket. The queues are not held by any test object, so each test first drains the
 * side it will read.
 */
#include <string>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "net/Network.h"

namespace {

using NetTest::Buffer;

netAddress_t Loopback() {
    netAddress_t a{};
    a.type = NA_LOOPBACK;
    return a;
}

void Drain(netSource_t side) {
    Buffer buffer;
    netAddress_t from;
    while (NET_GetLoopPacket(side, &from, &buffer.msg)) {
    }
}

TEST(LoopbackTest, KeepsOnlyTheSixteenNewest) {
    Drain(NS_CLIENT);
    // Twenty datagrams meet sixteen slots, so 1 to 4 are lost and 5 is the oldest one still there,
    // with the order kept.
    for (int i = 1; i <= 20; i++) {
        std::string text = std::to_string(i);
        NET_SendPacket(NS_SERVER, static_cast<int>(text.size()), text.data(), Loopback());
    }
    Buffer buffer;
    netAddress_t from;
    for (int i = 5; i <= 20; i++) {
        ASSERT_TRUE(NET_GetLoopPacket(NS_CLIENT, &from, &buffer.msg));
        EXPECT_EQ(buffer.Text(), std::to_string(i));
        EXPECT_EQ(from.type, NA_LOOPBACK);
    }
    EXPECT_FALSE(NET_GetLoopPacket(NS_CLIENT, &from, &buffer.msg));
    // The server side's own queue was never written.
    EXPECT_FALSE(NET_GetLoopPacket(NS_SERVER, &from, &buffer.msg));
}

// Out-of-band replies (a full server's status, long rcon output) are longer than a channel datagram.
TEST(LoopbackTest, RefusesDatagramsLongerThanAMessage) {
    Drain(NS_SERVER);
    TestSupport::CapturedLog log;
    // The out-of-band marker takes 4 bytes, so MAX_MSGLEN - 4 characters fill a slot exactly at
    // 32768, and one more makes 32769, which is logged and not queued.
    NET_OutOfBandPrint(NS_CLIENT, Loopback(), std::string(MAX_MSGLEN - 4, 'x').c_str());
    NET_OutOfBandPrint(NS_CLIENT, Loopback(), std::string(MAX_MSGLEN - 3, 'y').c_str());
    EXPECT_TRUE(log.Contains("NET_SendLoopPacket: 32769 byte datagram does not fit a 32768 byte loopback slot"));

    Buffer buffer;
    netAddress_t from;
    ASSERT_TRUE(NET_GetLoopPacket(NS_SERVER, &from, &buffer.msg));
    EXPECT_EQ(buffer.msg.cursize, MAX_MSGLEN);
    EXPECT_EQ(buffer.Text().substr(4), std::string(MAX_MSGLEN - 4, 'x'));
    EXPECT_FALSE(NET_GetLoopPacket(NS_SERVER, &from, &buffer.msg));
}

} // namespace
