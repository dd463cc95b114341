// Shared by the scripting tests: runs command lines to completion under one recording environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"

// Follow-up text queued by the commands stays tagged with this environment, so it must outlive the drain.
class ScriptConsole : public Cmd::DefaultEnvironment {
public:
    void Print(std::string_view text) override { output.emplace_back(text); }

    // Runs the line, then everything it queued; returns what was printed meanwhile.
    std::vector<std::string> Run(std::string_view line) {
        output.clear();
        Cmd::ExecuteCommand(line, false, this);
        Cmd::ExecuteCommandBuffer();
        return std::exchange(output, {});
    }
    // The same for several commands in one text, as a script gives them.
    std::vector<std::string> RunScript(std::string_view text) {
        output.clear();
        Cmd::InsertCommandText(text, false, this, true);
        Cmd::ExecuteCommandBuffer();
        return std::exchange(output, {});
    }

    std::vector<std::string> output;
};

class ScriptTest : public ::testing::Test {
protected:
    void TearDown() override { Cmd::ExecuteCommandBuffer(); }

    std::vector<std::string> Run(std::string_view line) { return console.Run(line); }
    std::vector<std::string> RunScript(std::string_view text) { return console.RunScript(text); }
    static std::string Value(const std::string& name) { return Cvar::GetValue(name); }
    static void Set(const std::string& name, const std::string& value) { Cvar::SetValue(name, value); }

    ScriptConsole console;
};

// A command that records the arguments it was run with.
class RecordingCommand : public Cmd::CmdBase {
public:
    explicit RecordingCommand(std::string name) : CmdBase(Cmd::BASE), name(std::move(name)) {
        Cmd::AddCommand(this->name, *this, "records its arguments");
    }
    ~RecordingCommand() override { Cmd::RemoveCommand(name); }
    void Run(const Cmd::Args& args) const override { calls.push_back(args.ArgVector()); }

    std::string name;
    mutable std::vector<std::vector<std::string>> calls;
};
