// Delta coding of entity and player states against a state the receiver already has.
#include <cstring>
#include <string>

#include "common/Sprintf.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "net/msg.h"

namespace {

// Integral floats in [-4096, 4095] go as 13 bits, offset by 4096.
constexpr int FLOAT_INT_BITS = 13;
// Half of the 13-bit range. Adding it maps -4096..4095 onto 0..8191, so the number travels
// unsigned and the reader gets the sign back by subtracting.
constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1);
// Bytes one array field takes in the record: 4 per element, although an element goes on the wire
// in 16 bits.
constexpr int ARRAY_BYTES = NETF_ARRAY_COUNT * 4;

// Stands in for a null "from", so that a first transmission runs through the same compare loop and
// sends just the fields that are not zero.
const entityState_t zeroEntity{};
const playerState_t zeroPlayer{};

// Traces come one per entity with the same format: they must not be suppressed as repeats.
Log::Logger& ShowNetLog() {
    static Log::Logger log = Log::defaultLogger.Unsuppressed();
    return log;
}

int ShowNet() {
    // The cvar is looked up once and the pointer kept; intValue is read on each call, so a change
    // of the setting takes effect at once.
    static legacyCvar_t* cl_shownet = Cvar_Get("cl_shownet", "0", 0);
    return cl_shownet ? cl_shownet->intValue : 0;
}

// Levels above 1 trace entities and player states alike; -1 selects entities alone, -2 player
// states alone.
bool TraceEntities() {
    int level = ShowNet();
    return level > 1 || level == -1;
}

bool TracePlayer() {
    int level = ShowNet();
    return level > 1 || level == -2;
}

// The position mark behind " (%i bits)".
int BitMark(int bytes, int bit) {
    // The constant is part of both marks of a pair and cancels out in their difference. A nonzero
    // bit replaces the last whole byte: 10 bytes with bit 3 count as 75, 12 bytes with bit 0 as
    // 96, so 21 bits lie between them.
    int mark = 8 * bytes - GENTITYNUM_BITS;
    if (bit) mark += bit - 8;
    return mark;
}

// Fields are compared and copied as raw 32-bit patterns, whatever their type. memcpy keeps this
// within the aliasing rules, and a NaN equals itself when its bits do, so it is not resent for
// ever.
uint32_t GetField(const void* state, int offset) {
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(state) + offset, 4);
    return value;
}

void SetField(void* state, int offset, uint32_t value) {
    std::memcpy(static_cast<uint8_t*>(state) + offset, &value, 4);
}

float AsFloat(uint32_t raw) {
    float f;
    std::memcpy(&f, &raw, 4);
    return f;
}

uint32_t FromFloat(float f) {
    uint32_t raw;
    std::memcpy(&raw, &f, 4);
    return raw;
}

// Compares whole 4-byte elements, just as the mask loop of the player-state writer does. The two
// must agree, or the last changed field could turn out to have an empty mask.
bool ArrayDiffers(const void* from, const void* to, int offset) {
    return std::memcmp(static_cast<const uint8_t*>(from) + offset, static_cast<const uint8_t*>(to) + offset, ARRAY_BYTES) != 0;
}

// Bit 0 and 13 bits for an integral float in range, else bit 1 and the 32 raw bits.
void WriteFloatValue(msg_t* msg, uint32_t raw) {
    // A NaN fails both range comparisons and so takes the raw path below.
    float f = AsFloat(raw);
    // Range first: converting a float outside int's range is undefined.
    if (f >= -FLOAT_INT_BIAS && f < FLOAT_INT_BIAS) {
        int truncated = static_cast<int>(f);
        // The round trip finds fractions: 100.5 truncates to 100, differs and goes raw, while
        // 100.0 is sent as 100 + 4096 = 4196. Negative zero compares equal to 0 here and arrives
        // as plain zero.
        if (static_cast<float>(truncated) == f) {
            MSG_WriteBits(msg, 0, 1);
            MSG_WriteBits(msg, truncated + FLOAT_INT_BIAS, FLOAT_INT_BITS);
            return;
        }
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, static_cast<int>(raw), 32);
}

