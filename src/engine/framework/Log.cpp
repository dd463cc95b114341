/*
 * Carries a log line from a logger to three target slots. A logger first drops repeats, then a
 * level prefix is added, and the line joins the queue of each selected slot, whose target is
 * offered the whole queue. Levels come from one cvar per logger name, mirrored into an atomic.
 * Each slot has a mutex guarding both its target pointer and its queue, and lines logged before a
 * target is installed wait there.
 */
#include "framework/Log.h"

#include <array>
#include <mutex>

#include "framework/Cvar.h"
#include "framework/LogSuppression.h"

namespace Log {

// Unknown text returns false and leaves out unchanged.
bool ParseCvarValue(std::string_view text, Level& out) {
    if (text == "warning" || text == "warn") out = Level::WARNING;
    else if (text == "info" || text == "notice") out = Level::NOTICE;
    else if (text == "verbose") out = Level::VERBOSE;
    else if (text == "debug" || text == "all") out = Level::DEBUG;
    else return false;
    return true;
}

std::string SerializeCvarValue(Level value) {
    switch (value) {
    case Level::WARNING: return "warning";
    case Level::NOTICE: return "notice";
    case Level::VERBOSE: return "verbose";
    case Level::DEBUG: return "debug";
    }
    return "notice";
}

// Mirrors the accepted value into a plain atomic that Logger::Enabled reads inline.
struct Logger::LevelCvar : ::Cvar::Cvar<Level> {
    using Base = ::Cvar::Cvar<Level>;
    // While Base is being constructed, virtual calls do not reach the override below, so the
    // atomic is seeded from Get() afterwards.
    LevelCvar(std::string name_, std::string description_, int flags_, Level defaultValue_)
        : Base(std::move(name_), std::move(description_), flags_, defaultValue_), current(Get()) {}

    ::Cvar::ChangeResult OnValueChanged(Str::StringRef text) override {
        ::Cvar::ChangeResult result = Base::OnValueChanged(text);
        // Reads the value back from the base instead of parsing the text again, so filter and cvar
        // agree.
        current.store(Get(), std::memory_order_relaxed);
        return result;
    }

    std::atomic<Level> current;
};

std::atomic<bool> exiting{false};

namespace {

constexpr int TARGET_COUNT = 3;

std::array<Target*, TARGET_COUNT> targets{};
std::array<std::mutex, TARGET_COUNT> targetLocks;

// Function-local so that lines logged during static initialisation find it built.
std::array<std::vector<Event>, TARGET_COUNT>& PendingLines() {
    static std::array<std::vector<Event>, TARGET_COUNT> pending;
    return pending;
}

} // namespace

// Built ahead of ordinary globals: their constructors may log.
Logger defaultLogger __attribute__((init_priority(1000)))("default");

void SetTarget(TargetId id, Target* target) {
    int slot = static_cast<int>(id);
    // Waits for a Process call running in this slot, so the old target is not in use once this
    // returns. The mutex is not recursive: a target must not call this for its own slot from
    // Process.
    std::lock_guard<std::mutex> lock(targetLocks[slot]);
    targets[slot] = target;
}

// currentLevel is initialised from levelCvar and so depends on levelCvar being declared before it
// in the class.
Logger::Logger(std::string_view name, std::string prefix_, Level defaultLevel)
    : levelCvar(std::make_shared<LevelCvar>("logs.level." + std::string(name),
                                            "Log::Level - logs from '" + std::string(name) + "' below the level specified are filtered",
                                            0, defaultLevel)),
      currentLevel(&levelCvar->current), prefix(std::move(prefix_)) {}

Logger Logger::Unsuppressed() const {
    // The copy holds its own reference to the level cvar, so a level change affects both loggers.
    Logger copy = *this;
    copy.suppressRepeats = false;
    return copy;
}

Logger& StatisticsLogger() {
    static Logger statistics = defaultLogger.Unsuppressed();
    return statistics;
}

std::string Logger::Prefix(std::string message) const {
    if (prefix.empty()) return message;
    return prefix + " " + message;
}

// FilterRepeats may append its notice to the message, so it runs before the text is moved on.
void Logger::Dispatch(std::string message, Level level, std::string_view key) const {
    // Debug lines are never suppressed.
    if (suppressRepeats && level != Level::DEBUG && !FilterRepeats(message, key)) return;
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
    // A target that logs while it processes (a failed write reported elsewhere) must not wait for its
    // own slot, nor for one this thread already holds further out.
    thread_local int heldSlots = 0;
    auto& pending = PendingLines();
    if (exiting.load(std::memory_order_relaxed)) return;
    for (int i = 0; i < TARGET_COUNT; i++) {
        // A slot this thread already holds is skipped, not queued: that target never gets the
        // line, while the other selected ones do.
        if (!(targetMask & (1 << i)) || (heldSlots & (1 << i))) continue;
        std::lock_guard<std::mutex> lock(targetLocks[i]);
        heldSlots |= 1 << i;
        struct Release {
            int bit;
            // Declared after the lock, so the bit is cleared before the mutex is released, also
            // when Process throws.
            ~Release() { heldSlots &= ~bit; }
        } release{1 << i};
        std::vector<Event>& lines = pending[i];
        // Queued before the target is asked, so waiting lines and the new one arrive together in
        // order.
        lines.push_back(event);
        bool taken = targets[i] && targets[i]->Process(lines);
        // An empty slot counts as a refusal. With 512 lines waiting, one more refused line makes
        // 513 and the whole queue goes, the new line included.
        if (taken || lines.size() > MAX_PENDING_LINES) lines.clear();
    }
}

void PrintCommandOutput(std::string_view text) {
    DispatchByLevel(std::string(text), Level::NOTICE);
}

} // namespace Log
