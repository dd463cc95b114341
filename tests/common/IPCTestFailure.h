// For test programs of the shared IPC code alone: protocol failures become a catchable exception.
#pragma once

#include <stdexcept>
#include <string>

#include "common/IPCError.h"

namespace IPCTest {
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
} // namespace IPCTest

void IPC::Fail(std::string_view message) {
    throw IPCTest::Failure(std::string(message));
}

// Runs the statement and expects a failure with exactly this text.
#define EXPECT_IPC_FAILURE(statement, text)                                           \
    do {                                                                               \
        try {                                                                          \
            statement;                                                                 \
            ADD_FAILURE() << "no failure, expected: " << (text);                       \
        } catch (const IPCTest::Failure& failure) {                                    \
            EXPECT_EQ(std::string(failure.what()), std::string(text));                \
        }                                                                              \
    } while (0)