// The counterpart of WriteFloatValue, adding the trace text when asked.
uint32_t ReadFloatValue(msg_t* msg, const netField_t& field, std::string* trace) {
    if (MSG_ReadBits(msg, 1) == 0) {
        // Undoes the offset: 4196 on the wire becomes 100, and 0 becomes -4096.
        int truncated = MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
        if (trace) *trace += Str::Sprintf("%s:%i ", field.name, truncated);
        return FromFloat(static_cast<float>(truncated));
    }
    uint32_t raw = static_cast<uint32_t>(MSG_ReadBits(msg, 32));
    if (trace) *trace += Str::Sprintf("%s:%f ", field.name, AsFloat(raw));
    return raw;
}

// Unchanged-field bits, written together: up to 7 zero bits are raw bits of one write, the same
// stream as one write each.
class ZeroBits {
public:
    // Nothing flushes the queue at the end. The loop using it must therefore finish on a changed
    // field, which holds for both writers because they stop at lc, one past the last difference.
    explicit ZeroBits(msg_t* msg_) : msg(msg_) {}
    // Queues the zero bit of an unchanged field, or writes the queue and the one bit of a changed
    // one; true when the field changed and its value is to follow.
    bool Changed(bool differs) {
        if (!differs) {
            if (++count == 7) Flush();
            return false;
        }
        // The queued zeros belong to earlier fields and have to precede this one bit; otherwise
        // the reader would give the value to the wrong field.
        Flush();
        MSG_WriteBits(msg, 1, 1);
        return true;
    }

private:
    void Flush() {
        // A count of 0 is outside what MSG_WriteBits accepts, so an empty queue must not reach it.
        if (count) MSG_WriteBits(msg, 0, count);
        count = 0;
    }

    msg_t* msg;
    // Zero bits still owed to the message, 0 to 6 between calls. Nothing else may write to msg
    // while this is above 0.
    int count = 0;
};

// Called first by both player-state functions, before any bit is written or consumed.
void RequirePlayerTable() {
    if (playerStateFields.empty()) Sys::Drop("no netcode table");
}

} // namespace

// Stream order: entity number, remove bit, changed bit, 8-bit field count lc, then for each field
// below lc a change bit and, if set, a nonzero bit and the value. MSG_ReadDeltaEntity reads the
// same sequence, starting after the number.
void MSG_WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force) {
    if (!to) {
        if (!from) return;
        MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
        MSG_WriteBits(msg, 1, 1);
        if (TraceEntities()) ShowNetLog().Notice("W|%3i: #%-3i remove", msg->cursize, from->number);
        return;
    }
    if (to->number < 0 || to->number >= MAX_GENTITIES) Sys::Error("MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
    if (!from) from = &zeroEntity;

    // First pass: lc ends as one past the last differing field. If fields 0 and 4 differ, lc is 5
    // and the fields after them cost nothing. The pass also feeds the counters that "fieldinfo"
    // sorts by.
    int lc = 0;
    for (std::size_t i = 0; i < entityStateFields.size(); i++) {
        netField_t& field = entityStateFields[i];
        if (GetField(from, field.offset) != GetField(to, field.offset)) {
            field.used++;
            lc = static_cast<int>(i) + 1;
        }
    }

    // The number is not in the field table, so two states that differ in nothing else count as
    // unchanged.
    if (lc == 0) {
        if (!force) return;
        MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
        // Not removed, then not changed: the reader copies its old state and sets the number.
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, 0, 1);
        return;
    }

    MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, lc, 8);
    ZeroBits unchanged(msg);
    for (int i = 0; i < lc; i++) {
        const netField_t& field = entityStateFields[i];
        uint32_t value = GetField(to, field.offset);
        // The bit for an unchanged field may still be queued after this call; continuing without a
        // write keeps the order intact.
        if (!unchanged.Changed(value != GetField(from, field.offset))) continue;
        // Entity floats carry a zero bit in front of the float form. A changed field that became 0
        // takes 2 bits, a small integral one 1 + 1 + 1 + 13 = 16, and any other 35.
        if (field.bits == NETF_FLOAT_BITS) {
            // Negative zero takes the zero shortcut too.
            if (AsFloat(value) == 0.0f) {
                MSG_WriteBits(msg, 0, 1);
                continue;
            }
            MSG_WriteBits(msg, 1, 1);
            WriteFloatValue(msg, value);
        } else if (value == 0) {
            MSG_WriteBits(msg, 0, 1);
        } else {
            MSG_WriteBits(msg, 1, 1);
            MSG_WriteBits(msg, static_cast<int>(value), field.bits);
        }
    }
}

