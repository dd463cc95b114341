// The sequenced, fragmenting channel between a client and a server.
#include <cstring>

#include "framework/Cvar.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "net/net_local.h"

namespace {

// The top bit of the sequence word marks a fragment, which leaves 31 bits for the number itself:
// fragmented sequence 5 travels as 0x80000005.
constexpr uint32_t FRAGMENT_BIT = 1u << 31;

// The default of -1 lies outside 0..65535 on purpose, so Netchan_Init sees that no value was given
// and draws one.
Cvar::Cvar<int> net_qport("net_qport", "random 16-bit value used to uniquely identify clients behind NAT", 0, -1);

// Null, and so off, until NET_RegisterTraceCvars.
legacyCvar_t* showpackets = nullptr;
legacyCvar_t* showdrop = nullptr;

const char* SideName(const netChannel_t& chan) {
    return chan.sock == NS_CLIENT ? "client" : "server";
}

// Writes the low 16 bits, low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
void PutShort(uint8_t* out, int value) {
    out[0] = static_cast<uint8_t>(value & 0xff);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xff);
}

void PutLong(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; i++) out[i] = (value >> (8 * i)) & 0xff;
}

uint32_t GetLong(const uint8_t* in) {
    // The top byte is widened to unsigned before the shift, because as a promoted int a value of
    // 0x80 or more would run into the sign bit.
    return in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// The result is signed, so the bytes ff ff read as -1. Netchan_Process has to allow for negative
// offsets and lengths.
int16_t GetShort(const uint8_t* in) {
    return static_cast<int16_t>(in[0] | in[1] << 8);
}

// Sequence, and from the client side the qport: the part of the header every datagram has.
int PutHeader(const netChannel_t& chan, uint8_t* out, uint32_t sequence) {
    PutLong(out, sequence);
    // The header length depends on the sender: 4 bytes from a server, 6 from a client.
    // Netchan_Process counts on the same sizes from the other end.
    if (chan.sock != NS_CLIENT) return 4;
    PutShort(out + 4, net_qport.Get() & 0xffff);
    return 6;
}

} // namespace

int NET_QPort() {
    return net_qport.Get();
}

void NET_RegisterTraceCvars() {
    showpackets = Cvar_Get("showpackets", "0", Cvar::TEMPORARY);
    showdrop = Cvar_Get("showdrop", "0", Cvar::TEMPORARY);
}

bool NET_ShowPackets() {
    return showpackets && showpackets->intValue;
}

// Turning on showpackets also turns on the drop traces.
bool NET_ShowDrop() {
    return (showdrop && showdrop->intValue) || NET_ShowPackets();
}

void Netchan_Init() {
    // A configured value in range is kept. Anything else is replaced by two random bytes, which
    // cover the whole range 0..65535.
    int qport = net_qport.Get();
    if (qport < 0 || qport > 65535) {
        uint8_t random[4];
        Sys::GenRandomBytes(random, sizeof(random));
        net_qport.Set((random[0] | random[1] << 8) & 0xffff);
    }
    Cvar::AddFlags("net_qport", Cvar::INIT);
}

void Netchan_Setup(netSource_t side, netChannel_t* chan, const netAddress_t& address, int qport) {
    // Clearing the whole structure also empties both fragment buffers and their counters, so
    // nothing of an earlier connection survives.
    std::memset(chan, 0, sizeof(*chan));
    chan->sock = side;
    chan->remoteAddress = address;
    chan->qport = qport;
    chan->incomingSequence = 0;
    // Sending starts at 1 because Netchan_Process rejects any sequence that is not above
    // incomingSequence, which starts at 0.
    chan->outgoingSequence = 1;
}

// Sends one piece of the message that Netchan_Transmit stored, and must be called again for as
// long as unsentFragments is set. A message of 2 * FRAGMENT_SIZE + 10 bytes leaves as two full
// fragments and one of 10.
void Netchan_TransmitNextFragment(netChannel_t* chan) {
    uint8_t packet[MAX_PACKETLEN];
    int length = PutHeader(*chan, packet, static_cast<uint32_t>(chan->outgoingSequence) | FRAGMENT_BIT);

    int fragmentLength = chan->unsentLength - chan->unsentFragmentStart;
    if (fragmentLength > FRAGMENT_SIZE) fragmentLength = FRAGMENT_SIZE;
    // After the header come two 16-bit fields, the offset in the message and the fragment's
    // length, then the bytes themselves.
    PutShort(packet + length, chan->unsentFragmentStart);
    PutShort(packet + length + 2, fragmentLength);
    length += 4;
    std::memcpy(packet + length, chan->unsentBuffer + chan->unsentFragmentStart, fragmentLength);
    length += fragmentLength;

    NET_SendPacket(chan->sock, length, packet, chan->remoteAddress);

    if (NET_ShowPackets()) {
        Log::Notice("%s send %4i : s=%i fragment=%i,%i", SideName(*chan), length, chan->outgoingSequence,
                    chan->unsentFragmentStart, fragmentLength);
    }

    chan->unsentFragmentStart += fragmentLength;
    // A message that is a multiple of the fragment size ends with an empty fragment,
    // which tells the receiver that nothing follows.
    if (chan->unsentFragmentStart == chan->unsentLength && fragmentLength != FRAGMENT_SIZE) {
        // All fragments of a message share one sequence, by which the receiver groups them, so the
        // number moves on only after the last.
        chan->outgoingSequence++;
        chan->unsentFragments = false;
    }
}

