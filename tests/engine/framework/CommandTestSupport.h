// Shared by the cvar and command tests: captured log lines and a command environment that records output.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CommandSystem.h"
#include "framework/Log.h"

// Takes the terminal slot of the log while it lives.
class CapturedLog : public Log::Target {
public:
    CapturedLog() { Log::SetTarget(Log::TargetId::TTY_CONSOLE, this); }
    ~CapturedLog() override { Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr); }

    bool Process(const std::vector<Log::Event>& events) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Log::Event& event : events) lines.push_back(event.text);
        return true;
    }
    // True when some line contains the text.
    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lines, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

class RecordingEnvironment : public Cmd::DefaultEnvironment {
public:
    void Print(std::string_view text) override { output.emplace_back(text); }
    std::vector<std::string> output;
};

// Runs one line under a recording environment and returns what it printed.
inline std::vector<std::string> RunLine(std::string_view line) {
    RecordingEnvironment env;
    Cmd::ExecuteCommand(line, false, &env);
    return env.output;
}
