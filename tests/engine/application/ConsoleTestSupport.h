// Shared by the console tests: log lines caught in the terminal's target slot, and a history home.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "application/ConsoleHistory.h"

#include "filesystem/FileSystem.h"
#include "framework/Log.h"

#include "TempDir.h"

namespace ConsoleTest {

class CaptureTarget : public Log::Target {
public:
    // Installed when a test starts: the terminal's own target is put in its slot during static initialisation,
    // in no fixed order with the tests' globals.
    void Start() {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, this);
        lines.clear();
    }
    bool Process(const std::vector<Log::Event>& events) override {
        for (const Log::Event& event : events) lines.push_back(event.text);
        return true;
    }
    std::vector<std::string> Take() { return std::exchange(lines, {}); }

private:
    std::vector<std::string> lines;
};

// A fresh home path for every test, with the shared history emptied through an empty file.
struct Home {
    Home() {
        FS::Initialize(dir.Path(), dir.Path(), {});
        dir.WriteFile("conhistory", "");
        Console::history.Load();
    }
    TestSupport::TempDir dir;
};

} // namespace ConsoleTest
