// Named loggers: level filter, printf-style formatting, repeated-message suppression, targets.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

namespace Log {

enum class Level : int { DEBUG = 0, VERBOSE = 1, NOTICE = 2, WARNING = 3 };

struct Event {
    std::string text;
};

enum class TargetId : int { GRAPHICAL_CONSOLE = 0, TTY_CONSOLE = 1, LOGFILE = 2 };
constexpr int ALL_TARGETS = 7;

class Target {
public:
    virtual ~Target() = default;
    // Takes the pending lines; true when they were consumed (or dropped by the target's rule).
    virtual bool Process(const std::vector<Event>& lines) = 0;
};

// Installs the target in its slot (null empties it).
void SetTarget(TargetId id, Target* target);

class Logger {
public:
    Logger(std::string_view name, std::string prefix = "", Level defaultLevel = Level::NOTICE);

    // A copy sharing this logger's level cvar, with repeated-message suppression off.
    Logger Unsuppressed() const;

    template <typename Arg, typename... Args> void Warn(const char* format, const Arg& arg, const Args&... args) { Log(Level::WARNING, format, arg, args...); }
    template <typename Arg, typename... Args> void Notice(const char* format, const Arg& arg, const Args&... args) { Log(Level::NOTICE, format, arg, args...); }
    template <typename Arg, typename... Args> void Verbose(const char* format, const Arg& arg, const Args&... args) { Log(Level::VERBOSE, format, arg, args...); }
    template <typename Arg, typename... Args> void Debug(const char* format, const Arg& arg, const Args&... args) { Log(Level::DEBUG, format, arg, args...); }

    void Warn(std::string_view text) { LogText(Level::WARNING, text); }
    void Notice(std::string_view text) { LogText(Level::NOTICE, text); }
    void Verbose(std::string_view text) { LogText(Level::VERBOSE, text); }
    void Debug(std::string_view text) { LogText(Level::DEBUG, text); }

    // True when a message of this level passes the level cvar.
    bool Enabled(Level level) const;
    std::string Prefix(std::string message) const;
    void Dispatch(std::string message, Level level, std::string_view key) const;

private:
    template <typename... Args> void Log(Level level, const char* format, const Args&... args) {
        if (!Enabled(level)) return;
        Dispatch(Prefix(fmt::sprintf(format, args...)), level, format);
    }
    void LogText(Level level, std::string_view text) {
        if (!Enabled(level)) return;
        Dispatch(Prefix(std::string(text)), level, text);
    }

    struct LevelCvar;
    std::shared_ptr<LevelCvar> levelCvar;
    std::string prefix;
    bool suppressRepeats = true;
};

extern Logger defaultLogger;

// Adds the level prefix and sends the line to every target.
void DispatchByLevel(std::string message, Level level);
// Delivers one finished line to the targets selected by the mask (bit i: TargetId i).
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
