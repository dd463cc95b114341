// When a quit signal asks politely, forces the shutdown, is ignored or ends the process: decisions of
// (now, state), so the signal handler and its tests share them.
#pragma once

#include <chrono>
#include <optional>

namespace Sys {

using SignalClock = std::chrono::steady_clock;

// After the first signal asked for "quit", a further one forces the shutdown once this has passed.
constexpr std::chrono::seconds QUIT_POLITE_WAIT{2};
// Once a forced shutdown began, further signals are ignored for this long; one after that ends the process.
constexpr std::chrono::seconds QUIT_FORCED_DEADLINE{1};

enum class QuitSignalAction {
    ASK_QUIT, // queue "quit", then wait out the polite time before taking a further signal
    IGNORE,   // the forced shutdown still has time
    EXIT_NOW, // the forced shutdown had its time: end the process at once
};

// forcedSince: when the forced shutdown began, if it did.
QuitSignalAction DecideQuitSignal(std::optional<SignalClock::time_point> forcedSince, SignalClock::time_point now);
// How much of the polite wait after the first signal is left; zero once it is over.
SignalClock::duration PoliteWaitLeft(SignalClock::time_point firstSignal, SignalClock::time_point now);

} // namespace Sys
