/*
 * Opens the engine's UDP sockets on the local machine and watches from outside, through raw
 * sockets or a Python peer, which ports are bound and which datagrams pass. Most tests set net
 * cvars and then call Reconfigure, because a new value takes effect only when the sockets are
 * configured again. The outcome is read from net_currentPort and net_currentPort6, from received
 * packets and from the captured log. Cvars are shared by the whole program, so values set here
 * last until something resets them.
 */
#include <string>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "framework/CommandSystem.h"
#include "net/Network.h"

namespace {

using NetTest::Buffer;
using NetTest::CvarInt;
using LogCapture = TestSupport::CapturedLog;
using NetTest::PythonPeer;
using NetTest::RawSocket;

class SocketTest : public NetTest::SocketFixture {
protected:
    // Server mode stays as set until the test's end.
    void Reconfigure() { NET_ConfigureSockets(true, server); }
    // True when a datagram sent from outside reaches the engine's IPv4 socket now.
    static bool ReceivesOnIPv4() {
        // The first packet to arrive is compared with the probe, so nothing else may be waiting on
        // the engine's sockets when this is called.
        RawSocket raw;
        raw.SendTo(CvarInt("net_currentPort"), "probe");
        Buffer buffer;
        netAddress_t from;
        return NetTest::WaitPacket(&from, &buffer) && buffer.Text() == "probe";
    }

    // Read by Reconfigure, so a test that wants the configured ports sets it to true before that
    // call.
    bool server = false;
};

TEST_F(SocketTest, ClientModeBindsSystemPorts) {
    // The system picks the ports in client mode, so the test can only expect that they are not 0.
    EXPECT_GT(CvarInt("net_currentPort"), 0);
    EXPECT_GT(CvarInt("net_currentPort6"), 0);
    EXPECT_TRUE(ReceivesOnIPv4());

    RawSocket raw6(AF_INET6);
    raw6.SendTo(CvarInt("net_currentPort6"), "six");
    Buffer buffer;
    netAddress_t from;
    ASSERT_TRUE(NetTest::WaitPacket(&from, &buffer));
    EXPECT_EQ(buffer.Text(), "six");
    EXPECT_TRUE(NET_CompareAdr(from, raw6.Address()));
}

TEST_F(SocketTest, ServerModeBindsNetPortAndMovesOnWhenTaken) {
    // These sockets occupy the very ports that are configured next, which forces the engine one
    // port further. The ports after them must be free for the exact comparison to hold.
    RawSocket taken4;
    RawSocket taken6(AF_INET6);
    server = true;
    Cvar_Set("net_port", std::to_string(taken4.port).c_str());
    Cvar_Set("net_port6", std::to_string(taken6.port).c_str());
    Reconfigure();
    EXPECT_EQ(CvarInt("net_currentPort"), taken4.port + 1);
    EXPECT_EQ(CvarInt("net_currentPort6"), taken6.port + 1);

    // A free port is bound as given.
    int free4 = CvarInt("net_currentPort");
    // Closing first releases the port, so the same number can be requested again and must come out
    // unshifted.
    NET_ConfigureSockets(false, server);
    Cvar_Set("net_port", std::to_string(free4).c_str());
    Reconfigure();
    EXPECT_EQ(CvarInt("net_currentPort"), free4);
}

TEST_F(SocketTest, LowPortsAreRaisedTo1024) {
    server = true;
    Cvar_Set("net_port", "80");
    // 1 opens IPv4 alone, which keeps the IPv6 port search out of this test.
    Cvar_Set("net_enabled", "1");
    // Hold 1024 ourselves when nobody else does, so the move to the next port shows.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1024);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    Reconfigure();
    // 80 becomes 1024, which is occupied, so 1025 is the first port possible. Ten tries starting
    // at 1024 end at 1033.
    EXPECT_GE(CvarInt("net_currentPort"), 1025);
    EXPECT_LE(CvarInt("net_currentPort"), 1033);
    close(fd);
}

TEST_F(SocketTest, GivesUpAfterTenTakenPorts) {
    RawSocket first;
    std::vector<int> held;
    // Together with the port of first this makes ten in a row: if first has 40000, the loop takes
    // 40001 to 40009.
    for (int port = first.port + 1; port < first.port + 10; port++) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            break;
        }
        held.push_back(fd);
    }
    // One gap would give the engine a port to bind, so the test is skipped when the run is
    // incomplete. The sockets already held must be closed on this path as well.
    if (held.size() != 9) {
        for (int fd : held) close(fd);
        GTEST_SKIP() << "no run of ten free ports";
    }
    LogCapture log;
    server = true;
    Cvar_Set("net_port", std::to_string(first.port).c_str());
    Cvar_Set("net_enabled", "1");
    Reconfigure();
    // The configured port and the nine after it are each tried once; after that the port is
    // reported as 0.
    EXPECT_EQ(log.Count("Opening IP socket: 127.0.0.1:"), 10);
    EXPECT_TRUE(log.Contains("Couldn't bind to an IPv4 address."));
    EXPECT_EQ(CvarInt("net_currentPort"), 0);
    for (int fd : held) close(fd);
}

