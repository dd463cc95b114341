// Aliases: named command text that becomes a command of its own, and the commands that manage them.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "framework/CvarSystem.h"
#include "framework/DelayedCommands.h"
#include "framework/LegacyString.h"

namespace Cmd {

namespace {

const char* const ALIAS_DESCRIPTION = "a user-defined alias command";
// An alias expanded this often within one frame is queuing itself again; no real script gets near it.
constexpr int MAX_EXPANSIONS_PER_FRAME = 10000;

struct AliasRecord {
    std::string command;
    // Expansions counted within the frame named by window.
    int32_t window = 0;
    int expansions = 0;
};

using AliasMap = std::unordered_map<std::string, AliasRecord, NoCaseHash, NoCaseEqual>;

class AliasProxy : public CmdBase {
public:
    AliasProxy() : CmdBase(ALIAS) {}
    void Run(const Args& args) const override;
};

struct Aliases {
    AliasMap map;
    AliasProxy proxy;
};

Aliases& GetAliases() {
    static Aliases aliases;
    return aliases;
}

// Expansions run after the proxy returns, so a self-queuing chain never nests; it is stopped by counting.
void AliasProxy::Run(const Args& args) const {
    AliasMap& map = GetAliases().map;
    auto it = map.find(args.Argv(0));
    if (it == map.end()) {
        Print("alias %s doesn't exist", args.Argv(0));
        return;
    }
    AliasRecord& record = it->second;
    const int32_t window = GetFrameCounter();
    if (record.window != window) {
        record.window = window;
        record.expansions = 0;
    }
    if (record.expansions >= MAX_EXPANSIONS_PER_FRAME) {
        // Reported once per frame: a chain that fans out would otherwise repeat it thousands of times.
        if (record.expansions++ == MAX_EXPANSIONS_PER_FRAME) Print("recursive alias call at alias %s", args.Argv(0));
        return;
    }
    record.expansions++;
    ExecuteAfter(record.command + " " + args.JoinQuoted(1), true);
}

class AliasCmd : public StaticCmd {
public:
    AliasCmd() : StaticCmd("alias", BASE, "creates or views an alias") {}

    void Run(const Args& args) const override {
        Aliases& aliases = GetAliases();
        if (args.Argc() < 2) {
            PrintUsage(args, "<name>", "view an alias");
            PrintUsage(args, "<name> <exec>", "create an alias");
            return;
        }
        const std::string& name = args.Argv(1);
        auto it = aliases.map.find(name);
        if (args.Argc() == 2) {
            if (it != aliases.map.end()) {
                Print("%s ⇒ %s", name, it->second.command);
            } else {
                Print("Alias %s does not exist", name);
            }
            return;
        }
        std::string command = args.Join(2);
        if (it != aliases.map.end()) {
            it->second.command = std::move(command);
            return;
        }
        if (CommandExists(name)) {
            Print("Can't override a builtin function with an alias");
            return;
        }
        if (!IsValidCommandName(name)) {
            Print("Invalid alias name '%s'", name);
            return;
        }
        aliases.map.emplace(name, AliasRecord{std::move(command)});
        AddCommand(name, aliases.proxy, ALIAS_DESCRIPTION);
        Cvar::modifiedFlags |= Cvar::ARCHIVE | Cvar::ARCHIVED;
    }

    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        if (argNum == 1) return CompleteAliasNames(prefix);
        if (argNum < 2) return {};
        Args aliased(Str::StringRef(args.JoinQuoted(2)));
        return CompleteArgument(aliased, argNum - 2);
    }
};

class UnaliasCmd : public StaticCmd {
public:
    UnaliasCmd() : StaticCmd("unalias", BASE, "deletes an alias") {}

    void Run(const Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "<name>", "delete an alias");
            return;
        }
        AliasMap& map = GetAliases().map;
        auto it = map.find(args.Argv(1));
        if (it == map.end()) return;
        map.erase(it);
        RemoveCommand(args.Argv(1));
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        if (argNum != 1) return {};
        return CompleteAliasNames(prefix);
    }
};

class ClearAliasesCmd : public StaticCmd {
public:
    ClearAliasesCmd() : StaticCmd("clearAliases", BASE, "deletes all the aliases") {}

    void Run(const Args&) const override {
        std::vector<std::string> names;
        for (const auto& [name, record] : GetCommandMap()) {
            if (record.cmd->GetFlags() & ALIAS) names.push_back(name);
        }
        for (const std::string& name : names) RemoveCommand(name);
        GetAliases().map.clear();
    }
};

class ListAliasesCmd : public StaticCmd {
public:
    ListAliasesCmd() : StaticCmd("listAliases", BASE, "lists aliases") {}

    void Run(const Args& args) const override {
        const std::string filter = args.Argc() > 1 ? args.Argv(1) : "";
        std::vector<const AliasMap::value_type*> listed;
        std::size_t width = 0;
        for (const auto& entry : GetAliases().map) {
            if (!Br_stristr(entry.first.c_str(), filter.c_str())) continue;
            listed.push_back(&entry);
            width = std::max(width, entry.first.size());
        }
        for (const auto* entry : listed) {
            Print("  %s%s ⇒ %s", entry->first, std::string(width - entry->first.size(), ' '), entry->second.command);
        }
        Print("%zu aliases", listed.size());
    }
};

AliasCmd aliasCmd;
UnaliasCmd unaliasCmd;
ClearAliasesCmd clearAliasesCmd;
ListAliasesCmd listAliasesCmd;

} // namespace

CompletionResult CompleteAliasNames(Str::StringRef prefix) {
    CompletionResult result;
    for (const auto& entry : GetAliases().map) {
        if (Str::StartsWithNoCase(entry.first, prefix)) result.emplace_back(entry.first, "");
    }
    return result;
}

} // namespace Cmd

// The builtins refer to this so that programs linking them get the alias commands too.
extern "C" const bool Cmd_aliasCommandsLinked = true;