void MSG_ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number) {
    if (number < 0 || number >= MAX_GENTITIES) Sys::Drop("Bad delta entity number: %i", number);
    if (!from) from = &zeroEntity;
    bool tracing = TraceEntities();
    // The caller has already consumed the entity number, so the traced bit count does not include
    // it.
    int startBit = BitMark(msg->readcount, msg->bit);

    if (MSG_ReadBits(msg, 1) == 1) {
        std::memset(to, 0, sizeof(*to));
        // A removed entity is recognised by this number; the rest of the state is zero.
        to->number = ENTITYNUM_NONE;
        if (tracing) ShowNetLog().Notice("%3i: #%-3i remove", msg->readcount, number);
        return;
    }
    if (MSG_ReadBits(msg, 1) == 0) {
        // The caller may decode in place, in which case there is nothing to copy. The number is
        // set afterwards because the old state can hold another one, as the zero state does.
        if (to != from) *to = *from;
        to->number = number;
        return;
    }

    int lc = MSG_ReadBits(msg, 8);
    // A count read past the end is meaningless, and one above the table size would index fields
    // that do not exist. A count equal to the size is valid.
    if (msg->readcount > msg->cursize || lc > static_cast<int>(entityStateFields.size())) Sys::Drop("invalid entityState field count");

    std::string trace;
    std::string* out = tracing ? &trace : nullptr;
    if (tracing) trace = Str::Sprintf("%3i: #%-3i ", msg->readcount, number);
    to->number = number;
    // Runs over the whole table, not just to lc, because "to" was not filled beforehand: fields
    // from lc on are copied from "from". The test of i comes before the read, so no bit is
    // consumed for them.
    for (std::size_t i = 0; i < entityStateFields.size(); i++) {
        const netField_t& field = entityStateFields[i];
        uint32_t value = GetField(from, field.offset);
        if (static_cast<int>(i) < lc && MSG_ReadBits(msg, 1)) {
            if (field.bits == NETF_FLOAT_BITS) {
                value = MSG_ReadBits(msg, 1) ? ReadFloatValue(msg, field, out) : FromFloat(0.0f);
            } else if (MSG_ReadBits(msg, 1) == 0) {
                value = 0;
            } else {
                value = static_cast<uint32_t>(MSG_ReadBits(msg, field.bits));
                if (out) *out += Str::Sprintf("%s:%i ", field.name, static_cast<int>(value));
            }
        }
        // Safe when "to" is "from", since the old value was fetched before this store.
        SetField(to, field.offset, value);
    }
    if (tracing) {
        trace += Str::Sprintf(" (%i bits)", BitMark(msg->readcount, msg->bit) - startBit);
        ShowNetLog().Notice(trace);
    }
}

