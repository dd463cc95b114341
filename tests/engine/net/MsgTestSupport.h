// Shared by the message, Huffman and delta tests: the static code as the independent model
// (huffman_reference.py) printed it, a plain bit packer to build expected streams with it,
// and a check for drops.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Errors.h"
#include "framework/Log.h"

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

// Takes the terminal slot of the log while it lives.
class CapturedLog : public Log::Target {
public:
    CapturedLog() { Log::SetTarget(Log::TargetId::TTY_CONSOLE, this); }
    ~CapturedLog() override { Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr); }
    bool Process(const std::vector<Log::Event>& events) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Log::Event& event : events) lines.push_back(event.text);
        return true;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lines, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Runs code that must drop with exactly this message. Drops in a quick burst turn fatal, so each
// one is spaced out from the previous.
inline void ExpectDrop(const std::function<void()>& code, const std::string& message) {
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    try {
        code();
        ADD_FAILURE() << "no drop, expected: " << message;
    } catch (const Sys::DropErr& drop) {
        EXPECT_EQ(drop.message, message);
    }
}

} // namespace NetTest
