/*
 * Sends out-of-band messages through the engine and compares what a raw socket receives with the
 * expected bytes: four 0xff bytes, then the text or data.
 */
#include <string>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "net/Network.h"

namespace {

using NetTest::RawSocket;

using OutOfBandTest = NetTest::SocketFixture;

TEST_F(OutOfBandTest, PutsHeaderAndTextOnTheWire) {
    RawSocket peer;
    std::string d;

    NET_OutOfBandPrint(NS_SERVER, peer.Address(), "ack\n");
    ASSERT_TRUE(peer.Receive(&d));
    EXPECT_EQ(d, std::string("\xff\xff\xff\xff" "ack\n"));

    // Formatting, and a text far longer than one format buffer.
    std::string longText(5000, 'q');
    NET_OutOfBandPrint(NS_CLIENT, peer.Address(), "print\n%s %d", longText, 7);
    ASSERT_TRUE(peer.Receive(&d));
    EXPECT_EQ(d, "\xff\xff\xff\xffprint\n" + longText + " 7");

    // A text with a percent sign is sent as it is.
    NET_OutOfBandPrint(NS_CLIENT, peer.Address(), "100%s");
    ASSERT_TRUE(peer.Receive(&d));
    EXPECT_EQ(d, "\xff\xff\xff\xff" "100%s");

    // The zero bytes must arrive too, so the length has to come from the size argument and not
    // from a terminator. The expected string is built with explicit lengths for the same reason.
    const char raw[] = {'c', 'o', 0, 'n', 0};
    NET_OutOfBandData(NS_CLIENT, peer.Address(), raw, sizeof(raw));
    ASSERT_TRUE(peer.Receive(&d));
    EXPECT_EQ(d, std::string("\xff\xff\xff\xff", 4) + std::string(raw, sizeof(raw)));
}

TEST_F(OutOfBandTest, ShowPacketsTracesOutOfBandSends) {
    RawSocket peer;
    TestSupport::CapturedLog log;
    NetTest::SetCvar("showpackets", "1");
    NET_OutOfBandPrint(NS_SERVER, peer.Address(), "ping");
    NetTest::SetCvar("showpackets", "0");
    // 8 is the four 0xff bytes plus the four letters of ping.
    EXPECT_TRUE(log.Contains("send packet    8"));
}

} // namespace