TEST_F(SocketTest, PythonPeerExchangesDatagramsBothWays) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        PythonPeer peer({"udp_peer.py", host, "1"});
        ASSERT_FALSE(peer.firstLine.empty());
        netAddress_t to;
        // The peer prints its port as its first line. An IPv6 host needs brackets, or its own
        // colons could not be told from the one before the port.
        std::string text = std::string(host).find(':') != std::string::npos ? "[::1]:" + peer.firstLine
                                                                             : "127.0.0.1:" + peer.firstLine;
        ASSERT_EQ(NET_StringToAdr(text.c_str(), &to, 0), 1);

        NET_OutOfBandPrint(NS_CLIENT, to, "hello");
        Buffer buffer;
        netAddress_t from;
        ASSERT_TRUE(NetTest::WaitPacket(&from, &buffer));
        // The peer puts echo in front of what it got, so this also shows that the four 0xff bytes
        // reached it. The reply does not start with them and arrives as an ordinary packet.
        EXPECT_EQ(buffer.Text(), "echo \xff\xff\xff\xffhello");
        EXPECT_TRUE(NET_CompareAdr(from, to));
    }
}

TEST_F(SocketTest, NetEnabledSelectsFamilies) {
    struct Case {
        const char* enabled;
        bool v4, v6;
    };
    // 0 turns networking off: the sockets close and the port reports stay as they were.
    for (const Case& c : {Case{"1", true, false}, Case{"2", false, true}, Case{"3", true, true}, Case{"0", false, false}}) {
        SCOPED_TRACE(c.enabled);
        Cvar_Set("net_enabled", c.enabled);
        Reconfigure();
        if (c.v4 || c.v6) {
            // A family that is not selected reports port 0: 1 gives IPv4 alone, 2 IPv6 alone and 3
            // both.
            EXPECT_EQ(CvarInt("net_currentPort") != 0, c.v4);
            EXPECT_EQ(CvarInt("net_currentPort6") != 0, c.v6);
        }

        // Datagrams to a disabled family are silently not sent.
        RawSocket raw4;
        RawSocket raw6(AF_INET6);
        NET_OutOfBandPrint(NS_CLIENT, raw4.Address(), "four");
        NET_OutOfBandPrint(NS_CLIENT, raw6.Address(), "six");
        // Loopback delivers at once; a short wait is enough to see that nothing came.
        std::string data;
        // An expected datagram gets the longer limit, so that a slow machine does not fail the
        // test.
        EXPECT_EQ(raw4.Receive(&data, nullptr, c.v4 ? 2000 : 200), c.v4);
        EXPECT_EQ(raw6.Receive(&data, nullptr, c.v6 ? 2000 : 200), c.v6);
    }
}

TEST_F(SocketTest, UnchangedConfigurationLeavesSocketsOpen) {
    int port = CvarInt("net_currentPort");
    RawSocket raw;
    raw.SendTo(port, "queued");
    // Gives the datagram 20 ms to reach the socket's queue before the configuration runs.
    usleep(20000);
    Reconfigure();
    EXPECT_EQ(CvarInt("net_currentPort"), port);
    Buffer buffer;
    netAddress_t from;
    // The queued datagram is the real proof that the socket was kept, since closing it would have
    // discarded the queue.
    ASSERT_TRUE(NetTest::WaitPacket(&from, &buffer));
    EXPECT_EQ(buffer.Text(), "queued");

    // A changed cvar reopens: what was queued on the old socket is gone.
    raw.SendTo(port, "lost");
    usleep(20000);
    // The number itself is not checked afterwards; it only has to differ from the value in use.
    Cvar_Set("net_port", "27961");
    Reconfigure();
    EXPECT_FALSE(NET_GetPacket(&from, &buffer.msg));
    EXPECT_TRUE(ReceivesOnIPv4());
}

TEST_F(SocketTest, NetRestartReopensSockets) {
    NET_Init();
    {
        // The inner scope ends this capture before the restart, whose lines go to a capture of
        // their own.
        LogCapture listed;
        Cmd::ExecuteCommand("listOldStyleCmds");
        EXPECT_TRUE(listed.Contains("  net_restart")) << testing::PrintToString(listed.Lines());
    }
    RawSocket raw;
    raw.SendTo(CvarInt("net_currentPort"), "lost");
    usleep(20000);
    LogCapture log;
    Cmd::ExecuteCommand("net_restart");
    // The star takes the place of a port number because client mode leaves the choice to the
    // system.
    EXPECT_TRUE(log.Contains("Opening IP socket: 127.0.0.1:*"));
    EXPECT_TRUE(log.Contains("Opening IP6 socket: [::1]:*"));
    Buffer buffer;
    netAddress_t from;
    EXPECT_FALSE(NET_GetPacket(&from, &buffer.msg));
    EXPECT_TRUE(ReceivesOnIPv4());
}

