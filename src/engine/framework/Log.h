// Named loggers: level filter, printf-style formatting, repeated-message suppression, targets.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Sprintf.h"

namespace Log {

enum class Level : int { DEBUG = 0, VERBOSE = 1, NOTICE = 2, WARNING = 3 };

// "warning"/"warn", "info"/"notice", "verbose", "debug"/"all", letter case counting.
bool ParseCvarValue(std::string_view text, Level& out);
std::string SerializeCvarValue(Level value);

// One finished line: level prefix, logger prefix, message; colour codes kept.
struct Event {
    std::string text;
};

enum class TargetId : int { GRAPHICAL_CONSOLE = 0, TTY_CONSOLE = 1, LOGFILE = 2 };
constexpr int ALL_TARGETS = 7;
// Lines a refusing target keeps; one more empties its buffer.
constexpr std::size_t MAX_PENDING_LINES = 512;

class Target {
public:
    virtual ~Target() = default;
    // Takes the pending lines; true when they were consumed (or dropped by the target's rule),
    // false to have them kept for a later call. Called with the target's lock held: never log from here.
    virtual bool Process(const std::vector<Event>& lines) = 0;
};

// Installs the target in its slot (null empties it: lines then wait as for a refusing target).
void SetTarget(TargetId id, Target* target);

class Logger {
public:
    // Registers the level cvar "logs.level.<name>" with the default level as its value.
    Logger(std::string_view name, std::string prefix = "", Level defaultLevel = Level::NOTICE);

    // A copy sharing this logger's level cvar, with repeated-message suppression off.
    Logger Unsuppressed() const;

    template <typename Arg, typename... Args> void Warn(const char* format, const Arg& arg, const Args&... args) { Log(Level::WARNING, format, arg, args...); }
    template <typename Arg, typename... Args> void Notice(const char* format, const Arg& arg, const Args&... args) { Log(Level::NOTICE, format, arg, args...); }
    template <typename Arg, typename... Args> void Verbose(const char* format, const Arg& arg, const Args&... args) { Log(Level::VERBOSE, format, arg, args...); }
    template <typename Arg, typename... Args> void Debug(const char* format, const Arg& arg, const Args&... args) { Log(Level::DEBUG, format, arg, args...); }

    // Plain text, used unchanged.
    void Warn(std::string_view text) { LogText(Level::WARNING, text); }
    void Notice(std::string_view text) { LogText(Level::NOTICE, text); }
    void Verbose(std::string_view text) { LogText(Level::VERBOSE, text); }
    void Debug(std::string_view text) { LogText(Level::DEBUG, text); }

    // True when a message of this level passes the level cvar; safe from any thread.
    // Inline and one relaxed load: a filtered call must cost next to nothing.
    bool Enabled(Level level) const { return currentLevel->load(std::memory_order_relaxed) <= level; }
    // The prefix and one blank before the message, when there is a prefix.
    std::string Prefix(std::string message) const;
    // Applies suppression (keyed by the unformatted format text) and sends the line on.
    void Dispatch(std::string message, Level level, std::string_view key) const;

private:
    // The level test comes first and inline, so a filtered message costs no call and no formatting.
    template <typename... Args> void Log(Level level, const char* format, const Args&... args) {
        if (Enabled(level)) Format(level, format, args...);
    }
    void LogText(Level level, std::string_view text) {
        if (Enabled(level)) Dispatch(Prefix(std::string(text)), level, text);
    }
    template <typename... Args> __attribute__((noinline)) void Format(Level level, const char* format, const Args&... args) {
        Dispatch(Prefix(Str::Sprintf(format, args...)), level, format);
    }

    struct LevelCvar;
    std::shared_ptr<LevelCvar> levelCvar;
    // The level in force, kept by levelCvar (which this logger shares, so it outlives the pointer).
    const std::atomic<Level>* currentLevel;
    std::string prefix;
    bool suppressRepeats = true;
};

extern Logger defaultLogger;

// Statistics a user turned on (frame timings, trace counts) are a new measurement each time, not repeats:
// the default logger without suppression.
Logger& StatisticsLogger();

// Set by Sys::OSExit: from then on nothing is dispatched or buffered.
extern std::atomic<bool> exiting;

// Adds the level prefix ("^3Warn: ", "^5Debug: ") and sends the line to every target.
void DispatchByLevel(std::string message, Level level);
// Delivers one finished line to the targets selected by the mask (bit i: TargetId i; higher bits ignored).
// Also the entry of module lines: no level prefix, filter or suppression.
void Dispatch(Event event, int targetMask);
// Command output and console echoes: notice level, no filter, no suppression.
void PrintCommandOutput(std::string_view text);

template <typename Arg, typename... Args> void Warn(const char* format, const Arg& arg, const Args&... args) { defaultLogger.Warn(format, arg, args...); }
template <typename Arg, typename... Args> void Notice(const char* format, const Arg& arg, const Args&... args) { defaultLogger.Notice(format, arg, args...); }
template <typename Arg, typename... Args> void Verbose(const char* format, const Arg& arg, const Args&... args) { defaultLogger.Verbose(format, arg, args...); }
template <typename Arg, typename... Args> void Debug(const char* format, const Arg& arg, const Args&... args) { defaultLogger.Debug(format, arg, args...); }
inline void Warn(std::string_view text) { defaultLogger.Warn(text); }
inline void Notice(std::string_view text) { defaultLogger.Notice(text); }
inline void Verbose(std::string_view text) { defaultLogger.Verbose(text); }
inline void Debug(std::string_view text) { defaultLogger.Debug(text); }

} // namespace Log

namespace Cvar {
template <typename T> const char* GetCvarTypeName();
template <> inline const char* GetCvarTypeName<Log::Level>() { return "log level"; }
} // namespace Cvar
