#include "framework/Log.h"

#include <array>
#include <cstdio>
#include <mutex>

namespace Log {

// Provisional: a fixed level per logger, no suppression yet.
struct Logger::LevelCvar {
    Level level;
};

Logger defaultLogger("default");

namespace {
std::array<Target*, 3> targets{};
std::array<std::mutex, 3> targetLocks;
} // namespace

void SetTarget(TargetId id, Target* target) {
    targets[static_cast<int>(id)] = target;
}

Logger::Logger(std::string_view, std::string prefix, Level defaultLevel)
    : levelCvar(std::make_shared<LevelCvar>(LevelCvar{defaultLevel})), prefix(std::move(prefix)) {}

Logger Logger::Unsuppressed() const {
    Logger copy = *this;
    copy.suppressRepeats = false;
    return copy;
}

bool Logger::Enabled(Level level) const {
    return static_cast<int>(levelCvar->level) <= static_cast<int>(level);
}

std::string Logger::Prefix(std::string message) const {
    if (prefix.empty()) return message;
    return prefix + " " + message;
}

void Logger::Dispatch(std::string message, Level level, std::string_view) const {
    DispatchByLevel(std::move(message), level);
}

void DispatchByLevel(std::string message, Level level) {
    switch (level) {
    case Level::WARNING: message = "^3Warn: " + message; break;
    case Level::NOTICE:
    case Level::VERBOSE: break;
    default: message = "^5Debug: " + message; break;
    }
    Dispatch(Event{std::move(message)}, ALL_TARGETS);
}

void Dispatch(Event event, int targetMask) {
    for (int i = 0; i < 3; i++) {
        if (!(targetMask & (1 << i))) continue;
        std::lock_guard<std::mutex> lock(targetLocks[i]);
        if (targets[i]) targets[i]->Process({event});
        else if (i == static_cast<int>(TargetId::TTY_CONSOLE)) std::printf("%s\n", event.text.c_str());
    }
}

void PrintCommandOutput(std::string_view text) {
    DispatchByLevel(std::string(text), Level::NOTICE);
}

} // namespace Log