TEST_F(SocketTest, ShowIPListsInterfaces) {
    LogCapture log;
    Cmd::ExecuteCommand("showip");
    EXPECT_TRUE(log.Contains("IP: 127.0.0.1")) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Contains("IP6: ::1")) << testing::PrintToString(log.Lines());
    // ::1 is in no private range; it is LAN through the interface table.
    netAddress_t local;
    NET_StringToAdr("::1", &local, 0);
    EXPECT_TRUE(NET_IsLANAddress(local));
}

TEST_F(SocketTest, EmptyMulticastAddressDisablesMulticast) {
    LogCapture log;
    Cvar_Set("net_mcast6addr", "");
    Reconfigure();
    EXPECT_TRUE(log.Contains("NET_JoinMulticast6: Incorrect multicast address given, please set cvar net_mcast6addr to a sane value."));
    // The failed join adds the NET_DISABLEMCAST bit and leaves the 3 for both families in place.
    EXPECT_EQ(CvarInt("net_enabled"), 3 | NET_DISABLEMCAST);
    // Our own change of net_enabled is no reason to reopen.
    log.Clear();
    Reconfigure();
    EXPECT_FALSE(log.Contains("Opening IP socket"));

    legacyCvar_t* group = Cvar_Find("net_mcast6addr");
    // The cvar outlives this test, so its default goes back for those that follow.
    Cvar_Set("net_mcast6addr", group->resetText);
}

// Joined on the loopback interface only, so that no membership report leaves the machine.
TEST_F(SocketTest, ServerJoinsAndLeavesTheMulticastGroup) {
    const std::string group = Cvar_Find("net_mcast6addr")->resetText;
    server = true;
    Cvar_Set("net_port6", "0");
    Cvar_Set("net_mcast6iface", "lo");
    for (const char* bind6 : {"::", "::1"}) {
        SCOPED_TRACE(bind6);
        Cvar_Set("net_ip6", bind6);
        Reconfigure();
        LogCapture log;
        NET_JoinMulticast6();
        EXPECT_FALSE(log.Contains("NET_JoinMulticast6")) << testing::PrintToString(log.Lines());
        // A socket bound to one unicast address gets a separate socket for the group.
        std::string separate = "Opening IP6 socket: [" + group + "]:" + std::to_string(CvarInt("net_currentPort6"));
        // Bound to ::, the main socket serves the group itself, and no second opening line may
        // appear.
        EXPECT_EQ(log.Contains(separate), std::string(bind6) == "::1") << testing::PrintToString(log.Lines());
        NET_LeaveMulticast6();
        // Joining again after leaving works the same.
        log.Clear();
        NET_JoinMulticast6();
        EXPECT_FALSE(log.Contains("NET_JoinMulticast6")) << testing::PrintToString(log.Lines());
        // The second join is undone too, so the next bind address starts without a membership.
        NET_LeaveMulticast6();
    }
    Cvar_Set("net_mcast6iface", "");
}

TEST_F(SocketTest, OversizeDatagramIsDropped) {
    LogCapture log;
    RawSocket raw;
    // Exactly MAX_MSGLEN bytes already count as oversize, so the largest accepted datagram is
    // shorter than that.
    raw.SendTo(CvarInt("net_currentPort"), std::string(MAX_MSGLEN, 'x'));
    raw.SendTo(CvarInt("net_currentPort"), "after");
    Buffer buffer;
    netAddress_t from;
    ASSERT_TRUE(NetTest::WaitPacket(&from, &buffer));
    // The second datagram is the first one delivered: dropping the large one must not block those
    // behind it.
    EXPECT_EQ(buffer.Text(), "after");
    EXPECT_TRUE(log.Contains("Oversize packet from 127.0.0.1"));
}

TEST_F(SocketTest, BotAndInvalidAddressesSendNothing) {
    netAddress_t bot{};
    bot.type = NA_BOT;
    netAddress_t bad{};
    bad.type = NA_BAD;
    NET_SendPacket(NS_SERVER, 3, "abc", bot);
    NET_SendPacket(NS_SERVER, 3, "abc", bad);
    Buffer buffer;
    netAddress_t from;
    // A loopback packet sent by the server side would be waiting in the client's queue, so that is
    // the one that must be empty.
    EXPECT_FALSE(NET_GetLoopPacket(NS_CLIENT, &from, &buffer.msg));
}

} // namespace
