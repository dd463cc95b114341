// Log targets for tests: one that collects lines, one that holds the terminal slot while it lives,
// and one that passes lines to standard error for death tests. Header-only: the test programs
// that include it link the framework, test_support does not.
#pragma once

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/Log.h"

namespace TestSupport {

// Collects the text of each line it is given. The log may flush from other threads, so every
// access takes the lock.
class CapturedLines : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>& events) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Log::Event& event : events) lines.push_back(event.text);
        return true;
    }
    // True when some line contains the text.
    bool Contains(const std::string& text) { return Count(text) > 0; }
    // How many lines contain the text.
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // The lines so far, leaving none.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lines, {});
    }
    void Clear() { Take(); }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Takes the terminal slot of the log while it lives.
class CapturedLog : public CapturedLines {
public:
    CapturedLog() {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, this);
        // Lines logged while the slot was empty wait for the next target: take them and forget
        // them, so that only lines logged from now on count.
        Log::Dispatch(Log::Event{""}, 1 << static_cast<int>(Log::TargetId::TTY_CONSOLE));
        Clear();
    }
    ~CapturedLog() override { Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
};

// Writes each line to standard error, where death tests look for it.
class StderrLog : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>& events) override {
        for (const Log::Event& event : events) std::fprintf(stderr, "%s\n", event.text.c_str());
        return true;
    }
};

} // namespace TestSupport
