// Shared only by the logger and its tests: the table that silences messages repeated too often.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Log {

enum class SuppressionVerdict { PRINT, PRINT_LAST, DROP };

class SuppressionTable {
public:
    // Counts one occurrence of key at time now (milliseconds). PRINT_LAST asks for the suppression notice.
    // count, interval and bufferSize are the logs.suppression.* values (each at least 1).
    SuppressionVerdict Check(std::string_view key, int now, int count, int interval, int bufferSize);

private:
    struct Entry {
        std::string key;
        int count = 0;
        int last = -2000000;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Counts a message of a suppressing logger against the logs.suppression.* cvars; false drops it,
// and the last message printed gets the notice appended.
bool FilterRepeats(std::string& message, std::string_view key);

constexpr const char SUPPRESSION_NOTICE[] = " [further messages like this will be suppressed]";

} // namespace Log
