#include "framework/CommandSystem.h"

#include "framework/CommandLog.h"

namespace Cmd {

Log::Logger& CommandLog() {
    static Log::Logger logger("common.commands", "", Log::Level::WARNING);
    return logger;
}

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

DefaultEnvironment& GetDefaultEnvironment() {
    static DefaultEnvironment environment;
    return environment;
}

struct ExecutionState {
    Environment* current = nullptr;
    Args currentArgs;
    std::function<void(const Args&)> unhandled;
};

ExecutionState& GetState() {
    static ExecutionState state;
    return state;
}

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

} // namespace

std::size_t NoCaseHash::operator()(Str::StringRef text) const {
    // FNV-1a over the lower-cased bytes.
    std::size_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(LowerAscii(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

bool NoCaseEqual::operator()(Str::StringRef a, Str::StringRef b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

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

StaticCmd::StaticCmd(std::string name, uint32_t flags, std::string description) : CmdBase(flags) {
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
    return GetState().currentArgs;
}

void SetCurrentArgs(Args args) {
    GetState().currentArgs = std::move(args);
}

void ExecuteCommand(Str::StringRef text, bool parseCvars, Environment* env) {
    CommandLog().Debug("Execing command '%s'", std::string(text));
    Args args(parseCvars ? Str::StringRef(SubstituteCvars(text)) : text);
    ExecutionState& state = GetState();
    state.currentArgs = args;
    if (args.Argc() == 0) return;

    CommandMap& map = GetCommandMap();
    auto it = map.find(args.Argv(0));
    if (it == map.end()) {
        if (state.unhandled) state.unhandled(args);
        return;
    }

    // Back to the default environment afterwards, also when the command throws.
    struct Restore {
        ~Restore() { GetState().current = nullptr; }
    } restore;
    if (env) state.current = env;
    it->second.cmd->Run(args);
}

} // namespace Cmd
