// Checks for drops: EXPECT_DROP(statement, text) expects a Sys::DropErr with exactly that text, and
// DropMessage runs code and hands back the message of its drop. The fifth drop within 100 ms is
// fatal by design, so each expected drop first lets that window pass since the previous one.
// Header-only: the test programs that include it link the framework, test_support does not.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/Errors.h"

namespace TestSupport {

// When the previous expected drop ended.
inline std::chrono::steady_clock::time_point& LastDropTime() {
    static std::chrono::steady_clock::time_point last;
    return last;
}
// Waits until 120 ms have passed since then.
inline void SpaceFromLastDrop() {
    auto next = LastDropTime() + std::chrono::milliseconds(120);
    auto now = std::chrono::steady_clock::now();
    if (now < next) std::this_thread::sleep_for(next - now);
}

// Runs the code; the message of the drop it ended in, or nothing when it returned normally.
inline std::optional<std::string> DropMessage(const std::function<void()>& code) {
    SpaceFromLastDrop();
    std::optional<std::string> message;
    try {
        code();
    } catch (const Sys::DropErr& drop) {
        message = drop.message;
    }
    LastDropTime() = std::chrono::steady_clock::now();
    return message;
}

} // namespace TestSupport

#define EXPECT_DROP(statement, text) \
    EXPECT_EQ(TestSupport::DropMessage([&] { statement; }), std::optional<std::string>(text))
