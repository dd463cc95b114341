/*
 * Checks the message layer by writing values, comparing the raw bytes with bits built from the
 * reference code table, then rewinding and reading the values back. In bit stream mode, whole
 * bytes go through the static Huffman codes and leftover bits go raw; with oob set, values are
 * plain little-endian bytes. The reader has to repeat the writer's widths and modes in the same
 * order, because the data describes neither. Other cases pin the edges: overflow, reads past the
 * end, string limits and rejected widths.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MsgTestSupport.h"
#include "framework/Errors.h"
#include "net/msg.h"

namespace {

using NetTest::Message;
using NetTest::Pack;
using NetTest::StreamBits;

// Worked out by hand from the code table: byte 0 is 01, byte 1 is 11011, and "hello" with its
// terminator is 001110 0000110 00011001 00011001 11001101 01.
TEST(MsgBitStream, HandWorkedBytes) {
    // Bits fill each byte from the lowest up, so code 01 gives 0x02. In the second case raw 5
    // gives 1,0,1 and byte 1 gives 1,1,0,1,1, which together make 0xdd.
    struct Case {
        const char* name;
        void (*write)(msg_t*);
        std::vector<uint8_t> bytes;
        int bit;
    };
    const Case cases[] = {
        {"byte 0", [](msg_t* m) { MSG_WriteByte(m, 0); }, {0x02}, 2},
        {"3 raw bits then byte 1", [](msg_t* m) { MSG_WriteBits(m, 5, 3); MSG_WriteByte(m, 1); }, {0xdd}, 8},
        {"signed -1 in 5 bits", [](msg_t* m) { MSG_WriteBits(m, -1, -5); }, {0x1f}, 5},
        {"hello", [](msg_t* m) { MSG_WriteString(m, "hello"); }, {0x1c, 0x0c, 0x13, 0x73, 0x56}, 39},
    };
    for (const Case& c : cases) {
        Message m;
        c.write(&m.msg);
        EXPECT_EQ(m.BitBytes(), c.bytes) << c.name;
        // The size is bit / 8 + 1 even when the bits end on a byte boundary: 8 bits give cursize
        // 2, although only one byte holds data.
        EXPECT_EQ(m.msg.cursize, c.bit / 8 + 1) << c.name;
        EXPECT_EQ(m.msg.bit, c.bit) << c.name;
    }
}

// Widths 1 to 32 and -1 to -31, negative values included, against the model's code table.
TEST(MsgBitStream, EveryWidthMatchesTheModelAndReadsBack) {
    struct Write {
        int value;
        int bits;
    };
    std::vector<Write> writes;
    // The constant has its top bit set, so shifting it right by 32 - bits gives a value that uses
    // the full width: 1 for one bit, 4 for three.
    for (int bits = 1; bits <= 32; bits++) writes.push_back({static_cast<int>(0x9e3779b9u >> (32 - bits)), bits});
    // These values lie at or near the lowest that fits the width, such as -16 + 1 = -15 for five
    // bits, so the sign bit is always set.
    for (int bits = 1; bits <= 31; bits++) writes.push_back({-(1 << (bits - 1)) + bits / 3, -bits});
    Message m;
    std::string bits;
    for (const Write& w : writes) {
        MSG_WriteBits(&m.msg, w.value, w.bits);
        bits += StreamBits(static_cast<uint32_t>(w.value), w.bits);
    }
    EXPECT_EQ(m.BitBytes(), Pack(bits));
    EXPECT_EQ(m.msg.bit, static_cast<int>(bits.size()));
    m.Rewind();
    for (const Write& w : writes) {
        int n = std::abs(w.bits);
        // A positive width reads back unsigned and a negative one sign-extended. Width 32 is
        // handled apart because shifting a 32-bit value by 32 is undefined.
        int expected = n == 32 ? w.value : w.bits > 0 ? static_cast<int>(static_cast<uint32_t>(w.value) & ((1u << n) - 1)) : w.value;
        EXPECT_EQ(MSG_ReadBits(&m.msg, w.bits), expected) << w.bits;
    }
    EXPECT_EQ(m.msg.bit, static_cast<int>(bits.size()));
}

TEST(MsgBitStream, ThirteenBitFieldIsFiveRawBitsAndOneCode) {
    Message m;
    // The 13 % 8 = 5 low bits go first, raw: 0x1234 ends in 10100, written lowest bit first as
    // 00101. The remaining 8 bits, 0x91, go out as one Huffman code.
    MSG_WriteBits(&m.msg, 0x1234, 13);
    std::string expected = "00101" + NetTest::ReferenceCodes()[0x1234 >> 5];
    EXPECT_EQ(m.BitBytes(), Pack(expected));
    Message small;
    MSG_WriteBits(&small.msg, 6, 3);
    EXPECT_EQ(small.msg.bit, 3);
    small.Rewind();
    EXPECT_EQ(MSG_ReadBits(&small.msg, 3), 6);
}

TEST(MsgBitStream, RandomMixedMessagesRoundTrip) {
    std::mt19937 random(1234);
    // The seed is fixed, so a failing round number can be reproduced. Each item keeps its kind,
    // width and value, since the reading loop must issue the matching calls in the same order.
    for (int round = 0; round < 50; round++) {
        struct Item {
            int kind;
            int bits;
            int value;
            std::string text;
        };
        std::vector<Item> items;
        Message m;
        std::string expected;
        for (int i = 0; i < 200; i++) {
            Item item{static_cast<int>(random() % 6), 0, static_cast<int>(random()), ""};
            switch (item.kind) {
            case 0: item.bits = 1 + static_cast<int>(random() % 32); MSG_WriteBits(&m.msg, item.value, item.bits); break;
            // Signed widths stop at -31, because -32 is rejected as a bad bit count.
            case 1: item.bits = -1 - static_cast<int>(random() % 31); MSG_WriteBits(&m.msg, item.value, item.bits); break;
            case 2: item.bits = 8; MSG_WriteByte(&m.msg, item.value); break;
            case 3: item.bits = 16; MSG_WriteShort(&m.msg, item.value); break;
            case 4: item.bits = 32; MSG_WriteLong(&m.msg, item.value); break;
            case 5:
                // Characters run from 1 to 255; a zero would end the string early and the expected
                // bits would no longer match.
                for (int c = random() % 40; c > 0; c--) item.text += static_cast<char>(1 + random() % 255);
                MSG_WriteString(&m.msg, item.text.c_str());
                break;
            }
            if (item.kind == 5) {
                // The cast keeps characters above 127 from being sign-extended when they are
                // widened to 32 bits.
                for (char c : item.text) expected += StreamBits(static_cast<uint8_t>(c), 8);
                expected += StreamBits(0, 8);
            } else {
                expected += StreamBits(static_cast<uint32_t>(item.value), item.bits);
            }
            items.push_back(item);
        }
        // Writes to an overflowed message are dropped, so this is checked before the bytes are
        // compared.
        ASSERT_FALSE(m.msg.overflowed);
        ASSERT_EQ(m.BitBytes(), Pack(expected)) << "round " << round;
        m.Rewind();
        for (const Item& item : items) {
            uint32_t v = static_cast<uint32_t>(item.value);
            int n = std::abs(item.bits);
            uint32_t low = n == 32 ? v : v & ((1u << n) - 1);
            switch (item.kind) {
            case 0: ASSERT_EQ(static_cast<uint32_t>(MSG_ReadBits(&m.msg, item.bits)), low); break;
            case 1: {
                // Sign extension by hand: with n = 5 and low = 0x1f, bit 4 is set, so all bits
                // from 5 up are filled and the result is -1.
                int32_t extended = (low & (1u << (n - 1))) ? static_cast<int32_t>(low | (~0u << n)) : static_cast<int32_t>(low);
                ASSERT_EQ(MSG_ReadBits(&m.msg, item.bits), extended);
                break;
            }
            case 2: ASSERT_EQ(MSG_ReadByte(&m.msg), static_cast<int>(low)); break;
            case 3: ASSERT_EQ(MSG_ReadShort(&m.msg), static_cast<int16_t>(low)); break;
            case 4: ASSERT_EQ(MSG_ReadLong(&m.msg), item.value); break;
            case 5: ASSERT_EQ(std::string(MSG_ReadString(&m.msg)), item.text); break;
            }
        }
        EXPECT_EQ(m.msg.readcount, m.msg.cursize);
    }
}

// The longest code shares all but its last bit with the escape code, which no byte has: a bulk
// read that sees only the start of it after a few short codes must still read that byte.
TEST(MsgBitStream, LongestCodeAfterShortCodesReadsBackInBulk) {
    const std::vector<std::string>& codes = NetTest::ReferenceCodes();
    // The position of the longest code in the table is the byte value it stands for; max_element
    // picks the first one if several are equally long.
    const int longest = static_cast<int>(std::max_element(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) {
                                             return a.size() < b.size();
                                         }) - codes.begin());
    // Each first byte moves the long code by the length of its own code, and the optional zero
    // adds two more bits, so the long code is met at many offsets within a bulk read.
    for (int first = 0; first < 256; first++) {
        for (bool zeroBetween : {false, true}) {
            std::vector<uint8_t> payload{static_cast<uint8_t>(first)};
            if (zeroBetween) payload.push_back(0);
            payload.push_back(static_cast<uint8_t>(longest));
            // Forty more bytes follow, so the long code is not the last thing in the message and
            // any slip in its length spoils what comes after.
            for (int i = 0; i < 40; i++) payload.push_back(static_cast<uint8_t>(i * 37));
            Message m;
            MSG_WriteData(&m.msg, payload.data(), static_cast<int>(payload.size()));
            m.Rewind();
            std::vector<uint8_t> read(payload.size());
            MSG_ReadData(&m.msg, read.data(), static_cast<int>(read.size()));
            ASSERT_EQ(read, payload) << "after byte " << first << (zeroBetween ? " and a zero" : "");
        }
    }
}

// Bulk reads against one MSG_ReadByte per byte over the same bits: written payloads of several
// kinds, and raw random bits, which also hold the escape code that no byte has. Reads of
// several lengths from several starting bits cover the way long reads are split.
TEST(MsgRead, BulkReadsMatchByteReads) {
    std::mt19937 random(99);
    for (int round = 0; round < 60; round++) {
        const int size = 16 + static_cast<int>(random() % 3000);
        Message m;
        // Rounds cycle through three kinds of data: 0 is mostly zero bytes with very short codes,
        // 1 is lowercase letters, and 2 is raw random bits that were never produced by the
        // encoder.
        if (round % 3 == 2) {
            for (int i = 0; i < size; i++) m.buffer[i] = static_cast<uint8_t>(random());
            m.msg.cursize = size;
        } else {
            std::vector<uint8_t> payload(size);
            for (uint8_t& byte : payload) byte = static_cast<uint8_t>(round % 3 ? 'a' + random() % 26 : (random() % 4 ? 0 : random()));
            MSG_WriteData(&m.msg, payload.data(), size);
        }
        // Skipping 0 to 12 bits can start the read in the middle of a code; the decoded bytes are
        // then meaningless, but both ways of reading must still agree on them.
        const int skip = static_cast<int>(random() % 13);
        // The length may exceed the payload by up to 39 bytes, so some reads run off the end of
        // the message.
        const int length = static_cast<int>(random() % (size + 40));
        m.Rewind();
        if (skip) MSG_ReadBits(&m.msg, skip);
        std::vector<uint8_t> bulk(length);
        MSG_ReadData(&m.msg, bulk.data(), length);
        // The end position is saved before Rewind clears it, as bulk and single reads must also
        // stop at the same place.
        const int bulkBit = m.msg.bit;
        const int bulkReadcount = m.msg.readcount;
        m.Rewind();
        if (skip) MSG_ReadBits(&m.msg, skip);
        std::vector<uint8_t> single(length);
        // Past the end MSG_ReadByte returns -1, which the cast turns into 0xff, the same value
        // MSG_ReadData stores there.
        for (uint8_t& byte : single) byte = static_cast<uint8_t>(MSG_ReadByte(&m.msg));
        ASSERT_EQ(bulk, single) << "round " << round;
        EXPECT_EQ(bulkBit, m.msg.bit) << "round " << round;
        EXPECT_EQ(bulkReadcount, m.msg.readcount) << "round " << round;
    }
}

TEST(MsgWrite, OverflowMarginOf32Bytes) {
    for (bool oob : {false, true}) {
        Message m;
        m.msg.oob = oob;
        // With 31 bytes left even a one-byte write is refused, and buffer, cursize and bit stay as
        // they were. With 32 left, as in the second half, a long is accepted. The margin is the
        // same in both modes.
        m.msg.cursize = m.msg.maxsize - 31;
        m.msg.bit = m.msg.cursize * 8;
        std::vector<uint8_t> before = m.buffer;
        MSG_WriteByte(&m.msg, 0x55);
        EXPECT_TRUE(m.msg.overflowed);
        EXPECT_EQ(m.msg.cursize, m.msg.maxsize - 31);
        EXPECT_EQ(m.msg.bit, (m.msg.maxsize - 31) * 8);
        EXPECT_EQ(m.buffer, before);
        // An overflowed message keeps refusing.
        MSG_WriteBits(&m.msg, 1, 1);
        EXPECT_EQ(m.buffer, before);

        Message room;
        room.msg.oob = oob;
        room.msg.cursize = room.msg.maxsize - 32;
        room.msg.bit = room.msg.cursize * 8;
        MSG_WriteLong(&room.msg, 0x12345678);
        EXPECT_FALSE(room.msg.overflowed);
        EXPECT_GT(room.msg.cursize, room.msg.maxsize - 32);
    }
}

// A caller that moved bit beyond the buffer gets an overflow, never a write past maxsize.
TEST(MsgWrite, BitPastTheBufferWritesNothing) {
    std::vector<uint8_t> exact(64, 0xcc);
    msg_t msg{};
    msg.data = exact.data();
    msg.maxsize = 64;
    // Only 3 bits are left for a 32-bit write. cursize is still 0, so a margin check on cursize
    // alone would let it through; bit has to be checked too.
    msg.bit = 64 * 8 - 3;
    MSG_WriteLong(&msg, -1);
    EXPECT_TRUE(msg.overflowed);
    // Bit 509 is bit 5 of the last byte, so the five bits below it were there before the write and
    // must survive.
    EXPECT_EQ(exact[63] & 0x1f, 0xcc & 0x1f);
}

TEST(MsgWrite, BadBitCountsAreDrops) {
    Message m;
    // Valid widths run from -31 to 32 without 0. A drop leaves the message usable, as the -31
    // round trip on the same message shows.
    for (int bits : {0, 33, -32}) {
        EXPECT_DROP(MSG_WriteBits(&m.msg, 1, bits), "MSG_WriteBits: bad bits " + std::to_string(bits));
    }
    MSG_WriteBits(&m.msg, -5, -31);
    m.Rewind();
    EXPECT_EQ(MSG_ReadBits(&m.msg, -31), -5);

    Message oob;
    oob.msg.oob = true;
    // Out-of-band mode accepts a signed width too, but only whole-value sizes: 12 and 7 bits are
    // drops there, though both are fine in a bit stream.
    MSG_WriteBits(&oob.msg, -1, -8);
    EXPECT_EQ(oob.msg.cursize, 1);
    EXPECT_DROP(MSG_WriteBits(&oob.msg, 1, 12), "MSG_WriteBits: can't write 12 bits out-of-band");
    EXPECT_DROP(MSG_ReadBits(&oob.msg, 7), "can't read 7 bits");
}

TEST(MsgWrite, UncompressedSizeCountsSignedWidths) {
    Message m;
    MSG_WriteBits(&m.msg, 1, 8);
    MSG_WriteBits(&m.msg, -1, -5);
    MSG_WriteBits(&m.msg, 3, 2);
    // The width is added with its sign, so a signed field lowers the total: 8 - 5 + 2 = 5, not 15.
    EXPECT_EQ(m.msg.uncompsize, 8 - 5 + 2);
}

TEST(MsgOutOfBand, LittleEndianBytes) {
    Message m;
    m.msg.oob = true;
    MSG_WriteLong(&m.msg, 0x11223344);
    // Out-of-band sizes are exact, without the extra byte that a bit stream counts: four bytes
    // give cursize 4 and bit 32.
    EXPECT_EQ(m.msg.cursize, 4);
    EXPECT_EQ(m.msg.bit, 32);
    MSG_WriteShort(&m.msg, 0xffff);
    MSG_WriteByte(&m.msg, 0x1ab);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xff, 0xff, 0xab}));

    m.Rewind();
    EXPECT_EQ(MSG_ReadLong(&m.msg), 0x11223344);
    EXPECT_EQ(MSG_ReadBits(&m.msg, 16), 0xffff);
    // Stepping readcount back by two reads the same bytes again: 0xffff is 65535 through
    // MSG_ReadBits with width 16 but -1 through MSG_ReadShort, which is signed. Out-of-band reads
    // take their position from readcount.
    m.msg.readcount -= 2;
    EXPECT_EQ(MSG_ReadShort(&m.msg), -1);
    EXPECT_EQ(MSG_ReadByte(&m.msg), 0xab);
    EXPECT_EQ(m.msg.readcount, m.msg.cursize);
    EXPECT_EQ(MSG_ReadByte(&m.msg), -1);
    EXPECT_EQ(MSG_ReadShort(&m.msg), -1);
    EXPECT_EQ(MSG_ReadLong(&m.msg), -1);
}

// A channel packet: header read byte-wise, the rest as a bit stream from where the header ended.
TEST(MsgOutOfBand, SwitchesToBitStreamMidMessage) {
    Message m;
    m.msg.oob = true;
    MSG_WriteLong(&m.msg, 42);
    // The string starts at bit 32, right after the header. Nothing in the data marks the switch,
    // so the reader has to clear oob at the same point.
    m.msg.oob = false;
    MSG_WriteString(&m.msg, "hi");
    m.msg.oob = true;
    m.Rewind();
    EXPECT_EQ(MSG_ReadLong(&m.msg), 42);
    m.msg.oob = false;
    EXPECT_STREQ(MSG_ReadString(&m.msg), "hi");
}

TEST(MsgRead, PastTheEnd) {
    Message m;
    MSG_WriteByte(&m.msg, 7);
    m.Rewind();
    EXPECT_EQ(MSG_ReadByte(&m.msg), 7);
    // The last byte still holds unused bits after the code of 7, and they might decode into
    // something, so the position is moved to the real end by hand.
    m.msg.readcount = m.msg.cursize;
    m.msg.bit = m.msg.cursize * 8;
    EXPECT_EQ(MSG_ReadByte(&m.msg), -1);
    uint8_t data[3] = {1, 2, 3};
    MSG_ReadData(&m.msg, data, 3);
    EXPECT_EQ(data[0], 0xff);
    EXPECT_EQ(data[2], 0xff);
}

// Reads beyond a full buffer stop at maxsize: the buffer here ends exactly there.
TEST(MsgRead, NeverTouchesBytesAtOrBeyondMaxsize) {
    for (bool oob : {false, true}) {
        // The storage is exactly maxsize bytes long, so a memory checker would notice a read of
        // even one byte more.
        std::vector<uint8_t> exact(10, 0xff);
        msg_t msg{};
        msg.data = exact.data();
        msg.maxsize = msg.cursize = 10;
        msg.oob = oob;
        // A stored 0xff comes back as 255, so -1 can only mean the end. Ten bytes hold far fewer
        // than 1000 values; the cap just keeps a reader that never reports the end from looping
        // forever.
        int values = 0;
        while (MSG_ReadByte(&msg) != -1 && values < 1000) values++;
        EXPECT_LT(values, 1000);
        for (int i = 0; i < 100; i++) {
            EXPECT_EQ(MSG_ReadLong(&msg), -1);
            MSG_ReadBits(&msg, 32);
        }
        EXPECT_STREQ(MSG_ReadString(&msg), "");
    }
}

TEST(MsgStrings, LengthLimits) {
    struct Case {
        bool big;
        std::size_t length;
        int values;  // bytes on the wire, terminator included
    };
    // The limits are 1024 and 8192 bytes including the terminator. A longer text is not cut but
    // replaced by an empty string, so just the terminator is written and values is 1.
    const Case cases[] = {
        {false, 0, 1}, {false, 1023, 1024}, {false, 1024, 1},
        {true, 8191, 8192}, {true, 8192, 1}, {true, 2000, 2001},
    };
    for (const Case& c : cases) {
        Message m;
        m.msg.oob = true;  // one byte per value
        std::string text(c.length, 'q');
        if (c.big) MSG_WriteBigString(&m.msg, text.c_str());
        else MSG_WriteString(&m.msg, text.c_str());
        EXPECT_EQ(m.msg.cursize, c.values) << c.length;
        m.Rewind();
        std::string back = c.big ? MSG_ReadBigString(&m.msg) : MSG_ReadString(&m.msg);
        EXPECT_EQ(back, c.values == 1 ? "" : text) << c.length;
    }
    Message none;
    // A null pointer is written like an empty string: one zero byte.
    MSG_WriteString(&none.msg, nullptr);
    none.Rewind();
    EXPECT_EQ(MSG_ReadByte(&none.msg), 0);
}

TEST(MsgStrings, ReadersStopAtTheirLimits) {
    Message m;
    m.msg.oob = true;
    std::string text(2000, 'r');
    // The 's' marks where the first read must stop: it returns 1023 characters and leaves this
    // one, so the second read starts with it and returns the other 977.
    text[1023] = 's';
    MSG_WriteBigString(&m.msg, text.c_str());
    // The lengths include the terminator: 8 covers seven characters plus the zero.
    // MSG_ReadStringLine ends at the newline for "abc" and at the zero for "def", consuming both.
    MSG_WriteData(&m.msg, "abc\ndef", 8);
    MSG_WriteData(&m.msg, "\x80\xff%", 4);
    m.Rewind();
    EXPECT_EQ(std::string(MSG_ReadString(&m.msg)), text.substr(0, 1023));
    EXPECT_EQ(std::string(MSG_ReadString(&m.msg)), text.substr(1023));
    EXPECT_STREQ(MSG_ReadStringLine(&m.msg), "abc");
    EXPECT_STREQ(MSG_ReadStringLine(&m.msg), "def");
    // Characters come through unchanged.
    EXPECT_STREQ(MSG_ReadString(&m.msg), "\x80\xff%");
    EXPECT_STREQ(MSG_ReadString(&m.msg), "");
}

TEST(MsgDelta, OneBitWhenEqual) {
    Message m;
    // An unchanged value costs a single flag bit; a changed one is followed by its 16 bits. The
    // reader must pass the same old value, since that is what it returns when the flag says equal.
    MSG_WriteDelta(&m.msg, 5, 5, 16);
    EXPECT_EQ(m.msg.bit, 1);
    MSG_WriteDelta(&m.msg, 5, 300, 16);
    m.Rewind();
    EXPECT_EQ(MSG_ReadDelta(&m.msg, 5, 16), 5);
    EXPECT_EQ(MSG_ReadDelta(&m.msg, 5, 16), 300);
}

TEST(MsgCopy, CopiesIntoItsOwnBuffer) {
    Message source;
    MSG_WriteString(&source.msg, "copied");
    // MSG_Copy is not told the size of the buffer it is given, so the caller has to provide
    // MAX_MSGLEN bytes.
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t copy;
    MSG_Copy(&copy, buffer.data(), &source.msg);
    EXPECT_EQ(copy.data, buffer.data());
    EXPECT_EQ(copy.cursize, source.msg.cursize);
    copy.bit = copy.readcount = 0;
    EXPECT_STREQ(MSG_ReadString(&copy), "copied");

    // The claimed size is one byte above what the buffer holds, so the copy must be refused before
    // any data is moved.
    source.msg.cursize = MAX_MSGLEN + 1;
    EXPECT_DROP(MSG_Copy(&copy, buffer.data(), &source.msg), "MSG_Copy: can't copy 32769 into a smaller 32768 msg_t buffer");
}

} // namespace
