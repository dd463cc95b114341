// EXPECT_DROP for tests of engine code: expects a Sys::DropErr with exactly the given text.
// Drops that follow each other within 100 ms turn fatal after a few, so each expected drop
// first lets that window pass since the previous one.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/Errors.h"

namespace DropTesting {
inline void SpaceFromLastDrop() {
    static std::chrono::steady_clock::time_point last;
    auto next = last + std::chrono::milliseconds(120);
    auto now = std::chrono::steady_clock::now();
    if (now < next) std::this_thread::sleep_for(next - now);
    last = std::chrono::steady_clock::now();
}
} // namespace DropTesting

#define EXPECT_DROP(statement, text)                                             \
    do {                                                                          \
        DropTesting::SpaceFromLastDrop();                                         \
        try {                                                                     \
            statement;                                                            \
            ADD_FAILURE() << "no drop, expected: " << (text);                     \
        } catch (const Sys::DropErr& drop) {                                      \
            EXPECT_EQ(drop.message, std::string(text));                           \
        }                                                                         \
    } while (0)
