// Console commands: the command map, command text, the command buffer, environments and completion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/Sprintf.h"
#include "framework/NoCaseMap.h"
#include "framework/String.h"

namespace Cmd {

// Command group flags: for listings and bulk removal; they never change how a command runs.
enum : uint32_t {
    BASE = 1,
    CVAR = 2,
    ALIAS = 4,
    SYSTEM = 8,
    RENDERER = 16,
    AUDIO = 32,
    SGAME = 64,
    CGAME = 128,
    KEY_BINDING = 256,
    OLD_STYLE = 0x80000000,
};

// The arguments of one command line; argument 0 is the command name.
class Args {
public:
    Args() = default;
    // Tokenizes one command: whitespace and comments separate, quotes group, backslash escapes.
    explicit Args(Str::StringRef command);
    explicit Args(std::vector<std::string> args_) : args(std::move(args_)) {}
    // Tokenizes another command into this object, reusing its storage.
    void Retokenize(Str::StringRef command);
    // SplitCommandText on [begin, end) and Retokenize of the command's slice, in one pass, for a
    // command of plain words and quoted runs: returns where the next command starts and sets
    // commandEnd. Null, leaving the arguments undefined, for a command that needs the full rules
    // (a backslash, a "/", a "$" when stopAtDollar, a separator as the text's last byte).
    const char* SplitPlain(const char* begin, const char* end, bool stopAtDollar, const char*& commandEnd);

    int Argc() const { return static_cast<int>(args.size()); }
    // Callers check Argc first.
    const std::string& Argv(int i) const { return args[i]; }
    const std::vector<std::string>& ArgVector() const { return args; }

    // Arguments from start on, as they are, separated by single spaces.
    std::string Join(int start = 0) const;
    // The same, each quoted so that tokenizing the result gives them back.
    std::string JoinQuoted(int start = 0) const;

private:
    std::vector<std::string> args;
};

// Ordered (candidate, description) pairs.
using CompletionResult = std::vector<std::pair<std::string, std::string>>;

// Where a running command prints and queues its follow-up text.
class Environment {
public:
    virtual ~Environment() = default;
    virtual void Print(Str::StringRef text) = 0;
    virtual void ExecuteAfter(Str::StringRef text, bool parseCvars) = 0;
};

// Prints to the log; follow-up text goes to the front of the buffer, tagged with this environment.
class DefaultEnvironment : public Environment {
public:
    void Print(Str::StringRef text) override;
    void ExecuteAfter(Str::StringRef text, bool parseCvars) override;
};

class CmdBase {
public:
    explicit CmdBase(uint32_t flags_) : flags(flags_) {}
    virtual ~CmdBase() = default;
    CmdBase(const CmdBase&) = delete;
    CmdBase& operator=(const CmdBase&) = delete;

    virtual void Run(const Args& args) const = 0;
    // Candidates for argument argNum, whose typed beginning is prefix; none by default.
    virtual CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const;

    uint32_t GetFlags() const { return flags; }

protected:
    // Output goes to the current environment only.
    void Print(Str::StringRef text) const;
    template <typename Arg, typename... Rest> void Print(const char* format, const Arg& arg, const Rest&... rest) const {
        Print(Str::StringRef(Str::Sprintf(format, arg, rest...)));
    }
    // "usage: <name as typed> <syntax>", with " — <description>" when one is given.
    void PrintUsage(const Args& args, Str::StringRef syntax, Str::StringRef description = "") const;

private:
    uint32_t flags;
};

// A command that registers itself under its name when constructed; never unregisters.
class StaticCmd : public CmdBase {
protected:
    StaticCmd(std::string name, uint32_t flags, std::string description);
    StaticCmd(std::string name, std::string description);
};

struct CommandRecord {
    std::string description;
    const CmdBase* cmd;
};

using CommandMap = NoCaseMap<CommandRecord>;

// The process-wide map, keyed by the name as first registered, compared ignoring ASCII case.
CommandMap& GetCommandMap();
// Warns and registers nothing for an invalid or already defined name.
void AddCommand(Str::StringRef name, const CmdBase& cmd, std::string description);
void RemoveCommand(Str::StringRef name);
bool CommandExists(Str::StringRef name);
void ChangeDescription(Str::StringRef name, std::string description);
// Empty, or an optional leading "+" or "-" followed by letters, digits, "_" and ".".
bool IsValidCommandName(Str::StringRef name);

// Runs one command line now (no splitting on ";" or line breaks), optionally under another environment.
void ExecuteCommand(Str::StringRef text, bool parseCvars = false, Environment* env = nullptr);
// The command buffer's step: runs the next command of [begin, end) as SplitCommandText and then
// ExecuteCommand on its slice would, tokenizing it in the pass that finds its end where it can. The
// taker gets where the next command starts and the slice first; the command runs unless it says no.
class CommandTaker {
public:
    virtual bool Take(const char* next, Str::StringRef command) = 0;
    // When Take may say no, the command is not tokenized before it, so a refused one leaves no trace.
    virtual bool MayRefuse() const = 0;

protected:
    ~CommandTaker() = default;
};
void ExecuteNextCommand(const char* begin, const char* end, bool parseCvars, Environment* env, CommandTaker& taker);
// The current environment: the default one except while ExecuteCommand runs under another.
Environment* GetEnv();
// Receives lines whose command name is not registered (the application installs it).
void SetUnhandledCommandHandler(std::function<void(const Args&)> handler);
// The arguments of the line executed last, read by the legacy command interface.
const Args& GetCurrentArgs();
void SetCurrentArgs(Args args);

// Replaces $name$ by the cvar's value, escaped so that it stays one piece of command text.
std::string SubstituteCvars(Str::StringRef text);
// Position just after the first command of [begin, end): after its ";" or line break, or end.
const char* SplitCommandText(const char* begin, const char* end);
// One argument as command text; tokenizing the result gives it back (cut at a line break, with a warning).
std::string QuoteArgument(Str::StringRef argument);

// The command buffer; safe to fill from any thread, drained on the main thread.
void InsertCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool atEnd);
void BufferCommandText(Str::StringRef text, bool parseCvars = false);
// Runs the text at the next command boundary, ahead of everything queued and of what running
// commands keep putting in front (a quit request from a signal).
void BufferUrgentCommandText(Str::StringRef text);
// Queues text to run right after the current command, through the current environment.
void ExecuteAfter(Str::StringRef text, bool parseCvars = false);
// The same for a script's text: its commands run one nesting level deeper than the current one.
void ExecuteScriptAfter(Str::StringRef text, bool parseCvars);
// The same taking the text over, so that a long script is not copied.
void ExecuteOwnedScriptAfter(std::string&& text, bool parseCvars);
// Script nesting of the running command: 0 for text queued from outside any script.
int ScriptDepth();
// Runs queued commands until the buffer is empty, or a bounded number of them (the rest waits for
// the next call); an exception leaves the rest queued.
void ExecuteCommandBuffer();

// Completion of a partly typed line: command names for argument 0, else the command's own completer.
CompletionResult CompleteArgument(const Args& args, int argNum);
CompletionResult CompleteCommandNames(Str::StringRef prefix);
// Appends the pairs whose name starts with prefix, ignoring ASCII case.
void AddToCompletion(CompletionResult& result, Str::StringRef prefix, const CompletionResult& candidates);
// Sorts bytewise and folds dotted or underscored name families into one candidate per next segment.
void SortCompletion(CompletionResult& result);

} // namespace Cmd
