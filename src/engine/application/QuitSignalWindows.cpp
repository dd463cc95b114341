/*
 * Compares clock readings with the polite and forced windows, without keeping state.
 */
#include "application/QuitSignalWindows.h"

namespace Sys {

QuitSignalAction DecideQuitSignal(std::optional<SignalClock::time_point> forcedSince, SignalClock::time_point now) {
    if (!forcedSince) return QuitSignalAction::ASK_QUIT;
    // The deadline itself is outside the window: 0.9 s is ignored, 1 s exits.
    return now < *forcedSince + QUIT_FORCED_DEADLINE ? QuitSignalAction::IGNORE : QuitSignalAction::EXIT_NOW;
}

SignalClock::duration PoliteWaitLeft(SignalClock::time_point firstSignal, SignalClock::time_point now) {
    SignalClock::duration left = firstSignal + QUIT_POLITE_WAIT - now;
    // After 3 s, 2 - 3 is negative: zero.
    return left > SignalClock::duration::zero() ? left : SignalClock::duration::zero();
}

} // namespace Sys
