// Shared by the tests that wait for the screenshots an engine writes: the render thread writes a file
// some time after the command printed its name, so a test waits until the file holds a whole image.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "Deadline.h"

namespace TestSupport {

// Whether the bytes are a whole image of the file name's format: a TGA with every pixel its header
// counts, a PNG up to its end chunk, a JPEG up to its end marker.
inline bool WholeImage(const std::string& name, const std::string& bytes) {
    auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(name, ".tga")) {
        if (bytes.size() < 18) return false;
        auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<uint8_t>(bytes[i])); };
        const std::size_t width = byte(12) | byte(13) << 8, height = byte(14) | byte(15) << 8, depth = byte(16) / 8;
        return bytes.size() == 18 + byte(0) + width * height * depth;
    }
    if (endsWith(name, ".png")) return bytes.size() > 8 && endsWith(bytes, std::string("IEND\xae\x42\x60\x82", 8));
    if (endsWith(name, ".jpg")) return bytes.size() > 4 && endsWith(bytes, "\xff\xd9");
    return false;
}

// Waits until the file holds a whole image; false at the scaled deadline.
inline bool WaitForWholeImage(const std::string& path, std::chrono::milliseconds base = std::chrono::seconds(60)) {
    auto whole = [&] {
        std::ifstream in(path, std::ios::binary);
        return in && WholeImage(path, std::string((std::istreambuf_iterator<char>(in)), {}));
    };
    const auto deadline = std::chrono::steady_clock::now() + Scaled(base);
    while (std::chrono::steady_clock::now() < deadline) {
        if (whole()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return whole();
}

} // namespace TestSupport
