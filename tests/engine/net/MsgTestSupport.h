// Shared by the message, Huffman and delta tests: the static code as the independent model
// (huffman_reference.py) printed it, a plain bit packer to build expected streams with it,
// and the shared log capture and drop check.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/msg.h"

#include "ExpectDrop.h"
#include "LogCapture.h"

namespace NetTest {

// Code of each byte, root first, as "0"/"1" characters.
inline const std::vector<std::string>& ReferenceCodes() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> result(256);
        std::ifstream file(VESSAR_TEST_SOURCE_DIR "/engine/net/huffman_codes.txt");
        int symbol;
        std::string bits;
        while (file >> symbol >> bits) {
            if (symbol >= 0 && symbol < 256) result[symbol] = bits;
        }
        return result;
    }();
    return codes;
}

// The bits one MSG_WriteBits call puts on the stream: raw low bits, then a code per whole byte.
inline std::string StreamBits(uint32_t value, int bits) {
    int n = std::abs(bits);
    if (n < 32) value &= (1u << n) - 1;
    std::string out;
    int raw = n % 8;
    for (int i = 0; i < raw; i++) out += (value >> i) & 1 ? '1' : '0';
    value >>= raw;
    for (int group = raw; group < n; group += 8) {
        out += ReferenceCodes()[value & 0xff];
        value >>= 8;
    }
    return out;
}

// Bit i of the text goes to byte i / 8 at bit i % 8.
inline std::vector<uint8_t> Pack(const std::string& bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); i++) {
        if (bits[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    }
    return bytes;
}

// The bytes a sequence of (value, width) writes puts on the stream, built with the model's codes.
struct BitScript {
    std::string bits;
    BitScript& Put(uint32_t value, int width) {
        bits += StreamBits(value, width);
        return *this;
    }
    std::vector<uint8_t> Bytes() const { return Pack(bits); }
};

// A message over its own buffer, filled with 0xcc so that stale bytes show.
struct Message {
    Message() { MSG_Init(&msg, buffer.data()); }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(msg.data, msg.data + msg.cursize); }
    // The bytes holding the bits written so far (cursize also counts the byte bit points into).
    std::vector<uint8_t> BitBytes() const { return std::vector<uint8_t>(msg.data, msg.data + (msg.bit + 7) / 8); }
    // Starts reading what was written, in the same mode.
    void Rewind() {
        msg.readcount = 0;
        msg.bit = 0;
    }
    std::vector<uint8_t> buffer = std::vector<uint8_t>(MAX_MSGLEN, 0xcc);
    msg_t msg;
};

} // namespace NetTest
