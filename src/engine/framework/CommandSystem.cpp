#include "framework/CommandSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/CommandLog.h"
#include "framework/Errors.h"

namespace Cmd {

Log::Logger& CommandLog() {
    static Log::Logger logger("common.commands", "", Log::Level::WARNING);
    return logger;
}

namespace {

DefaultEnvironment& GetDefaultEnvironment() {
    static DefaultEnvironment environment;
    return environment;
}

struct ExecutionState {
    Environment* current = nullptr;
    // The main thread's commands are read from their scratch record in place, which stays as it
    // is until the next command of the same nesting level, which points here again.
    const Args* currentArgs = &setArgs;
    Args setArgs;
    std::function<void(const Args&)> unhandled;
};

// Inlined: every command of a script asks for it.
[[gnu::always_inline]] inline ExecutionState& GetState() {
    static ExecutionState state;
    return state;
}

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

} // namespace

CommandMap& GetCommandMap() {
    static CommandMap map;
    return map;
}

bool IsValidCommandName(Str::StringRef name) {
    if (!name.empty() && (name[0] == '+' || name[0] == '-')) name.remove_prefix(1);
    for (char c : name) {
        if (!IsNameCharacter(c)) return false;
    }
    return true;
}

void AddCommand(Str::StringRef name, const CmdBase& cmd, std::string description) {
    if (!IsValidCommandName(name)) {
        CommandLog().Warn("Cmd::AddCommand: Invalid command name '%s'", std::string(name));
        return;
    }
    CommandMap& map = GetCommandMap();
    if (map.find(name) != map.end()) {
        CommandLog().Warn("Cmd::AddCommand: %s already defined", std::string(name));
        return;
    }
    map.emplace(std::string(name), CommandRecord{std::move(description), &cmd});
}

void RemoveCommand(Str::StringRef name) {
    CommandMap& map = GetCommandMap();
    auto it = map.find(name);
    if (it != map.end()) map.erase(it);
}

bool CommandExists(Str::StringRef name) {
    CommandMap& map = GetCommandMap();
    return map.find(name) != map.end();
}

void ChangeDescription(Str::StringRef name, std::string description) {
    CommandMap& map = GetCommandMap();
    auto it = map.find(name);
    if (it != map.end()) it->second.description = std::move(description);
}

CompletionResult CmdBase::Complete(int, const Args&, Str::StringRef) const {
    return {};
}

void CmdBase::Print(Str::StringRef text) const {
    GetEnv()->Print(text);
}

void CmdBase::PrintUsage(const Args& args, Str::StringRef syntax, Str::StringRef description) const {
    const std::string name = args.Argc() > 0 ? args.Argv(0) : std::string();
    if (description.empty()) {
        Print("%s: %s %s", "usage", name, std::string(syntax));
    } else {
        Print("%s: %s %s \u2014 %s", "usage", name, std::string(syntax), std::string(description));
    }
}

StaticCmd::StaticCmd(std::string name, uint32_t flags_, std::string description) : CmdBase(flags_) {
    AddCommand(name, *this, std::move(description));
}

StaticCmd::StaticCmd(std::string name, std::string description) : StaticCmd(std::move(name), 0, std::move(description)) {}

void DefaultEnvironment::Print(Str::StringRef text) {
    Log::PrintCommandOutput(text);
}

Environment* GetEnv() {
    Environment* current = GetState().current;
    return current ? current : &GetDefaultEnvironment();
}

void SetUnhandledCommandHandler(std::function<void(const Args&)> handler) {
    GetState().unhandled = std::move(handler);
}

const Args& GetCurrentArgs() {
    return *GetState().currentArgs;
}

void SetCurrentArgs(Args args) {
    ExecutionState& state = GetState();
    state.setArgs = std::move(args);
    state.currentArgs = &state.setArgs;
}

namespace {

// Tokenizing and substitution reuse one scratch record per nesting level of ExecuteCommand, so a
// script runs without allocating per argument once the strings have grown.
struct Scratch {
    Args args;
    std::string substituted;
};

class ScratchLevel {
public:
    ScratchLevel() {
        thread_local std::vector<std::unique_ptr<Scratch>> levels;
        thread_local std::size_t used = 0;
        if (used == levels.size()) levels.push_back(std::make_unique<Scratch>());
        scratch = levels[used].get();
        inUse = &used;
        used++;
    }
    ~ScratchLevel() { --*inUse; }
    ScratchLevel(const ScratchLevel&) = delete;
    ScratchLevel& operator=(const ScratchLevel&) = delete;
    Scratch* operator->() const { return scratch; }
    Scratch& operator*() const { return *scratch; }

private:
    Scratch* scratch;
    std::size_t* inUse;
};

// Scripts run the same few commands line after line: the main thread keeps the last one it found,
// as long as nothing has been erased from the map since. A name in other letters just misses.
const CommandRecord* FindCommand(const std::string& name, bool mainThread) {
    CommandMap& map = GetCommandMap();
    if (!mainThread) return map.lookup(name);
    static struct {
        std::string name;
        const CommandRecord* record = nullptr;
        uint64_t erasures = 0;
    } last;
    if (last.record && last.erasures == map.Erasures() && Str::EqualsBytes(last.name, name)) return last.record;
    const CommandRecord* record = map.lookup(name);
    if (record) {
        last.name = name;
        last.record = record;
        last.erasures = map.Erasures();
    }
    return record;
}

// Runs the arguments tokenized into the scratch record.
void RunScratch(const Scratch& scratch, Environment* env) {
    const Args& args = scratch.args;
    ExecutionState& state = GetState();
    // Another thread's scratch records end with it.
    const bool mainThread = Sys::OnMainThread();
    if (mainThread) {
        state.currentArgs = &args;
    } else {
        state.setArgs = args;
        state.currentArgs = &state.setArgs;
    }
    if (args.Argc() == 0) return;

    const CommandRecord* record = FindCommand(args.Argv(0), mainThread);
    if (!record) {
        if (state.unhandled) state.unhandled(args);
        return;
    }

    // Back to the default environment afterwards, also when the command throws.
    struct Restore {
        ExecutionState& state;
        ~Restore() { state.current = nullptr; }
    } restore{state};
    if (env) state.current = env;
    record->cmd->Run(args);
}

void Tokenize(Scratch& scratch, Str::StringRef text, bool parseCvars) {
    // Without a "$" the substitution would give the text back unchanged.
    if (parseCvars && text.find('$') != Str::StringRef::npos) {
        scratch.substituted = SubstituteCvars(text);
        text = scratch.substituted;
    }
    scratch.args.Retokenize(text);
}

} // namespace

void ExecuteCommand(Str::StringRef text, bool parseCvars, Environment* env) {
    CommandLog().Debug("Execing command '%s'", text);
    ScratchLevel scratch;
    Tokenize(*scratch, text, parseCvars);
    // Not read from here on: the buffer passes a view of text that the command may free by
    // draining the buffer itself.
    RunScratch(*scratch, env);
}

void ExecuteNextCommand(const char* begin, const char* end, bool parseCvars, Environment* env, CommandTaker& taker) {
    ScratchLevel scratch;
    const char* commandEnd;
    const char* next = taker.MayRefuse() ? nullptr : scratch->args.SplitPlain(begin, end, parseCvars, commandEnd);
    const bool tokenized = next != nullptr;
    if (!tokenized) {
        next = SplitCommandText(begin, end);
        commandEnd = next != end ? next - 1 : end;
    }
    const Str::StringRef text(begin, static_cast<std::size_t>(commandEnd - begin));
    if (!taker.Take(next, text)) return;
    CommandLog().Debug("Execing command '%s'", text);
    if (!tokenized) Tokenize(*scratch, text, parseCvars);
    RunScratch(*scratch, env);
}

} // namespace Cmd
