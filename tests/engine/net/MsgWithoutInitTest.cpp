// A message filled straight from a socket is read before anything called MSG_Init; the static
// code must still be there. Its own program, so that nothing has built the trees before.
#include <cstdint>

#include <gtest/gtest.h>

#include "net/huffman.h"
#include "net/msg.h"

namespace {

TEST(MsgWithoutInit, ReadsAReceivedBitStream) {
    ASSERT_FALSE(Huffman_IsBuilt());
    // Byte 0 is coded 01, byte 1 is 11011: 0x02 | 0x6c = 0x6e, then 0x00 for the last bit.
    uint8_t received[2] = {0x6e, 0x00};
    msg_t msg{};
    msg.data = received;
    msg.maxsize = msg.cursize = 2;
    uint8_t bytes[2];
    MSG_ReadData(&msg, bytes, 2);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_TRUE(Huffman_IsBuilt());
}

} // namespace
