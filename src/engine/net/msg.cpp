// The message buffer: byte writes in out-of-band mode, Huffman-coded bit stream otherwise.
#include "net/msg.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "framework/Errors.h"
#include "framework/Log.h"
#include "net/huffman.h"

namespace {

// One write of up to 32 bits (at most four codes) must always fit in this margin.
constexpr int WRITE_MARGIN = 32;

bool ValidWidth(int bits) {
    return bits >= 1 && bits <= 32;
}

// The 8 bytes from p as one little-endian word.
uint64_t Load64(const uint8_t* p) {
    static_assert(std::endian::native == std::endian::little, "the fast paths load little-endian words");
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Puts count bits (at most 57) at msg->bit. A byte entered at its bit 0 is cleared first, a byte
// entered part way keeps its lower bits; nothing at or beyond maxsize is written.
void PutStreamBits(msg_t* msg, uint64_t bits, int count) {
    int first = msg->bit >> 3;
    int offset = msg->bit & 7;
    int last = (msg->bit + count - 1) >> 3;
    if (first >= 0 && last < msg->maxsize) {
        uint8_t* out = msg->data + first;
        uint64_t word = (bits << offset) | (offset ? out[0] : 0);
        for (int i = 0; i <= last - first; i++) out[i] = static_cast<uint8_t>(word >> (8 * i));
        msg->bit += count;
        return;
    }
    // Only a caller that moved bit to the end of the buffer gets here.
    huffBits_t put{msg->data, msg->bit, msg->maxsize * 8};
    Huffman_PutBits(&put, static_cast<uint32_t>(bits), count < 32 ? count : 32);
    if (count > 32) Huffman_PutBits(&put, static_cast<uint32_t>(bits >> 32), count - 32);
    msg->bit = put.bit;
    msg->overflowed = true;
}

// The next 25 or more bits from msg->bit, lowest first; bytes at or beyond maxsize read as 0.
uint32_t PeekStreamBits(const msg_t* msg) {
    int first = msg->bit >> 3;
    int offset = msg->bit & 7;
    const uint8_t* in = msg->data + first;
    uint32_t word;
    if (first >= 0 && first + 4 <= msg->maxsize) {
        word = in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
    } else {
        word = 0;
        for (int i = 0; i < 4; i++) {
            if (first + i >= 0 && first + i < msg->maxsize) word |= static_cast<uint32_t>(in[i]) << (8 * i);
        }
    }
    return word >> offset;
}

// Decodes one symbol of the static code at msg->bit.
int ReadSymbol(msg_t* msg, const huffStaticTables_t& tables) {
    uint16_t entry = tables.decode[PeekStreamBits(msg) & ((1u << HUFF_PEEK_BITS) - 1)];
    msg->bit += entry >> 8;
    return entry & 0xff;
}

// MSG_WriteByte for each byte while the 32-byte margin surely holds; returns how many it wrote.
int WriteStreamBytes(msg_t* msg, const uint8_t* bytes, int length, const huffStaticTables_t& tables) {
    if (msg->bit < 0 || msg->cursize != (msg->bit >> 3) + 1) return 0;
    int bit = msg->bit;
    int at = bit >> 3;
    int used = bit & 7;
    // A byte entered part way keeps what it holds; a byte entered at bit 0 starts cleared.
    uint64_t pending = used ? msg->data[at] : 0;
    int i = 0;
    while (i < length && (bit >> 3) + 1 + WRITE_MARGIN <= msg->maxsize) {
        const huffCode_t& code = tables.codes[bytes[i++]];
        pending |= static_cast<uint64_t>(code.bits) << used;
        used += code.length;
        bit += code.length;
        if (used >= 32) {
            for (int k = 0; k < 4; k++) msg->data[at + k] = static_cast<uint8_t>(pending >> (8 * k));
            pending >>= 32;
            used -= 32;
            at += 4;
        }
    }
    for (int k = 0; 8 * k < used; k++) msg->data[at + k] = static_cast<uint8_t>(pending >> (8 * k));
    msg->uncompsize += 8 * i;
    msg->bit = bit;
    msg->cursize = (bit >> 3) + 1;
    return i;
}

// Bulk decoding of the static code with the group table. Each look-up yields up to three
// symbols from at most HUFF_GROUP_BITS bits; LOOKUPS of them fit in the 57 or more bits one
// 8-byte load holds. A look-up waits for the one before it, so a long run is decoded as two
// halves side by side: the second half starts at a guessed bit, which need not be a code
// boundary, and its output counts only from the first look-up start the first half meets
// exactly. From a shared bit on, both read the same symbols, so the copy is exact; a guess
// that never meets costs only the wasted work.
constexpr uint32_t GROUP_MASK = (1u << HUFF_GROUP_BITS) - 1;
constexpr int LOOKUPS = 57 / HUFF_GROUP_BITS;
static_assert(LOOKUPS >= 1, "a look-up must fit in one load");
// Room of the second half, on the stack: its output and, per look-up, where it started.
constexpr int SECOND_HALF_BYTES = 4096;
constexpr int SECOND_HALF_LOOKUPS = 2048;
// Shorter reads gain too little to pay for the meeting.
constexpr int MIN_SPLIT_BYTES = 128;
// Where the second half starts: half way through the data, or sooner when the read wants less,
// taking codes as 8 bits long, as text's are; more is read than wanted only at the end.
constexpr int64_t GUESSED_BITS_PER_BYTE = 8;

struct GroupCursor {
    int64_t bit;
    int out;
};

// LOOKUPS look-ups from the cursor; four bytes are stored per look-up at out.
template <typename Record> inline void DecodeGroups(const uint8_t* data, const uint32_t* groups, uint8_t* out, GroupCursor& cursor, Record&& record) {
    uint64_t word = Load64(data + (cursor.bit >> 3)) >> (cursor.bit & 7);
    for (int k = 0; k < LOOKUPS; k++) {
        record(cursor);
        const uint32_t entry = groups[word & GROUP_MASK];
        const uint32_t symbols = entry >> 8;
        std::memcpy(out + cursor.out, &symbols, 4);
        cursor.out += (entry >> 6) & 3;
        // Bits 0-5 are the length; the shift reads only those.
        word >>= entry & 63;
        cursor.bit += entry & 63;
    }
}

struct NoRecord {
    void operator()(const GroupCursor&) const {}
};

// Decodes [a.bit, bitLimit) two ways; a ends where the first half, with the second half's
// output appended when they met, ends. lastStart bounds a.out before each round of look-ups.
void DecodeSplit(const uint8_t* data, const huffStaticTables_t& tables, uint8_t* bytes, int length, int lastStart, int64_t bitLimit, GroupCursor& a) {
    uint8_t spare[SECOND_HALF_BYTES];
    // Bit positions fit in an int, as msg->bit does.
    struct Start {
        int bit;
        int out;
    };
    Start starts[SECOND_HALF_LOOKUPS + 1];
    int recorded = 0;
    const int64_t split = a.bit + std::min<int64_t>((bitLimit - a.bit) / 2, GUESSED_BITS_PER_BYTE * length / 2);
    GroupCursor b{split, 0};
    auto record = [&](const GroupCursor& at) { starts[recorded++] = {static_cast<int>(at.bit), at.out}; };
    constexpr int spareLastStart = SECOND_HALF_BYTES - 3 * LOOKUPS - 1;
    while (a.out <= lastStart && a.bit < split && b.out <= spareLastStart && recorded + LOOKUPS <= SECOND_HALF_LOOKUPS && b.bit < bitLimit) {
        DecodeGroups(data, tables.groups, bytes, a, NoRecord());
        DecodeGroups(data, tables.groups, spare, b, record);
    }
    while (a.out <= lastStart && a.bit < split) DecodeGroups(data, tables.groups, bytes, a, NoRecord());
    starts[recorded] = {static_cast<int>(b.bit), b.out};

    // Symbol by symbol from here, every code boundary of the first half is seen.
    int meet = 0;
    while (meet <= recorded) {
        if (starts[meet].bit < a.bit) {
            meet++;
            continue;
        }
        if (starts[meet].bit == a.bit) break;
        if (a.out >= length || a.bit >= bitLimit) return;
        const uint64_t word = Load64(data + (a.bit >> 3)) >> (a.bit & 7);
        const uint16_t entry = tables.decode[word & ((1u << HUFF_PEEK_BITS) - 1)];
        // The escape code takes no bits: the meeting point can never come.
        if ((entry >> 8) == 0) return;
        bytes[a.out++] = static_cast<uint8_t>(entry & 0xff);
        a.bit += entry >> 8;
    }
    if (meet > recorded) return;
    // The latest start whose output still fits.
    int last = recorded;
    while (last > meet && a.out + (starts[last].out - starts[meet].out) > length) last--;
    const int copied = starts[last].out - starts[meet].out;
    std::memcpy(bytes + a.out, spare + starts[meet].out, copied);
    a.out += copied;
    a.bit = starts[last].bit;
}

// MSG_ReadByte for each byte while the codes surely end inside the data; returns how many it read.
int ReadStreamBytes(msg_t* msg, uint8_t* bytes, int length, const huffStaticTables_t& tables) {
    if (msg->bit < 0 || msg->cursize > msg->maxsize) return 0;
    // Loads must lie inside the buffer and the bits they decode inside the data; each look-up
    // stores four bytes, so one byte of the output beyond its symbols must be free.
    const int64_t bitLimit = std::min<int64_t>((static_cast<int64_t>(msg->maxsize) - 7) * 8,
                                               static_cast<int64_t>(msg->cursize) * 8 - LOOKUPS * HUFF_GROUP_BITS);
    const int lastStart = length - 3 * LOOKUPS - 1;
    GroupCursor cursor{msg->bit, 0};
    if (length >= MIN_SPLIT_BYTES && bitLimit - cursor.bit >= GUESSED_BITS_PER_BYTE * MIN_SPLIT_BYTES) DecodeSplit(msg->data, tables, bytes, length, lastStart, bitLimit, cursor);
    while (cursor.out <= lastStart && cursor.bit < bitLimit) DecodeGroups(msg->data, tables.groups, bytes, cursor, NoRecord());
    msg->bit = static_cast<int>(cursor.bit);
    int i = cursor.out;
    while (i < length && ((msg->bit + HUFF_PEEK_BITS) >> 3) < msg->cursize) bytes[i++] = static_cast<uint8_t>(ReadSymbol(msg, tables));
    if (i) msg->readcount = (msg->bit >> 3) + 1;
    return i;
}

void WriteText(msg_t* msg, const char* s, int limit, const char* tooLong) {
    if (!s) {
        MSG_WriteByte(msg, 0);
        return;
    }
    std::size_t length = std::strlen(s);
    if (length >= static_cast<std::size_t>(limit)) {
        Log::Notice(tooLong);
        MSG_WriteByte(msg, 0);
        return;
    }
    MSG_WriteData(msg, s, static_cast<int>(length) + 1);
}

// Stops at a zero, at the end of the data or when the buffer is full; the stopping value is not stored.
char* ReadText(msg_t* msg, char* buffer, int size, bool stopAtNewline) {
    int length = 0;
    while (length < size - 1) {
        int c = MSG_ReadByte(msg);
        if (c == -1 || c == 0) break;
        if (stopAtNewline && c == '\n') break;
        buffer[length++] = static_cast<char>(c);
    }
    buffer[length] = '\0';
    return buffer;
}

} // namespace

// The static code is built by the first bit-stream read or write, not here: the event loop
// prepares a message on every pass, also when nothing arrives.
void MSG_Init(msg_t* msg, uint8_t* buffer) {
    std::memset(msg, 0, sizeof(*msg));
    msg->data = buffer;
    msg->maxsize = MAX_MSGLEN;
}

void MSG_Copy(msg_t* dest, uint8_t* buffer, const msg_t* src) {
    if (src->cursize < 0 || src->cursize > MAX_MSGLEN) {
        Sys::Drop("MSG_Copy: can't copy %d into a smaller %d msg_t buffer", src->cursize, MAX_MSGLEN);
    }
    *dest = *src;
    dest->data = buffer;
    // The copy may not claim more room than its own buffer has.
    if (dest->maxsize > MAX_MSGLEN) dest->maxsize = MAX_MSGLEN;
    std::memcpy(buffer, src->data, src->cursize);
}

void MSG_WriteBits(msg_t* msg, int value, int bits) {
    msg->uncompsize += bits;
    if (msg->maxsize - msg->cursize < WRITE_MARGIN) {
        msg->overflowed = true;
        return;
    }
    if (bits == 0 || bits < -31 || bits > 32) Sys::Drop("MSG_WriteBits: bad bits %i", bits);
    if (bits < 0) bits = -bits;

    uint32_t v = static_cast<uint32_t>(value);
    if (msg->oob) {
        if (bits != 8 && bits != 16 && bits != 32) Sys::Drop("MSG_WriteBits: can't write %i bits out-of-band", bits);
        for (int i = 0; i < bits / 8; i++) msg->data[msg->cursize + i] = static_cast<uint8_t>(v >> (8 * i));
        msg->cursize += bits / 8;
        msg->bit += bits;
        return;
    }

    // The raw low bits, then one code per whole byte, gathered into one put.
    const huffStaticTables_t& tables = Huffman_StaticTables();
    if (bits < 32) v &= (1u << bits) - 1;
    int raw = bits & 7;
    uint64_t stream = v & ((1u << raw) - 1);
    int length = raw;
    v >>= raw;
    for (int group = raw; group < bits; group += 8) {
        const huffCode_t& code = tables.codes[v & 0xff];
        stream |= static_cast<uint64_t>(code.bits) << length;
        length += code.length;
        v >>= 8;
    }
    PutStreamBits(msg, stream, length);
    msg->cursize = (msg->bit >> 3) + 1;
}

void MSG_WriteByte(msg_t* msg, int c) {
    MSG_WriteBits(msg, c, 8);
}

void MSG_WriteShort(msg_t* msg, int c) {
    MSG_WriteBits(msg, c, 16);
}

void MSG_WriteLong(msg_t* msg, int c) {
    MSG_WriteBits(msg, c, 32);
}

void MSG_WriteData(msg_t* msg, const void* data, int length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int i = 0;
    while (i < length) {
        if (!msg->oob) i += WriteStreamBytes(msg, bytes + i, length - i, Huffman_StaticTables());
        // One byte the careful way: the first after a mode change, or one that meets the margin.
        if (i < length) MSG_WriteByte(msg, bytes[i++]);
    }
}

void MSG_WriteString(msg_t* msg, const char* s) {
    WriteText(msg, s, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS exceeded");
}

void MSG_WriteBigString(msg_t* msg, const char* s) {
    WriteText(msg, s, BIG_INFO_STRING, "MSG_WriteBigString: BIG_INFO_STRING exceeded");
}

void MSG_WriteDelta(msg_t* msg, int oldV, int newV, int bits) {
    if (oldV == newV) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, newV, bits);
}

int MSG_ReadBits(msg_t* msg, int bits) {
    bool sign = bits < 0;
    int n = sign ? -bits : bits;
    if (!ValidWidth(n)) Sys::Drop("can't read %d bits", bits);

    uint32_t value = 0;
    if (msg->oob) {
        if (n != 8 && n != 16 && n != 32) Sys::Drop("can't read %d bits", bits);
        for (int i = 0; i < n / 8; i++) {
            int at = msg->readcount + i;
            if (at >= 0 && at < msg->maxsize) value |= static_cast<uint32_t>(msg->data[at]) << (8 * i);
        }
        msg->readcount += n / 8;
        msg->bit += n;
    } else {
        const huffStaticTables_t& tables = Huffman_StaticTables();
        int raw = n & 7;
        if (raw) {
            value = PeekStreamBits(msg) & ((1u << raw) - 1);
            msg->bit += raw;
        }
        for (int group = raw; group < n; group += 8) value |= static_cast<uint32_t>(ReadSymbol(msg, tables)) << group;
        msg->readcount = (msg->bit >> 3) + 1;
    }
    if (sign && n < 32 && (value & (1u << (n - 1)))) value |= ~0u << n;
    return static_cast<int>(value);
}

int MSG_ReadByte(msg_t* msg) {
    int c = static_cast<uint8_t>(MSG_ReadBits(msg, 8));
    return msg->readcount > msg->cursize ? -1 : c;
}

int MSG_ReadShort(msg_t* msg) {
    int c = static_cast<int16_t>(MSG_ReadBits(msg, 16));
    return msg->readcount > msg->cursize ? -1 : c;
}

int MSG_ReadLong(msg_t* msg) {
    int c = MSG_ReadBits(msg, 32);
    return msg->readcount > msg->cursize ? -1 : c;
}

void MSG_ReadData(msg_t* msg, void* data, int length) {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    int i = msg->oob ? 0 : ReadStreamBytes(msg, bytes, length, Huffman_StaticTables());
    for (; i < length; i++) bytes[i] = static_cast<uint8_t>(MSG_ReadByte(msg));
}

char* MSG_ReadString(msg_t* msg) {
    static char buffer[MAX_STRING_CHARS];
    return ReadText(msg, buffer, sizeof(buffer), false);
}

char* MSG_ReadBigString(msg_t* msg) {
    static char buffer[BIG_INFO_STRING];
    return ReadText(msg, buffer, sizeof(buffer), false);
}

char* MSG_ReadStringLine(msg_t* msg) {
    static char buffer[MAX_STRING_CHARS];
    return ReadText(msg, buffer, sizeof(buffer), true);
}

int MSG_ReadDelta(msg_t* msg, int oldV, int bits) {
    if (MSG_ReadBits(msg, 1)) return MSG_ReadBits(msg, bits);
    return oldV;
}