// Unlike entities, player states have no number, remove bit or nonzero bit, and may hold array
// fields.
void MSG_WriteDeltaPlayerstate(msg_t* msg, const playerState_t* from, const playerState_t* to) {
    RequirePlayerTable();
    if (!from) from = &zeroPlayer;
    bool tracing = TracePlayer();
    int startSize = msg->cursize;
    int startBit = BitMark(msg->cursize, msg->bit);

    int lc = 0;
    for (std::size_t i = 0; i < playerStateFields.size(); i++) {
        netField_t& field = playerStateFields[i];
        bool differs = field.bits == NETF_ARRAY_BITS ? ArrayDiffers(from, to, field.offset)
                                                     : GetField(from, field.offset) != GetField(to, field.offset);
        if (differs) {
            field.used++;
            lc = static_cast<int>(i) + 1;
        }
    }

    // Sent even when it is 0, since the reader expects it in any case; an unchanged state thus
    // costs these 8 bits.
    MSG_WriteBits(msg, lc, 8);
    ZeroBits unchanged(msg);
    for (int i = 0; i < lc; i++) {
        const netField_t& field = playerStateFields[i];
        if (field.bits == NETF_ARRAY_BITS) {
            int mask = 0;
            for (int k = 0; k < NETF_ARRAY_COUNT; k++) {
                // Bit k stands for element k. If elements 0 and 3 changed, the mask is 9 and two
                // 16-bit values follow it, lowest index first.
                if (GetField(from, field.offset + 4 * k) != GetField(to, field.offset + 4 * k)) mask |= 1 << k;
            }
            if (!unchanged.Changed(mask != 0)) continue;
            MSG_WriteBits(msg, mask, 16);
            for (int k = 0; k < NETF_ARRAY_COUNT; k++) {
                if (mask & (1 << k)) MSG_WriteBits(msg, static_cast<int>(GetField(to, field.offset + 4 * k)), 16);
            }
            continue;
        }
        uint32_t value = GetField(to, field.offset);
        if (!unchanged.Changed(value != GetField(from, field.offset))) continue;
        // No zero shortcut here: a float that became 0 goes in the 13-bit form, an integer in its
        // full width.
        if (field.bits == NETF_FLOAT_BITS) WriteFloatValue(msg, value);
        else MSG_WriteBits(msg, static_cast<int>(value), field.bits);
    }
    if (tracing) {
        ShowNetLog().Notice("W|%3i: playerstate  (%i bits)", startSize, BitMark(msg->cursize, msg->bit) - startBit);
    }
}

void MSG_ReadDeltaPlayerstate(msg_t* msg, const playerState_t* from, playerState_t* to) {
    RequirePlayerTable();
    if (!from) from = &zeroPlayer;
    bool tracing = TracePlayer();
    int startBit = BitMark(msg->readcount, msg->bit);
    // Starts from the old state, so the loop has to store just the changed fields. The length is
    // the size installed with the table, not that of playerState_t.
    if (to != from) std::memcpy(to, from, MSG_PlayerStateSize());

    int lc = MSG_ReadBits(msg, 8);
    if (msg->readcount > msg->cursize || lc > static_cast<int>(playerStateFields.size())) Sys::Drop("invalid playerState field count");

    std::string trace;
    std::string* out = tracing ? &trace : nullptr;
    if (tracing) trace = Str::Sprintf("%3i: playerstate ", msg->readcount);
    for (int i = 0; i < lc; i++) {
        const netField_t& field = playerStateFields[i];
        if (MSG_ReadBits(msg, 1) == 0) continue;
        if (field.bits == NETF_ARRAY_BITS) {
            // Array fields are traced by name alone, and at level 4 only.
            if (tracing && ShowNet() == 4) trace += Str::Sprintf("%s ", field.name);
            // Past the end the mask reads as -1: all bits set.
            int mask = MSG_ReadShort(msg) & 0xffff;
            for (int k = 0; k < NETF_ARRAY_COUNT; k++) {
                // Elements without a mask bit have no value in the stream and keep the one copied
                // from "from".
                if (mask & (1 << k)) SetField(to, field.offset + 4 * k, static_cast<uint32_t>(MSG_ReadShort(msg)));
            }
        } else if (field.bits == NETF_FLOAT_BITS) {
            SetField(to, field.offset, ReadFloatValue(msg, field, out));
        } else {
            int value = MSG_ReadBits(msg, field.bits);
            if (out) *out += Str::Sprintf("%s:%i ", field.name, value);
            SetField(to, field.offset, static_cast<uint32_t>(value));
        }
    }
    if (tracing) {
        trace += Str::Sprintf(" (%i bits)", BitMark(msg->readcount, msg->bit) - startBit);
        ShowNetLog().Notice(trace);
    }
}
