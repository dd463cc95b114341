/*
 * Checks the player state delta coding against bit streams built by hand, then reads the streams
 * back and compares the state bytes. The layout comes from a field table installed with
 * MSG_SetPlayerStateFields; it outlives a single test, so each test installs the one it relies on
 * first. Further cases feed in messages that must be dropped and tables that must be refused
 * without disturbing the installed one, and check the order of the fieldinfo listing.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MsgTestSupport.h"
#include "framework/CommandSystem.h"
#include "framework/LegacyCommands.h"
#include "net/msg.h"

namespace {

using NetTest::Message;
using NetTest::BitScript;

// The last field, viewheight, starts at byte 116 and takes four bytes, so the state ends exactly
// here.
constexpr int SIZE = 120;

// A small game's layout: the array field covers bytes 12 to 75.
std::vector<netField_t> Table() {
    // The order is the wire order, which decides how many fields a message has to cover. A
    // negative width marks a signed value of that many bits: -100 sent with -8 comes back as -100.
    return {
        {"commandTime", 0, 32, 0}, {"pm_type", 4, 8, 0},  {"origin[0]", 8, NETF_FLOAT_BITS, 0},
        {"stats", 12, NETF_ARRAY_BITS, 0}, {"delta", 76, -16, 0}, {"viewheight", 116, -8, 0},
    };
}

// Copying bytes avoids any alignment or aliasing demand on the byte array. The offset must leave
// four bytes inside it.
void Set(playerState_t& ps, int offset, uint32_t value) {
    std::memcpy(ps.bytes + offset, &value, 4);
}

void SetFloat(playerState_t& ps, int offset, float value) {
    std::memcpy(ps.bytes + offset, &value, 4);
}

int Get(const playerState_t& ps, int offset) {
    int value;
    std::memcpy(&value, ps.bytes + offset, 4);
    return value;
}

// The bit pattern of the float, which is what the stream carries when the short integer form does
// not fit.
uint32_t Raw(float f) {
    uint32_t raw;
    std::memcpy(&raw, &f, 4);
    return raw;
}

class PlayerStateDelta : public ::testing::Test {
protected:
    void SetUp() override { MSG_SetPlayerStateFields(Table(), SIZE); }
};

TEST_F(PlayerStateDelta, BitsOfAHandBuiltCase) {
    playerState_t to{};
    Set(to, 0, 1000);
    SetFloat(to, 8, 2.5f);
    Set(to, 12 + 0 * 4, 5);
    Set(to, 12 + 15 * 4, 40000);
    Message m;
    MSG_WriteDeltaPlayerstate(&m.msg, nullptr, &to);

    BitScript expected;
    // The count is the position of the last changed field: stats is the fourth, so delta and
    // viewheight take no bits at all.
    expected.Put(4, 8);                                  // fields up to stats
    expected.Put(1, 1).Put(1000, 32);                    // commandTime: no zero shortcut
    expected.Put(0, 1);                                  // pm_type unchanged
    // The first 1 says changed, the second says that a full 32-bit float follows.
    expected.Put(1, 1).Put(1, 1).Put(Raw(2.5f), 32);     // origin[0]: not integral
    // After the changed bit comes a mask with one bit for each element, then the marked elements
    // in index order. Elements 0 and 15 give 0x0001 + 0x8000 = 0x8001.
    expected.Put(1, 1).Put(0x8001, 16).Put(5, 16).Put(40000, 16);
    EXPECT_EQ(m.BitBytes(), expected.Bytes());
    EXPECT_EQ(m.msg.bit, static_cast<int>(expected.bits.size()));

    m.Rewind();
    playerState_t read;
    // The fill pattern exposes any field that the read leaves untouched; without a base state, the
    // fields not sent must come back as 0.
    std::memset(&read, 0x77, sizeof(read));
    MSG_ReadDeltaPlayerstate(&m.msg, nullptr, &read);
    EXPECT_EQ(Get(read, 0), 1000);
    EXPECT_EQ(Get(read, 12), 5);
    // Array integers travel in 16 bits and come back sign-extended.
    EXPECT_EQ(Get(read, 12 + 15 * 4), 40000 - 65536);
    // 40000 has the top one of its 16 bits set, so it returns as -25536. The sent state is
    // adjusted to that before all bytes are compared.
    Set(to, 12 + 15 * 4, static_cast<uint32_t>(40000 - 65536));
    EXPECT_EQ(std::memcmp(read.bytes, to.bytes, SIZE), 0);
}

TEST_F(PlayerStateDelta, ChangesAgainstAnEarlierState) {
    playerState_t from{};
    Set(from, 0, 5);
    SetFloat(from, 8, 1.0f);
    Set(from, 76, static_cast<uint32_t>(-3));
    playerState_t to = from;
    Set(to, 0, 0);
    SetFloat(to, 8, 3.0f);
    Set(to, 116, static_cast<uint32_t>(-100));
    Message m;
    MSG_WriteDeltaPlayerstate(&m.msg, &from, &to);

    BitScript expected;
    // viewheight is the sixth field and has changed, so all six are coded, the unchanged ones as a
    // single 0 bit.
    expected.Put(6, 8);
    expected.Put(1, 1).Put(0, 32);                  // to zero still sends the value
    expected.Put(0, 1);
    // The second bit, 0, selects the short form: 3 + 4096 = 4099, which fits in 13 bits.
    expected.Put(1, 1).Put(0, 1).Put(4099, 13);     // 3.0 as 13 bits
    expected.Put(0, 1);                             // array unchanged
    expected.Put(0, 1);                             // delta unchanged
    expected.Put(1, 1).Put(static_cast<uint32_t>(-100), -8);
    EXPECT_EQ(m.BitBytes(), expected.Bytes());

    m.Rewind();
    playerState_t read;
    // Fields marked unchanged, such as delta with its -3, must be taken from the base state.
    MSG_ReadDeltaPlayerstate(&m.msg, &from, &read);
    EXPECT_EQ(std::memcmp(read.bytes, to.bytes, SIZE), 0);
    EXPECT_EQ(Get(read, 116), -100);
    EXPECT_EQ(Get(read, 76), -3);

    // Nothing changed: only the field count 0.
    Message same;
    MSG_WriteDeltaPlayerstate(&same.msg, &to, &to);
    EXPECT_EQ(same.msg.bit, static_cast<int>(NetTest::StreamBits(0, 8).size()));
}

TEST_F(PlayerStateDelta, MalformedInputDrops) {
    playerState_t from{}, to{};
    Message tooMany;
    // The table has six fields, so 7 is the first count out of range.
    MSG_WriteBits(&tooMany.msg, 7, 8);
    tooMany.Rewind();
    EXPECT_DROP(MSG_ReadDeltaPlayerstate(&tooMany.msg, &from, &to), "invalid playerState field count");
    Message empty;
    // A message without any bytes must fail at the same check and not pass as a count of 0.
    EXPECT_DROP(MSG_ReadDeltaPlayerstate(&empty.msg, &from, &to), "invalid playerState field count");

    // An array whose mask and values lie past the end reads as all bits set and -1.
    Message cut;
    // The count of 4 reaches the array, three 0 bits skip the fields before it, and the 1 marks
    // the array as changed. The message ends there.
    MSG_WriteBits(&cut.msg, 4, 8);
    MSG_WriteBits(&cut.msg, 0, 3);
    MSG_WriteBits(&cut.msg, 1, 1);
    cut.Rewind();
    MSG_ReadDeltaPlayerstate(&cut.msg, &from, &to);
    for (int k = 0; k < 16; k++) EXPECT_EQ(Get(to, 12 + 4 * k), -1) << k;
}

TEST(PlayerStateTable, RefusesBadTablesAsAWhole) {
    MSG_SetPlayerStateFields(Table(), SIZE);
    struct Case {
        const char* name;
        int size;
        netField_t field;
    };
    // 112 is too small for viewheight at 116, and an array at SIZE - 60 needs 64 bytes where 60
    // are left. 604 is just above the 600 accepted further down.
    const Case cases[] = {
        {"size 118", 118, {"a", 0, 8, 0}},
        {"size 604", 604, {"a", 0, 8, 0}},
        {"size 112", 112, {"a", 0, 8, 0}},
        {"offset 2", SIZE, {"a", 2, 8, 0}},
        {"negative offset", SIZE, {"a", -4, 8, 0}},
        {"offset at the end", SIZE, {"a", SIZE, 8, 0}},
        {"array past the end", SIZE, {"a", SIZE - 60, NETF_ARRAY_BITS, 0}},
        {"33 bits", SIZE, {"a", 0, 33, 0}},
        {"-32 bits", SIZE, {"a", 0, -32, 0}},
    };
    for (const Case& c : cases) {
        std::vector<netField_t> table = Table();
        // The extra field goes last, behind six good ones, so a table that was taken over entry by
        // entry would show in the checks below.
        table.push_back(c.field);
        EXPECT_DROP(MSG_SetPlayerStateFields(table, c.size), "bad playerstate netcode table");
        EXPECT_EQ(playerStateFields.size(), Table().size()) << c.name;
        EXPECT_EQ(MSG_PlayerStateSize(), SIZE) << c.name;
    }
    // The field count goes in 8 bits.
    std::vector<netField_t> huge(256, netField_t{"a", 0, 8, 0});
    EXPECT_DROP(MSG_SetPlayerStateFields(huge, SIZE), "bad playerstate netcode table");

    // These limits must still pass: a value and a 64-byte array that both end exactly at byte 600,
    // and a signed width of 31 bits.
    std::vector<netField_t> edges = {{"last", 596, -31, 0}, {"array", 600 - 64, NETF_ARRAY_BITS, 0}, {"f", 0, 0, 0}};
    MSG_SetPlayerStateFields(edges, 600);
    EXPECT_EQ(playerStateFields.size(), 3u);
    EXPECT_EQ(MSG_PlayerStateSize(), 600);
}

TEST(FieldInfo, PrintsBothTablesByPriority) {
    MSG_SetPlayerStateFields(Table(), SIZE);
    entityState_t from{}, to{};
    to.misc = 1;
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    // misc changes in all four entity messages and eType only in the last, so misc must be listed
    // first although eType leads the wire order.
    for (int i = 0; i < 3; i++) MSG_WriteDeltaEntity(&msg, &from, &to, false);
    to.eType = 1;
    MSG_WriteDeltaEntity(&msg, &from, &to, false);
    playerState_t ps{};
    // delta is the only player field that changes, which moves it from fifth place to the top of
    // its list.
    Set(ps, 76, 9);
    MSG_WriteDeltaPlayerstate(&msg, nullptr, &ps);

    // Registered the way a running server does.
    Cmd_AddCommand("fieldinfo", MSG_FieldInfo_f);
    TestSupport::CapturedLog log;
    Cmd::ExecuteCommand("fieldinfo");
    Cmd_RemoveCommand("fieldinfo");
    std::vector<std::string> lines = log.Take();
    // Each table prints two heading lines, its fields and a closing line. With 61 entity fields,
    // the first closing line has index 63 and the player heading 64.
    ASSERT_EQ(lines.size(), 2 + 61 + 1 + 2 + Table().size() + 1);
    EXPECT_EQ(lines[0], "Entitystate fields in order of priority");
    EXPECT_EQ(lines[1], "netField_t entityStateFields[] = {");
    EXPECT_EQ(lines[2], "{ NETF (misc), 16 },");
    EXPECT_EQ(lines[3], "{ NETF (eType), 8 },");
    EXPECT_EQ(lines[63], "};");
    EXPECT_EQ(lines[64], "Playerstate fields in order of priority");
    EXPECT_EQ(lines[65], "netField_t playerStateFields[] = {");
    EXPECT_EQ(lines[66], "{ PSF(delta), -16 },");
    EXPECT_EQ(lines.back(), "};");
    // The wire order is untouched by the sort.
    EXPECT_EQ(entityStateFields[0].name, "eType");
    EXPECT_EQ(playerStateFields[0].name, "commandTime");
}

} // namespace
