// Aliases: named command text that becomes a command of its own, and the commands that manage them.
#include "framework/Aliases.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "framework/CvarSystem.h"
#include "framework/ExpansionGuard.h"
#include "framework/LegacyString.h"

namespace Cmd {

namespace {

// Keeps user-made aliases in one case-insensitive map and makes each of them callable through a
// single proxy object registered under every alias name. Creating an alias adds a map entry and a
// command, and deleting one removes both, so the two registries have to change together. When an
// alias name is run, the proxy looks up the text by the name it was called with, asks that alias's
// guard for permission and queues the text with the caller's arguments behind it. Listing and
// completion only read the map.
const char* const ALIAS_DESCRIPTION = "a user-defined alias command";
const char* const MISSING_ALIAS = "alias %s doesn't exist";
const char* const RECURSIVE_ALIAS = "recursive alias call at alias %s";
const char* const SHOW_ALIAS = "%s ⇒ %s";
const char* const NO_SUCH_ALIAS = "Alias %s does not exist";
const char* const BUILTIN_NAME = "Can't override a builtin function with an alias";
const char* const INVALID_NAME = "Invalid alias name '%s'";
const char* const LIST_LINE = "  %s%s ⇒ %s";
const char* const LIST_COUNT = "%zu aliases";
// The guard sits beside the text so that each alias is counted separately: one runaway alias does
// not block the others.
struct AliasRecord {
    std::string command;
    ExpansionGuard guard;
};

using AliasMap = std::unordered_map<std::string, AliasRecord, NoCaseHash, NoCaseEqual>;

// Holds no alias data of its own, which lets one instance serve all names. Its ALIAS flag is what
// clearAliases selects by.
class AliasProxy : public CmdBase {
public:
    AliasProxy() : CmdBase(ALIAS) {}
    void Run(const Args& args) const override;
};

struct Aliases {
    AliasMap map;
    AliasProxy proxy;
};

// A function-local static is built on first use, so the map exists even if a caller runs during
// static initialisation.
Aliases& GetAliases() {
    static Aliases aliases;
    return aliases;
}

// Expansions run after the proxy returns, so a self-queuing chain never nests; it is stopped by counting.
void AliasProxy::Run(const Args& args) const {
    AliasMap& map = GetAliases().map;
    auto it = map.find(args.Argv(0));
    if (it == map.end()) {
        Print(MISSING_ALIAS, args.Argv(0));
        return;
    }
    AliasRecord& record = it->second;
    // Check is asked once per call, before anything is queued. A refusal is either reported or
    // silent, depending on its answer, and in both cases the chain ends because nothing more is
    // queued.
    Expansion expansion = record.guard.Check();
    if (expansion != Expansion::RUN) {
        if (expansion == Expansion::REFUSE_AND_REPORT) Print(RECURSIVE_ALIAS, args.Argv(0));
        return;
    }
    // Arguments are appended to the text, not substituted into it: with the alias hi set to "echo
    // hello", running "hi there" queues echo, hello and there. Quoting them again keeps an
    // argument with spaces in one piece when the text is parsed.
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
                Print(SHOW_ALIAS, name, it->second.command);
            } else {
                Print(NO_SUCH_ALIAS, name);
            }
            return;
        }
        std::string command = args.Join(2);
        // An existing alias is handled before the CommandExists test, because its own name is
        // already a registered command and would be refused as a builtin. Only the text changes;
        // the guard and the registration stay. Lookup ignores case, so "alias FOO ..." rewrites
        // foo.
        if (it != aliases.map.end()) {
            it->second.command = std::move(command);
            return;
        }
        if (CommandExists(name)) {
            Print(BUILTIN_NAME);
            return;
        }
        if (!IsValidCommandName(name)) {
            Print(INVALID_NAME, name);
            return;
        }
        aliases.map.emplace(name, AliasRecord{std::move(command), {}});
        AddCommand(name, aliases.proxy, ALIAS_DESCRIPTION);
        Cvar::modifiedFlags |= Cvar::ARCHIVE | Cvar::ARCHIVED;
    }

    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        if (argNum == 1) return CompleteAliasNames(prefix);
        if (argNum < 2) return {};
        // The words from the second on form a command line of their own, so completion is handed
        // to that command with the index shifted by two. In "alias x vstr na", argument 3 becomes
        // argument 1 of vstr.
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
        // Uses the name from the arguments, since the iterator and its key are gone after the
        // erase.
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
        // Names are copied out first and removed in a second loop, so that no removal disturbs the
        // walk over the command map.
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
        // The first pass collects matches and the longest name, the second prints. The pointers
        // stay good because nothing changes the map in between.
        std::vector<const AliasMap::value_type*> listed;
        std::size_t width = 0;
        for (const auto& entry : GetAliases().map) {
            if (!Br_stristr(entry.first.c_str(), filter.c_str())) continue;
            listed.push_back(&entry);
            width = std::max(width, entry.first.size());
        }
        for (const auto* entry : listed) {
            // Padding lines up the arrows: with a longest name of 6, a name of 3 gets 3 spaces.
            // The subtraction cannot wrap, as width is the maximum over these same names.
            Print(LIST_LINE, entry->first, std::string(width - entry->first.size(), ' '), entry->second.command);
        }
        Print(LIST_COUNT, listed.size());
    }
};

AliasCmd aliasCmd;
UnaliasCmd unaliasCmd;
ClearAliasesCmd clearAliasesCmd;
ListAliasesCmd listAliasesCmd;

} // namespace

// Tests every entry, because a hash map offers no lookup by prefix.
CompletionResult CompleteAliasNames(Str::StringRef prefix) {
    CompletionResult result;
    for (const auto& entry : GetAliases().map) {
        if (Str::StartsWithNoCase(entry.first, prefix)) result.emplace_back(entry.first, "");
    }
    return result;
}

} // namespace Cmd
