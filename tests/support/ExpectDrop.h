// Checks for drops: EXPECT_DROP(statement, text) expects a Sys::DropErr with exactly that text, and
// DropMessage runs code and hands back the message of its drop. The fifth drop within 100 ms is
// fatal by design, so each expected drop starts a burst of its own.
// Header-only: the test programs that include it link the framework, test_support does not.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/Errors.h"

namespace TestSupport {

// Runs the code; the message of the drop it ended in, or nothing when it returned normally.
inline std::optional<std::string> DropMessage(const std::function<void()>& code) {
    Sys::ResetRapidDrops();
    std::optional<std::string> message;
    try {
        code();
    } catch (const Sys::DropErr& drop) {
        message = drop.message;
    }
    return message;
}

} // namespace TestSupport

#define EXPECT_DROP(statement, text) \
    EXPECT_EQ(TestSupport::DropMessage([&] { statement; }), std::optional<std::string>(text))
