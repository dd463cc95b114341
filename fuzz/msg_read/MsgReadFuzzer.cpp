// Every reader of the message buffer over received bytes. Input: a script length byte, that many
// script bytes choosing the reads, then the message. The buffer ends exactly at maxsize.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "net/msg.h"

namespace {

using FuzzSupport::Check;

void Read(msg_t* msg, uint8_t op) {
    static const int oobWidths[] = {8, 16, 32, -8, -16};
    switch (op % 10) {
    case 0: MSG_ReadBits(msg, msg->oob ? oobWidths[op / 10 % 5] : 1 + op / 10 % 32); break;
    case 1: if (!msg->oob) MSG_ReadBits(msg, -1 - op / 10 % 31); break;
    case 2: Check(MSG_ReadByte(msg) >= -1); break;
    case 3: MSG_ReadShort(msg); break;
    case 4: MSG_ReadLong(msg); break;
    case 5: Check(std::strlen(MSG_ReadString(msg)) < MAX_STRING_CHARS); break;
    case 6: Check(std::strlen(MSG_ReadBigString(msg)) < BIG_INFO_STRING); break;
    case 7: Check(std::strchr(MSG_ReadStringLine(msg), '\n') == nullptr); break;
    case 8: {
        // Up to 5000 bytes, so that long reads take their split path too.
        static uint8_t bytes[5000];
        MSG_ReadData(msg, bytes, (op / 10) * (op / 10) * 8);
        break;
    }
    case 9: if (!msg->oob) MSG_ReadDelta(msg, 7, 1 + op / 10 % 32); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    if (size < 2) return 0;
    size_t scriptLength = data[0];
    if (scriptLength == 0 || 1 + scriptLength > size) return 0;
    const uint8_t* script = data + 1;
    size_t length = size - 1 - scriptLength;
    if (length > MAX_MSGLEN) return 0;

    // Exactly the received bytes: AddressSanitizer reports any look past maxsize.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length ? length : 1]);
    std::memcpy(buffer.get(), data + 1 + scriptLength, length);
    msg_t msg{};
    msg.data = buffer.get();
    msg.maxsize = msg.cursize = static_cast<int>(length);
    msg.oob = script[0] & 1;

    // Runs the script over and over until the reads are well past the end.
    for (int step = 0; step < 4096 && msg.readcount <= msg.cursize + 64; step++) {
        uint8_t op = script[step % scriptLength];
        // A channel packet switches from byte reads to the bit stream part way.
        if (op == 0xff) {
            msg.oob = !msg.oob;
            continue;
        }
        Read(&msg, op);
    }
    return 0;
}
