// Whole-message Huffman decoding of a received connect packet, in a buffer that ends exactly
// at the received bytes; then a compress and decompress round trip of the same payload.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "net/huffman.h"
#include "net/msg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    if (size > MAX_MSGLEN) return 0;
    {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
        std::memcpy(exact.get(), data, size);
        msg_t msg{};
        msg.data = exact.get();
        msg.maxsize = msg.cursize = static_cast<int>(size);
        Huffman_DecompressMessage(&msg);
        if (msg.cursize > msg.maxsize) __builtin_trap();
    }

    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    std::memcpy(buffer, data, size);
    msg.cursize = static_cast<int>(size);
    if (!Huffman_CompressMessage(&msg)) return 0;
    Huffman_DecompressMessage(&msg);
    if (msg.cursize != static_cast<int>(size) && size > 12) __builtin_trap();
    if (std::memcmp(buffer, data, size) != 0) __builtin_trap();
    return 0;
}