// A long message is copied to unsentBuffer and only its first fragment is sent here. The previous
// fragmented message must be finished before the next call, since both use the same buffer and
// offset.
void Netchan_Transmit(netChannel_t* chan, int length, const uint8_t* data) {
    if (length < 0 || length > MAX_MSGLEN) Sys::Drop("Netchan_Transmit: length = %i", length);
    chan->unsentFragmentStart = 0;

    // A message of exactly FRAGMENT_SIZE bytes also takes this path and leaves as one full
    // fragment and one empty one.
    if (length >= FRAGMENT_SIZE) {
        chan->unsentFragments = true;
        chan->unsentLength = length;
        std::memcpy(chan->unsentBuffer, data, length);
        Netchan_TransmitNextFragment(chan);
        return;
    }

    uint8_t packet[MAX_PACKETLEN];
    int size = PutHeader(*chan, packet, static_cast<uint32_t>(chan->outgoingSequence));
    chan->outgoingSequence++;
    std::memcpy(packet + size, data, length);
    size += length;

    NET_SendPacket(chan->sock, size, packet, chan->remoteAddress);

    if (NET_ShowPackets()) {
        Log::Notice("%s send %4i : s=%i ack=%i", SideName(*chan), size, chan->outgoingSequence - 1, chan->incomingSequence);
    }
}

// Returns true only when msg holds a complete new message, with the read position behind the
// header. False covers rejected datagrams and also fragments that were stored while more are
// expected.
bool Netchan_Process(netChannel_t* chan, msg_t* msg) {
    // Only traces name the peer; converting it costs a system call.
    auto peer = [chan] { return NET_AdrToString(chan->remoteAddress); };
    // A server reads datagrams from clients, whose header has two more bytes for the qport. They
    // are skipped here, not compared.
    int header = chan->sock == NS_SERVER ? 6 : 4;
    if (msg->cursize < header) {
        if (NET_ShowDrop()) Log::Notice("%s: %i byte datagram is shorter than a channel header", peer(), msg->cursize);
        return false;
    }

    uint32_t word = GetLong(msg->data);
    bool fragmented = word & FRAGMENT_BIT;
    int sequence = static_cast<int>(word & ~FRAGMENT_BIT);
    int readcount = header;

    int fragmentStart = 0;
    int fragmentLength = 0;
    if (fragmented) {
        if (msg->cursize < header + 4) {
            if (NET_ShowDrop()) Log::Notice("%s: illegal fragment length", peer());
            return false;
        }
        fragmentStart = GetShort(msg->data + readcount);
        fragmentLength = GetShort(msg->data + readcount + 2);
        readcount += 4;
    }

    msg->oob = true;
    msg->readcount = readcount;
    // The bit position must match the byte position: a client's fragment starts at byte 10, so at
    // bit 80.
    msg->bit = readcount * 8;

    if (NET_ShowPackets()) {
        if (fragmented) {
            Log::Notice("%s recv %4i : s=%i fragment=%i,%i", SideName(*chan), msg->cursize, sequence, fragmentStart, fragmentLength);
        } else {
            Log::Notice("%s recv %4i : s=%i", SideName(*chan), msg->cursize, sequence);
        }
    }

    // Drops duplicates and late arrivals. Fragments of one message still pass, because
    // incomingSequence moves only when the message is complete.
    if (sequence <= chan->incomingSequence) {
        if (NET_ShowDrop()) Log::Notice("%s: Out-of-order packet %i at %i", peer(), sequence, chan->incomingSequence);
        return false;
    }

    // With incomingSequence 7 and an arriving 10, packets 8 and 9 are missing and dropped is 2.
    chan->dropped = sequence - (chan->incomingSequence + 1);
    if (chan->dropped > 0 && NET_ShowDrop()) {
        Log::Notice("%s: Dropped %i packets at %i", peer(), chan->dropped, sequence);
    }

    if (!fragmented) {
        chan->incomingSequence = sequence;
        return true;
    }

    // The first fragment of another sequence discards whatever was gathered of the previous one.
    if (sequence != chan->fragmentSequence) {
        chan->fragmentSequence = sequence;
        chan->fragmentLength = 0;
    }

    // A later fragment of this sequence cannot repair a lost one: the whole message is lost.
    if (fragmentStart != chan->fragmentLength) {
        if (NET_ShowDrop()) Log::Notice("%s: Dropped a message fragment", peer());
        return false;
    }

    // These checks must precede the copy: they bound the read by the datagram and the write by the
    // fragment buffer. A length of zero is valid, as it can end a message.
    if (fragmentLength < 0 || readcount + fragmentLength > msg->cursize ||
        chan->fragmentLength + fragmentLength > MAX_MSGLEN) {
        if (NET_ShowDrop()) Log::Notice("%s: illegal fragment length", peer());
        return false;
    }

    std::memcpy(chan->fragmentBuffer + chan->fragmentLength, msg->data + readcount, fragmentLength);
    chan->fragmentLength += fragmentLength;

    // A full fragment means that more follow, so only a shorter one completes the message.
    if (fragmentLength == FRAGMENT_SIZE) return false;

    if (chan->fragmentLength + 4 > msg->maxsize) {
        Log::Notice("%s: fragmentLength %i > msg->maxsize", peer(), chan->fragmentLength);
        return false;
    }

    // Rebuilds the message behind a plain 4-byte sequence word, without fragment bit or qport, so
    // reading resumes at byte 4, bit 32, on either side.
    PutLong(msg->data, static_cast<uint32_t>(sequence));
    std::memcpy(msg->data + 4, chan->fragmentBuffer, chan->fragmentLength);
    msg->cursize = chan->fragmentLength + 4;
    msg->readcount = 4;
    msg->bit = 32;
    chan->fragmentLength = 0;
    chan->incomingSequence = sequence;
    return true;
}
