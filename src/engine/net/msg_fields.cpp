// The field tables of delta coding: the fixed entity table, the module's player-state table and "fieldinfo".
#include <algorithm>
#include <cstddef>

#include "common/Sprintf.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "net/msg.h"

// The wire order; it differs from the record order at loopSound, frame and generic1.
std::vector<netField_t> entityStateFields = {
    {"eType", offsetof(entityState_t, eType), 8, 0},
    {"eFlags", offsetof(entityState_t, eFlags), 24, 0},
    {"pos.trType", offsetof(entityState_t, pos.trType), 8, 0},
    {"pos.trTime", offsetof(entityState_t, pos.trTime), 32, 0},
    {"pos.trDuration", offsetof(entityState_t, pos.trDuration), 32, 0},
    {"pos.trBase[ 0 ]", offsetof(entityState_t, pos.trBase[0]), NETF_FLOAT_BITS, 0},
    {"pos.trBase[ 1 ]", offsetof(entityState_t, pos.trBase[1]), NETF_FLOAT_BITS, 0},
    {"pos.trBase[ 2 ]", offsetof(entityState_t, pos.trBase[2]), NETF_FLOAT_BITS, 0},
    {"pos.trDelta[ 0 ]", offsetof(entityState_t, pos.trDelta[0]), NETF_FLOAT_BITS, 0},
    {"pos.trDelta[ 1 ]", offsetof(entityState_t, pos.trDelta[1]), NETF_FLOAT_BITS, 0},
    {"pos.trDelta[ 2 ]", offsetof(entityState_t, pos.trDelta[2]), NETF_FLOAT_BITS, 0},
    {"apos.trType", offsetof(entityState_t, apos.trType), 8, 0},
    {"apos.trTime", offsetof(entityState_t, apos.trTime), 32, 0},
    {"apos.trDuration", offsetof(entityState_t, apos.trDuration), 32, 0},
    {"apos.trBase[ 0 ]", offsetof(entityState_t, apos.trBase[0]), NETF_FLOAT_BITS, 0},
    {"apos.trBase[ 1 ]", offsetof(entityState_t, apos.trBase[1]), NETF_FLOAT_BITS, 0},
    {"apos.trBase[ 2 ]", offsetof(entityState_t, apos.trBase[2]), NETF_FLOAT_BITS, 0},
    {"apos.trDelta[ 0 ]", offsetof(entityState_t, apos.trDelta[0]), NETF_FLOAT_BITS, 0},
    {"apos.trDelta[ 1 ]", offsetof(entityState_t, apos.trDelta[1]), NETF_FLOAT_BITS, 0},
    {"apos.trDelta[ 2 ]", offsetof(entityState_t, apos.trDelta[2]), NETF_FLOAT_BITS, 0},
    {"time", offsetof(entityState_t, time), 32, 0},
    {"time2", offsetof(entityState_t, time2), 32, 0},
    {"origin[ 0 ]", offsetof(entityState_t, origin[0]), NETF_FLOAT_BITS, 0},
    {"origin[ 1 ]", offsetof(entityState_t, origin[1]), NETF_FLOAT_BITS, 0},
    {"origin[ 2 ]", offsetof(entityState_t, origin[2]), NETF_FLOAT_BITS, 0},
    {"origin2[ 0 ]", offsetof(entityState_t, origin2[0]), NETF_FLOAT_BITS, 0},
    {"origin2[ 1 ]", offsetof(entityState_t, origin2[1]), NETF_FLOAT_BITS, 0},
    {"origin2[ 2 ]", offsetof(entityState_t, origin2[2]), NETF_FLOAT_BITS, 0},
    {"angles[ 0 ]", offsetof(entityState_t, angles[0]), NETF_FLOAT_BITS, 0},
    {"angles[ 1 ]", offsetof(entityState_t, angles[1]), NETF_FLOAT_BITS, 0},
    {"angles[ 2 ]", offsetof(entityState_t, angles[2]), NETF_FLOAT_BITS, 0},
    {"angles2[ 0 ]", offsetof(entityState_t, angles2[0]), NETF_FLOAT_BITS, 0},
    {"angles2[ 1 ]", offsetof(entityState_t, angles2[1]), NETF_FLOAT_BITS, 0},
    {"angles2[ 2 ]", offsetof(entityState_t, angles2[2]), NETF_FLOAT_BITS, 0},
    {"otherEntityNum", offsetof(entityState_t, otherEntityNum), GENTITYNUM_BITS, 0},
    {"otherEntityNum2", offsetof(entityState_t, otherEntityNum2), GENTITYNUM_BITS, 0},
    {"groundEntityNum", offsetof(entityState_t, groundEntityNum), GENTITYNUM_BITS, 0},
    {"loopSound", offsetof(entityState_t, loopSound), 8, 0},
    {"constantLight", offsetof(entityState_t, constantLight), 32, 0},
    {"modelindex", offsetof(entityState_t, modelindex), 9, 0},
    {"modelindex2", offsetof(entityState_t, modelindex2), 9, 0},
    {"frame", offsetof(entityState_t, frame), 16, 0},
    {"clientNum", offsetof(entityState_t, clientNum), 8, 0},
    {"solid", offsetof(entityState_t, solid), 24, 0},
    {"event", offsetof(entityState_t, event), 10, 0},
    {"eventParm", offsetof(entityState_t, eventParm), 8, 0},
    {"eventSequence", offsetof(entityState_t, eventSequence), 8, 0},
    {"events[ 0 ]", offsetof(entityState_t, events[0]), 8, 0},
    {"events[ 1 ]", offsetof(entityState_t, events[1]), 8, 0},
    {"events[ 2 ]", offsetof(entityState_t, events[2]), 8, 0},
    {"events[ 3 ]", offsetof(entityState_t, events[3]), 8, 0},
    {"eventParms[ 0 ]", offsetof(entityState_t, eventParms[0]), 8, 0},
    {"eventParms[ 1 ]", offsetof(entityState_t, eventParms[1]), 8, 0},
    {"eventParms[ 2 ]", offsetof(entityState_t, eventParms[2]), 8, 0},
    {"eventParms[ 3 ]", offsetof(entityState_t, eventParms[3]), 8, 0},
    {"weapon", offsetof(entityState_t, weapon), 8, 0},
    {"legsAnim", offsetof(entityState_t, legsAnim), 10, 0},
    {"torsoAnim", offsetof(entityState_t, torsoAnim), 10, 0},
    {"generic1", offsetof(entityState_t, generic1), 10, 0},
    {"misc", offsetof(entityState_t, misc), 16, 0},
    {"weaponAnim", offsetof(entityState_t, weaponAnim), 10, 0},
};

