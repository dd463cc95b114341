// Shared by the cvar and command tests: captured log lines and a command environment that records output.
#pragma once

#include <string>
#include <vector>

#include "framework/CommandSystem.h"
#include "LogCapture.h"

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
