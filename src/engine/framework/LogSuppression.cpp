#include "framework/LogSuppression.h"

#include <climits>

#include "framework/Cvar.h"
#include "framework/Errors.h"

namespace Log {

namespace {

// Typed objects hold their values atomically, so other threads read them without racing the registry.
struct SuppressionCvars {
    Cvar::Cvar<bool> enabled{"logs.suppression.enabled", "Whether to suppress log messages that are printed too many times", 0, true};
    Cvar::Range<Cvar::Cvar<int>> interval{"logs.suppression.interval", "Interval in milliseconds for detecting log spam", 0, 2000, 1, 1000000};
    Cvar::Range<Cvar::Cvar<int>> count{"logs.suppression.count", "Number of occurrences for a message to be considered log spam", 0, 10, 1, 1000000};
    Cvar::Range<Cvar::Cvar<int>> bufferSize{"logs.suppression.bufferSize", "How many distinct messages to track for log suppression", 0, 50, 1, 1000000};
};

// Built on first use: a logger may run before this file's globals are constructed.
SuppressionCvars& Cvars() {
    static SuppressionCvars cvars;
    return cvars;
}

// Registers the cvars during static initialisation even when nothing logs.
const SuppressionCvars& registered = Cvars();

SuppressionTable& Table() {
    static SuppressionTable table;
    return table;
}

} // namespace

SuppressionVerdict SuppressionTable::Check(std::string_view key, int now, int count, int interval, int bufferSize) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.resize(bufferSize > 0 ? bufferSize : 1);
    Entry* victim = &entries.front();
    for (Entry& entry : entries) {
        bool live = entry.count >= count || entry.last > now - interval;
        if (live && entry.key == key) {
            // Saturate: a message dropped forever must not wrap the counter back to "printing".
            if (entry.count < INT_MAX) entry.count++;
            if (entry.count < count) return SuppressionVerdict::PRINT;
            entry.last = now;
            return entry.count == count ? SuppressionVerdict::PRINT_LAST : SuppressionVerdict::DROP;
        }
        if (entry.last < victim->last) victim = &entry;
    }
    victim->last = now;
    victim->key = std::string(key);
    victim->count = 1;
    // A count of 1 makes the first occurrence the last one printed, without the notice.
    return SuppressionVerdict::PRINT;
}

bool FilterRepeats(std::string& message, std::string_view key) {
    SuppressionCvars& cvars = Cvars();
    if (!cvars.enabled.Get()) return true;
    switch (Table().Check(key, Sys::Milliseconds(), cvars.count.Get(), cvars.interval.Get(), cvars.bufferSize.Get())) {
    case SuppressionVerdict::PRINT: return true;
    case SuppressionVerdict::PRINT_LAST: message += SUPPRESSION_NOTICE; return true;
    case SuppressionVerdict::DROP: return false;
    }
    return true;
}

} // namespace Log
