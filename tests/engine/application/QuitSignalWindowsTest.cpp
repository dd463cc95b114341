/*
 * Checks two decisions about quit signals, with times passed in as arguments so that nothing has
 * to wait. One says what a signal does, depending on whether and when a shutdown was forced; the
 * other says how much of the polite wait is left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "application/QuitSignalWindows.h"

namespace {

using namespace std::chrono_literals;
using Sys::QuitSignalAction;
using Sys::SignalClock;

// Lies well after the clock's zero, so it differs from a default time point and a reading one
// second earlier is still positive.
const SignalClock::time_point T0 = SignalClock::time_point() + 1000s;

TEST(QuitSignalWindowsTest, WhatASignalDoes) {
    struct Case {
        std::optional<SignalClock::duration> forcedAt; // from T0; none when no shutdown was forced
        SignalClock::duration now;                     // from T0
        QuitSignalAction action;
    };
    // A forced shutdown opens a window of one second in which signals are ignored; at exactly 1s
    // it is over. It is measured from the forcing: 5500ms - 5s = 500ms is inside, 6s - 5s = 1s is
    // not.
    const Case cases[] = {
        {std::nullopt, 0s, QuitSignalAction::ASK_QUIT},
        {std::nullopt, 100h, QuitSignalAction::ASK_QUIT},
        {0s, 0s, QuitSignalAction::IGNORE},
        {0s, 999ms, QuitSignalAction::IGNORE},
        {0s, 1s - 1ns, QuitSignalAction::IGNORE},
        {0s, 1s, QuitSignalAction::EXIT_NOW},
        {0s, 1h, QuitSignalAction::EXIT_NOW},
        {5s, 5500ms, QuitSignalAction::IGNORE},
        {5s, 6s, QuitSignalAction::EXIT_NOW},
    };
    for (const Case& c : cases) {
        std::optional<SignalClock::time_point> forcedSince;
        if (c.forcedAt) forcedSince = T0 + *c.forcedAt;
        EXPECT_EQ(Sys::DecideQuitSignal(forcedSince, T0 + c.now), c.action)
            << "forced at " << (c.forcedAt ? c.forcedAt->count() : -1) << " now " << c.now.count();
    }
}

TEST(QuitSignalWindowsTest, PoliteWaitAfterTheFirstSignal) {
    struct Case {
        SignalClock::duration now; // from the first signal
        SignalClock::duration left;
    };
    // What is left is 2s minus the time passed, never below zero. There is no upper limit, so -1s
    // gives 3s.
    const Case cases[] = {
        {0s, 2s}, {1500ms, 500ms}, {2s - 1ns, 1ns}, {2s, 0s}, {3s, 0s}, {100h, 0s},
        {-1s, 3s}, // a reading taken before the first signal's own
    };
    for (const Case& c : cases) EXPECT_EQ(Sys::PoliteWaitLeft(T0, T0 + c.now), c.left) << c.now.count();
}

} // namespace
