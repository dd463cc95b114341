// Game messages: a plain little-endian byte buffer in out-of-band mode, a Huffman-coded bit stream
// otherwise; and the delta coding of entity and player states written into them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/GameStateRecords.h"
#include "framework/InfoString.h"

constexpr int MAX_MSGLEN = 32768;  // every message buffer of the engine
constexpr int MAX_STRING_CHARS = 1024;  // string, terminator included

struct msg_t {
    bool overflowed;
    bool oob;
    uint8_t* data;
    int maxsize;
    int cursize;
    int uncompsize;
    int readcount;
    int bit;
};

// Clears the message over a buffer of MAX_MSGLEN bytes, in bit-stream mode; builds the static trees once.
void MSG_Init(msg_t* msg, uint8_t* buffer);
// Copies src into dest over dest's own MAX_MSGLEN-byte buffer; a larger source is a drop.
void MSG_Copy(msg_t* dest, uint8_t* buffer, const msg_t* src);

// Writes bits (1..32, or -1..-31 for a signed field). With fewer than 32 bytes of room it only
// sets overflowed. A bad count, or an out-of-band width other than 8, 16, 32, is a drop.
void MSG_WriteBits(msg_t* msg, int value, int bits);
void MSG_WriteByte(msg_t* msg, int c);
void MSG_WriteShort(msg_t* msg, int c);
void MSG_WriteLong(msg_t* msg, int c);
void MSG_WriteData(msg_t* msg, const void* data, int length);
// Texts too long for the reader are logged and written as an empty string; a null text is empty.
void MSG_WriteString(msg_t* msg, const char* s);
void MSG_WriteBigString(msg_t* msg, const char* s);
// One bit 0 when equal, else bit 1 and the new value.
void MSG_WriteDelta(msg_t* msg, int oldV, int newV, int bits);

// Reads bits (negative: sign-extended). Never touches bytes at or beyond maxsize: those read as 0.
int MSG_ReadBits(msg_t* msg, int bits);
// Each returns -1 when the read went past cursize.
int MSG_ReadByte(msg_t* msg);
int MSG_ReadShort(msg_t* msg);
int MSG_ReadLong(msg_t* msg);
// Bytes read past cursize are stored as 0xFF.
void MSG_ReadData(msg_t* msg, void* data, int length);
// Static buffers, one per reader, valid until that reader's next call.
char* MSG_ReadString(msg_t* msg);
char* MSG_ReadBigString(msg_t* msg);
char* MSG_ReadStringLine(msg_t* msg);
int MSG_ReadDelta(msg_t* msg, int oldV, int bits);

// The fixed table of entity fields, in wire order.
extern std::vector<netField_t> entityStateFields;
// The installed game module's table, in its order; empty until a module installs one.
extern std::vector<netField_t> playerStateFields;
int MSG_PlayerStateSize();

// Writes the change from "from" to "to"; a null "to" removes from's entity. An unchanged entity
// costs nothing unless forced. An entity number outside 0..8191 is fatal.
void MSG_WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force);
// Reads one entity whose number the caller read; bad numbers and field counts are drops.
void MSG_ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number);
// A null "from" is a zeroed state; without an installed table both are the drop "no netcode table".
void MSG_WriteDeltaPlayerstate(msg_t* msg, const playerState_t* from, const playerState_t* to);
void MSG_ReadDeltaPlayerstate(msg_t* msg, const playerState_t* from, playerState_t* to);
// Validates a module's table as a whole and installs it, or drops with "bad playerstate netcode table".
void MSG_SetPlayerStateFields(std::vector<netField_t> table, int size);

// The "fieldinfo" command: both tables by how often each field changed.
void MSG_FieldInfo_f();