// Replaced as a whole by MSG_SetPlayerStateFields together with the record size. The delta writer
// raises the "used" counters in these entries, so a newly installed table starts with the counts
// it brings along.
std::vector<netField_t> playerStateFields;

namespace {

// One text for every reason of refusal.
constexpr const char* BAD_TABLE = "bad playerstate netcode table";
// The field count goes on the wire in 8 bits.
constexpr std::size_t MAX_PLAYERSTATE_FIELDS = 255;
// Room an array field needs in the record, at 4 bytes an element.
constexpr int ARRAY_BYTES = NETF_ARRAY_COUNT * 4;

// Size in bytes of the record that the installed offsets refer to; 0 until a table is installed.
int playerStateSize = 0;

// The delta code reads and writes memory at field.offset without checks of its own, so a field
// must be proved to lie inside the record here.
bool ValidField(const netField_t& field, int size) {
    // Fields are accessed as 4-byte units; the alignment is also what makes the last test below
    // sufficient.
    if (field.offset < 0 || field.offset % 4 != 0) return false;
    // All elements have to fit, not just the first. Subtracting from size instead of adding to the
    // offset keeps a huge offset from overflowing.
    if (field.bits == NETF_ARRAY_BITS) return field.offset <= size - ARRAY_BYTES;
    // The widths MSG_WriteBits and MSG_ReadBits accept, negative ones being signed. Array fields
    // have returned already; float fields pass through this test as well.
    if (field.bits < -31 || field.bits > 32) return false;
    // Enough for a 4-byte field, because offset and size are both multiples of 4: with a size of
    // 400 the highest offset allowed is 396, covering bytes 396 to 399.
    return field.offset < size;
}

// The format must take a string and then an int, the field's name and width. The change count
// decides the order but is not printed.
void PrintByPriority(const std::vector<netField_t>& fields, const char* format) {
    // Pointers are sorted instead of the fields, since the order of the table itself is the wire
    // order and must not change.
    std::vector<const netField_t*> order;
    for (const netField_t& field : fields) order.push_back(&field);
    // Most often changed first. Fields with equal counts come in no particular order, as std::sort
    // is not stable.
    std::sort(order.begin(), order.end(), [](const netField_t* a, const netField_t* b) { return a->used > b->used; });
    for (const netField_t* field : order) Log::PrintCommandOutput(Str::Sprintf(format, field->name, field->bits));
}

} // namespace

// The length MSG_ReadDeltaPlayerstate copies; it asks after checking that a table is installed.
int MSG_PlayerStateSize() {
    return playerStateSize;
}

// Every check comes before the first assignment, so a refused table leaves the former one and its
// size in place. Field names are not sent, so sender and receiver must install the same fields in
// the same order.
void MSG_SetPlayerStateFields(std::vector<netField_t> table, int size) {
    // ValidField relies on the size being a multiple of 4, so this has to be tested before the
    // fields are.
    if (size % 4 != 0 || size < MIN_PLAYERSTATE_SIZE || size > MAX_PLAYERSTATE_SIZE) Sys::Drop(BAD_TABLE);
    // The field count on the wire can equal the table size. 255 is the largest number 8 bits hold;
    // 256 would arrive as 0. An empty table passes, and the delta functions then drop as they do
    // with none installed.
    if (table.size() > MAX_PLAYERSTATE_FIELDS) Sys::Drop(BAD_TABLE);
    for (const netField_t& field : table) {
        if (!ValidField(field, size)) Sys::Drop(BAD_TABLE);
    }
    // Table and size change together, because the offsets were checked against this size and no
    // other.
    playerStateFields = std::move(table);
    playerStateSize = size;
}

// Command output, so that the many lines of one format are never taken for a repeated message.
void MSG_FieldInfo_f() {
    // The lines form a C array initialiser, one entry to a field, so the output can be pasted as a
    // table.
    Log::PrintCommandOutput("Entitystate fields in order of priority");
    Log::PrintCommandOutput("netField_t entityStateFields[] = {");
    PrintByPriority(entityStateFields, "{ NETF (%s), %i },");
    Log::PrintCommandOutput("};");
    Log::PrintCommandOutput("Playerstate fields in order of priority");
    Log::PrintCommandOutput("netField_t playerStateFields[] = {");
    // With no table installed this prints nothing, leaving an empty pair of braces.
    PrintByPriority(playerStateFields, "{ PSF(%s), %i },");
    Log::PrintCommandOutput("};");
}
