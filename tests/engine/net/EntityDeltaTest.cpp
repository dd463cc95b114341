/*
 * Checks the delta coding of entity states down to the bit. Expected streams are assembled with
 * BitScript from the field table and compared with what MSG_WriteDeltaEntity produces; the same
 * message is then rewound and read back. The entity number comes first, and the caller reads it
 * before MSG_ReadDeltaEntity handles the rest. Other tests cover removal, missing base states,
 * change counters, random round trips, malformed input, player states without a table and trace
 * output.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MsgTestSupport.h"
#include "framework/CvarSystem.h"
#include "net/msg.h"

namespace {

using NetTest::Message;
using NetTest::BitScript;

// Copies the bit pattern, since a cast between pointer types would break the aliasing rules.
uint32_t Raw(float f) {
    uint32_t raw;
    std::memcpy(&raw, &f, 4);
    return raw;
}

// The two coordinates start at 1.0 so that setting one to zero counts as a change.
entityState_t Entity(int number) {
    entityState_t state{};
    state.number = number;
    state.eType = 2;
    state.origin[0] = 1.0f;
    state.pos.trBase[0] = 1.0f;
    return state;
}

// The header of an entity with changes: number, not removed, changes follow, field count.
BitScript Header(int number, int lc) {
    // These are 23 bits in total. The count is one past the index of the last changed field: a
    // change to field 22 alone gives 23.
    BitScript script;
    script.Put(number, 13).Put(0, 1).Put(1, 1).Put(lc, 8);
    return script;
}

// An unchanged field below the count costs one zero bit. Returning the script lets calls be
// chained.
BitScript& Unchanged(BitScript& script, int count) {
    for (int i = 0; i < count; i++) script.Put(0, 1);
    return script;
}

TEST(EntityFields, TableMatchesTheWireLayout) {
    struct Expected {
        int index;
        const char* name;
        int offset;
        int bits;
    };
    // A width of 0 marks a float field, which has its own encoding; other widths are the bits sent
    // for an integer.
    const Expected samples[] = {
        {0, "eType", 4, 8},          {1, "eFlags", 8, 24},       {5, "pos.trBase[ 0 ]", 24, 0},
        {19, "apos.trDelta[ 2 ]", 80, 0}, {34, "otherEntityNum", 140, 13}, {37, "loopSound", 156, 8},
        {38, "constantLight", 152, 32}, {41, "frame", 172, 16}, {42, "clientNum", 168, 8},
        {58, "generic1", 240, 10},   {59, "misc", 236, 16},      {60, "weaponAnim", 244, 10},
    };
    ASSERT_EQ(entityStateFields.size(), 61u);
    for (const Expected& e : samples) {
        EXPECT_EQ(entityStateFields[e.index].name, e.name);
        EXPECT_EQ(entityStateFields[e.index].offset, e.offset) << e.name;
        EXPECT_EQ(entityStateFields[e.index].bits, e.bits) << e.name;
    }
    // Every 32-bit slot after the number is covered exactly once.
    std::vector<int> covered(62, 0);
    // Offsets are in bytes, so dividing by 4 gives the slot. The 61 fields must fill slots 1 to
    // 61; slot 0 is the entity number, which travels outside the table.
    for (const netField_t& field : entityStateFields) covered[field.offset / 4]++;
    for (int slot = 1; slot < 62; slot++) EXPECT_EQ(covered[slot], 1) << slot;
}

// Expected bit sequences worked out by hand from the field table.
TEST(EntityDeltaWrite, BitsOfHandBuiltCases) {
    const entityState_t from = Entity(7);
    struct Case {
        const char* name;
        void (*change)(entityState_t&);
        BitScript expected;
    };
    BitScript eType = Header(7, 1);
    // An integer field is a changed bit, a nonzero bit and the value in the field's width. Zero
    // ends after the second bit, as in the next script.
    eType.Put(1, 1).Put(1, 1).Put(5, 8);
    BitScript toZero = Header(7, 1);
    toZero.Put(1, 1).Put(0, 1);
    BitScript three = Header(7, 23);
    // After the changed and nonzero bits, a 0 selects the short form for whole floats, 13 bits
    // holding the value plus 4096. So 3.0 is sent as 4099.
    Unchanged(three, 22).Put(1, 1).Put(1, 1).Put(0, 1).Put(4099, 13);
    BitScript threeHalf = Header(7, 6);
    // A fraction does not fit the short form, so a 1 bit announces the raw 32-bit float.
    Unchanged(threeHalf, 5).Put(1, 1).Put(1, 1).Put(1, 1).Put(Raw(3.5f), 32);
    BitScript lowest = Header(7, 6);
    // The lowest short value: -4096 + 4096 = 0.
    Unchanged(lowest, 5).Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 13);
    BitScript tooHigh = Header(7, 6);
    // 4096 + 4096 = 8192 would need 14 bits, so the raw form is used.
    Unchanged(tooHigh, 5).Put(1, 1).Put(1, 1).Put(1, 1).Put(Raw(4096.0f), 32);
    BitScript negativeZero = Header(7, 23);
    // -0.0 compares equal to zero and is therefore sent as plain zero, which loses the sign.
    Unchanged(negativeZero, 22).Put(1, 1).Put(0, 1);
    BitScript lastAndFirst = Header(7, 61);
    // Field 0 is unchanged, field 1 takes 24 bits, 58 unchanged fields cover 2 to 59, and field 60
    // takes 10 bits.
    lastAndFirst.Put(0, 1).Put(1, 1).Put(1, 1).Put(0xabcdef, 24);
    Unchanged(lastAndFirst, 58).Put(1, 1).Put(1, 1).Put(1023, 10);

    const Case cases[] = {
        {"eType only", [](entityState_t& s) { s.eType = 5; }, eType},
        {"integer to zero", [](entityState_t& s) { s.eType = 0; }, toZero},
        {"origin to 3.0", [](entityState_t& s) { s.origin[0] = 3.0f; }, three},
        {"trBase to 3.5", [](entityState_t& s) { s.pos.trBase[0] = 3.5f; }, threeHalf},
        {"trBase to -4096", [](entityState_t& s) { s.pos.trBase[0] = -4096.0f; }, lowest},
        {"trBase to 4096", [](entityState_t& s) { s.pos.trBase[0] = 4096.0f; }, tooHigh},
        {"origin to -0.0", [](entityState_t& s) { s.origin[0] = -0.0f; }, negativeZero},
        {"eFlags and weaponAnim", [](entityState_t& s) { s.eFlags = 0xabcdef; s.weaponAnim = 1023; }, lastAndFirst},
    };
    for (const Case& c : cases) {
        entityState_t to = from;
        c.change(to);
        Message m;
        MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
        EXPECT_EQ(m.BitBytes(), c.expected.Bytes()) << c.name;
        // The byte comparison cannot show surplus zero bits in the last byte, so the bit count is
        // checked too.
        EXPECT_EQ(m.msg.bit, static_cast<int>(c.expected.bits.size())) << c.name;

        m.Rewind();
        entityState_t read;
        // The junk fill proves that reading sets the whole state, including the fields copied from
        // the base.
        std::memset(&read, 0x55, sizeof(read));
        ASSERT_EQ(MSG_ReadBits(&m.msg, 13), 7);
        MSG_ReadDeltaEntity(&m.msg, &from, &read, 7);
        // -0.0 arrives as 0.0; every other case exactly.
        if (to.origin[0] == 0.0f) to.origin[0] = 0.0f;
        EXPECT_EQ(std::memcmp(&read, &to, sizeof(to)), 0) << c.name;
    }
}

TEST(EntityDeltaWrite, UnchangedCostsNothingUnlessForced) {
    const entityState_t state = Entity(300);
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &state, &state, false);
    EXPECT_EQ(m.msg.bit, 0);
    EXPECT_EQ(m.msg.cursize, 0);
    // A forced write still sends the number and two zero bits, neither removed nor changed, 15
    // bits in all.
    MSG_WriteDeltaEntity(&m.msg, &state, &state, true);
    BitScript forced;
    forced.Put(300, 13).Put(0, 1).Put(0, 1);
    EXPECT_EQ(m.BitBytes(), forced.Bytes());

    m.Rewind();
    entityState_t read{};
    EXPECT_EQ(MSG_ReadBits(&m.msg, 13), 300);
    // The base bears another number on purpose: the result takes its number from the argument and
    // everything else from the base.
    entityState_t base = Entity(1);
    MSG_ReadDeltaEntity(&m.msg, &base, &read, 300);
    base.number = 300;
    EXPECT_EQ(std::memcmp(&read, &base, sizeof(base)), 0);
}

TEST(EntityDeltaWrite, RemovalAndMissingStates) {
    const entityState_t from = Entity(12);
    Message m;
    MSG_WriteDeltaEntity(&m.msg, nullptr, nullptr, true);
    EXPECT_EQ(m.msg.bit, 0);
    // A null new state means removal: the number of the old state and a single 1 bit.
    MSG_WriteDeltaEntity(&m.msg, &from, nullptr, false);
    BitScript removed;
    removed.Put(12, 13).Put(1, 1);
    EXPECT_EQ(m.BitBytes(), removed.Bytes());

    m.Rewind();
    // Starts with other contents, to show that removal clears the state and sets only the number,
    // to ENTITYNUM_NONE.
    entityState_t read = Entity(99);
    EXPECT_EQ(MSG_ReadBits(&m.msg, 13), 12);
    MSG_ReadDeltaEntity(&m.msg, &from, &read, 12);
    entityState_t gone{};
    gone.number = ENTITYNUM_NONE;
    EXPECT_EQ(std::memcmp(&read, &gone, sizeof(gone)), 0);

    // A missing base is the zeroed state.
    Message fresh;
    const entityState_t to = Entity(5);
    MSG_WriteDeltaEntity(&fresh.msg, nullptr, &to, false);
    fresh.Rewind();
    EXPECT_EQ(MSG_ReadBits(&fresh.msg, 13), 5);
    MSG_ReadDeltaEntity(&fresh.msg, nullptr, &read, 5);
    EXPECT_EQ(std::memcmp(&read, &to, sizeof(to)), 0);
}

TEST(EntityDeltaWrite, CountsChangesPerField) {
    // The counters belong to the global table and other tests raise them too, so only the
    // difference is compared.
    int eTypeBefore = entityStateFields[0].used;
    int miscBefore = entityStateFields[59].used;
    entityState_t from = Entity(1), to = Entity(1);
    to.eType = 9;
    to.misc = 4;
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    EXPECT_EQ(entityStateFields[0].used, eTypeBefore + 2);
    EXPECT_EQ(entityStateFields[59].used, miscBefore + 2);
}

TEST(EntityDeltaWrite, BadNumberIsFatal) {
    // The first number past the valid range. The write ends the process, hence a death test that
    // expects exit code 1.
    entityState_t to = Entity(MAX_GENTITIES);
    Message m;
    EXPECT_EXIT(MSG_WriteDeltaEntity(&m.msg, nullptr, &to, true), ::testing::ExitedWithCode(1), "");
}

TEST(EntityDeltaRead, RandomChangesRoundTrip) {
    // A fixed seed makes each run use the same sequence, so a failure can be repeated.
    std::mt19937 random(99);
    Message m;
    std::vector<entityState_t> froms, tos;
    for (int i = 0; i < 200; i++) {
        entityState_t from = Entity(i), to = from;
        for (int k = random() % 8; k > 0; k--) {
            const netField_t& field = entityStateFields[random() % entityStateFields.size()];
            uint32_t value = static_cast<uint32_t>(random());
            if (field.bits == 0) {
                // Covers zero, both ends of the short form, a fraction and a huge value. The last
                // choice is a whole number from -10000 to 9999, which falls inside or outside the
                // short range.
                float choices[] = {0.0f, 17.0f, -4096.0f, 4095.0f, 0.25f, -1e30f, static_cast<float>(value % 20000) - 10000.0f};
                std::memcpy(reinterpret_cast<uint8_t*>(&to) + field.offset, &choices[random() % 7], 4);
            } else {
                // Bits above the field's width would not survive the trip; a 13-bit field keeps at
                // most 8191. Full-width fields skip this because shifting a 32-bit value by 32 is
                // undefined.
                if (field.bits < 32) value &= (1u << field.bits) - 1;
                std::memcpy(reinterpret_cast<uint8_t*>(&to) + field.offset, &value, 4);
            }
        }
        // Forced, so that an entity without changes still leaves a header and the reading loop
        // finds one entry per index.
        MSG_WriteDeltaEntity(&m.msg, &from, &to, true);
        froms.push_back(from);
        tos.push_back(to);
    }
    ASSERT_FALSE(m.msg.overflowed);
    m.Rewind();
    for (std::size_t i = 0; i < tos.size(); i++) {
        int number = MSG_ReadBits(&m.msg, 13);
        ASSERT_EQ(number, static_cast<int>(i));
        entityState_t read;
        MSG_ReadDeltaEntity(&m.msg, &froms[i], &read, number);
        ASSERT_EQ(std::memcmp(&read, &tos[i], sizeof(read)), 0) << i;
    }
}

TEST(EntityDeltaRead, MalformedInputDrops) {
    entityState_t from{}, to{};
    Message m;
    // The message is empty here, so the drop is due to the number argument, one past the 13-bit
    // range and then below zero.
    EXPECT_DROP(MSG_ReadDeltaEntity(&m.msg, &from, &to, 8192), "Bad delta entity number: 8192");
    EXPECT_DROP(MSG_ReadDeltaEntity(&m.msg, &from, &to, -1), "Bad delta entity number: -1");

    Message tooMany;
    MSG_WriteBits(&tooMany.msg, 0, 1);
    MSG_WriteBits(&tooMany.msg, 1, 1);
    // One more than the 61 fields. The 32 bits after it keep the message from ending there, so the
    // count itself is what fails.
    MSG_WriteBits(&tooMany.msg, 62, 8);
    MSG_WriteBits(&tooMany.msg, 0, 32);
    tooMany.Rewind();
    EXPECT_DROP(MSG_ReadDeltaEntity(&tooMany.msg, &from, &to, 3), "invalid entityState field count");

    // The count itself lies past the received data.
    Message cut;
    MSG_WriteBits(&cut.msg, 0, 1);
    MSG_WriteBits(&cut.msg, 1, 1);
    cut.Rewind();
    EXPECT_DROP(MSG_ReadDeltaEntity(&cut.msg, &from, &to, 3), "invalid entityState field count");
}

TEST(PlayerStateTable, NoTableIsADrop) {
    // The calls below must drop when no player state table has been set up, both for writing and
    // for reading.
    ASSERT_TRUE(playerStateFields.empty());
    playerState_t ps{};
    Message m;
    EXPECT_DROP(MSG_WriteDeltaPlayerstate(&m.msg, nullptr, &ps), "no netcode table");
    EXPECT_DROP(MSG_ReadDeltaPlayerstate(&m.msg, nullptr, &ps), "no netcode table");
}

TEST(EntityDeltaTrace, ShownetLogsRemovals) {
    Cvar_Get("cl_shownet", "0", 0);
    // Level 2 turns on the trace for this test; it is set back to 0 before the log is taken, so
    // that later tests stay quiet.
    Cvar_Set("cl_shownet", "2");
    TestSupport::CapturedLog log;
    entityState_t from = Entity(7);
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, nullptr, false);
    m.Rewind();
    MSG_ReadBits(&m.msg, 13);
    entityState_t to;
    MSG_ReadDeltaEntity(&m.msg, &from, &to, 7);
    Cvar_Set("cl_shownet", "0");
    std::vector<std::string> lines = log.Take();
    // Writing and reading each log the removal once, and the writer's line carries the W| prefix.
    EXPECT_EQ(lines, (std::vector<std::string>{"W|  2: #7   remove", "  2: #7   remove"}));
}

} // namespace
