#include "framework/CommandSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/CommandLog.h"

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

namespace {

constexpr uint64_t ONES = 0x0101010101010101ull;

uint64_t Load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The count (1..8) bytes at i of the text as one little-endian word, zero-filled.
uint64_t LoadWord(Str::StringRef text, std::size_t i, std::size_t count) {
    if (count == 8) return Load8(text.data() + i);
    // The last bytes of a text of eight or more: one load ending at its end, shifted down.
    if (text.size() >= 8) return Load8(text.data() + text.size() - 8) >> (8 * (8 - count));
    uint64_t word = 0;
    for (std::size_t k = 0; k < count; k++) word |= static_cast<uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
    return word;
}

// The word with its ASCII capitals made lower case, eight bytes at a time.
uint64_t LowerWord(uint64_t word) {
    const uint64_t low7 = word & (0x7f * ONES);
    // Bit 7 of a byte ends up set exactly for the bytes 'A'..'Z' (bytes above 127 are left alone).
    const uint64_t aboveA = low7 + (0x80 - 'A') * ONES;
    const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ONES;
    const uint64_t capital = aboveA & ~aboveZ & ~word & (0x80 * ONES);
    return word | (capital >> 2);
}

} // namespace

std::size_t NoCaseHash::operator()(Str::StringRef text) const {
    // Word-wise over the lower-cased bytes; names are short, so the mix is kept cheap.
    uint64_t hash = 14695981039346656037ull ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        hash = (hash ^ LowerWord(Load8(text.data() + i))) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    if (i < text.size()) {
        hash = (hash ^ LowerWord(LoadWord(text, i, text.size() - i))) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    // Names often differ only in their last bytes: spread those over every bit.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

bool NoCaseEqual::operator()(Str::StringRef a, Str::StringRef b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i += 8) {
        const std::size_t count = std::min<std::size_t>(8, a.size() - i);
        const uint64_t x = LoadWord(a, i, count);
        const uint64_t y = LoadWord(b, i, count);
        if (x != y && LowerWord(x) != LowerWord(y)) return false;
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

private:
    Scratch* scratch;
    std::size_t* inUse;
};

} // namespace

void ExecuteCommand(Str::StringRef text, bool parseCvars, Environment* env) {
    CommandLog().Debug("Execing command '%s'", text);
    ScratchLevel scratch;
    // Without a "$" the substitution would give the text back unchanged.
    if (parseCvars && text.find('$') != Str::StringRef::npos) {
        scratch->substituted = SubstituteCvars(text);
        text = scratch->substituted;
    }
    scratch->args.Retokenize(text);
    const Args& args = scratch->args;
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
