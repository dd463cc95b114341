// The key store and its bindings, the bind commands, the console-key list and the bindings file.
#include <SDL.h>

#include <algorithm>

#include "client/input/Keyboard.h"
#include "client/cl_cvars.h"
#include "filesystem/FileSystem.h"
#include "framework/Color.h"
#include "framework/Cvar.h"
#include "framework/CvarSystem.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"

namespace Keyboard {

using CL::cl_consoleKeys;
using CL::p_team;

// Keeps one record per key, with a binding slot for each team and the pressed state, and offers
// the commands that change, list and save those bindings. The commands parse their key with
// StringToKey and store through SetBinding, which also raises the modified flag; GetBinding reads
// a team's slot and falls back on slot 0. While SDL video is not running, bind, teambind and
// unbindall don't act but append their own command line to this list, in order, so that it can be
// run later. BindingsText turns the store back into commands whose order matters when they are
// read again.
std::vector<std::string> deferredBinds;
// Raised by SetBinding even when the new text equals the old one, and lowered when the client
// interface takes it.
bool bindingsModified = false;

namespace {

// The index is the team number and also the slot in KeyRecord::bindings. Slot 0 is the fallback
// for the other three. ParseTeam matches beginnings of these names in this order, so a new name
// that shares its first letters with an earlier one would need more letters typed.
constexpr const char* TEAM_NAMES[NUM_TEAMS] = {"default", "aliens", "humans", "spectators"};
constexpr const char NOT_A_TEAM[] = "\"%s\" is not a valid team";
constexpr const char NOT_A_KEY[] = "\"%s\" is not a recognized key";
constexpr const char NOT_BOUND[] = "%s is not bound";
constexpr const char TEAM_BINDING[] = "%s [%s] → %s";
constexpr const char DEFAULT_BINDING[] = "%s → %s";
constexpr const char UNKNOWN_MODIFIER[] = "unknown modifier key name in \"%s\"";
constexpr const char BOTH_MODIFIER[] = "can't have %s both pressed and not pressed";
constexpr const char BIND_LINE[] = "bind       %s %s\n";
// Writes the team as a number, which ParseTeam reads as well as a name.
constexpr const char TEAMBIND_LINE[] = "teambind %d %s %s\n";
constexpr const char UNBINDALL_LINE[] = "unbindall\n";
constexpr const char SETTING_TEAM[] = "%sSetting binding team index to %d";
constexpr const char TEAM_CONFIG[] = "exec -f teamconfig.cfg";


// Stays within 1 to 3; SetTeam turns any other team into 3, so slot 0 is reached only as a
// fallback and not as the current team.
int bindTeam = 3;
bool teamApplyForced = true;
// While this is null, editbind prints the line it has made.
void (*editLineHandler)(const std::string&) = nullptr;

void Print(Str::StringRef text) {
    Cmd::GetEnv()->Print(text);
}

// A negative filter shows the slots of all teams. The "not bound" line appears when nothing passed
// the filter, so a key bound only for aliens is reported as not bound when asked about humans.
void PrintBinding(Key key, int teamFilter) {
    const KeyRecord& record = GetKeyRecord(key);
    bool printed = false;
    for (int team = 0; team < NUM_TEAMS; team++) {
        if (teamFilter >= 0 && team != teamFilter) continue;
        if (!record.bindings[team]) continue;
        Print(Str::Sprintf(TEAM_BINDING, KeyDisplayName(key), TEAM_NAMES[team], Cmd_QuoteString(record.bindings[team]->c_str())));
        printed = true;
    }
    if (!printed) Print(Str::Sprintf(NOT_BOUND, KeyDisplayName(key)));
}

// Team argument then key argument, as unbind and editbind take them; false after printing the refusal.
bool ParseTeamAndKey(const Cmd::Args& args, int& team, Key& key) {
    // Callers must have checked that there are two or three arguments: with three the team is in
    // front, and the key is the last one in both cases. A team of -1 tells the caller that none
    // was given.
    team = -1;
    if (args.Argc() == 3) {
        team = ParseTeam(args.Argv(1));
        if (team < 0) {
            Print(Str::Sprintf(NOT_A_TEAM, args.Argv(1)));
            return false;
        }
    }
    const std::string& keyText = args.Argv(args.Argc() - 1);
    key = StringToKey(keyText);
    if (key.kind == KIND_INVALID) {
        Print(Str::Sprintf(NOT_A_KEY, keyText));
        return false;
    }
    return true;
}

// The first argument may be a team or a key, so both are offered. A second one makes sense only
// when the first is a team.
Cmd::CompletionResult CompleteTeamOrKey(int argNum, const Cmd::Args& args, Str::StringRef prefix) {
    Cmd::CompletionResult result;
    if (argNum == 1) {
        CompleteTeam(result, prefix);
        CompleteKeyName(result, prefix);
    } else if (argNum == 2 && args.Argc() > 1 && ParseTeam(args.Argv(1)) >= 0) {
        CompleteKeyName(result, prefix);
    }
    return result;
}

// Completes the bound command as if it stood alone. For "teambind aliens q say he" the first three
// words are dropped, and argument 4 of the whole line becomes argument 1 of "say he".
Cmd::CompletionResult CompleteCommandFrom(const Cmd::Args& args, int first, int argNum) {
    // The limit keeps the start of the copy inside the vector when fewer words than that have been
    // typed.
    std::vector<std::string> rest(args.ArgVector().begin() + std::min(first, args.Argc()), args.ArgVector().end());
    return Cmd::CompleteArgument(Cmd::Args(std::move(rest)), argNum - first);
}

// Serves both bind and teambind. The team argument moves everything after it by one place, which t
// accounts for in Run and Complete.
class BindCmd : public Cmd::StaticCmd {
public:
    BindCmd(std::string name, std::string description, bool teamBind_)
        : StaticCmd(std::move(name), Cmd::KEY_BINDING, std::move(description)), teamBind(teamBind_) {}

    void Run(const Cmd::Args& args) const override {
        int t = teamBind ? 1 : 0;
        // Key texts are resolved through SDL's keyboard layout, so the line waits until video is
        // running. Joining from argument 0 keeps the command name, and the stored text is a whole
        // command again.
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            deferredBinds.push_back(args.JoinQuoted(0));
            return;
        }
        if (args.Argc() < 2 + t) {
            PrintUsage(args, teamBind ? "<team> <key> [<command>]" : "<key> [<command>]", "attach a command to a key");
            return;
        }
        int team = -1;
        if (teamBind) {
            team = ParseTeam(args.Argv(1));
            if (team < 0) {
                Print(NOT_A_TEAM, args.Argv(1));
                return;
            }
        }
        Key key = StringToKey(args.Argv(1 + t));
        if (key.kind == KIND_INVALID) {
            Print(NOT_A_KEY, args.Argv(1 + t));
            return;
        }
        // Without a command the key's binding is shown. For plain bind the team is still -1, so
        // the slots of all teams are listed.
        if (args.Argc() == 2 + t) {
            PrintBinding(key, team);
            return;
        }
        // Plain bind passes -1, which also clears the team slots of the key. An empty command, as
        // in bind q "", removes the binding.
        SetBinding(key, team, args.Join(2 + t));
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        Cmd::CompletionResult result;
        int t = teamBind ? 1 : 0;
        if (teamBind && argNum == 1) {
            CompleteTeam(result, prefix);
        } else if (argNum == 1 + t) {
            CompleteKeyName(result, prefix);
        } else if (argNum > 1 + t) {
            return CompleteCommandFrom(args, 2 + t, argNum);
        }
        return result;
    }

private:
    bool teamBind;
};

// Builds the command line that would recreate the current binding and hands it over for editing.
// Nothing is changed until that line is entered.
class EditBindCmd : public Cmd::StaticCmd {
public:
    EditBindCmd() : StaticCmd("editbind", Cmd::KEY_BINDING, "Puts a key binding in the text field for editing") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2 && args.Argc() != 3) {
            PrintUsage(args, "[<team>] <key>");
            return;
        }
        int team;
        Key key;
        if (!ParseTeamAndKey(args, team, key)) return;
        // The command is chosen while -1 still tells that no team was given; the next step turns
        // -1 into slot 0 to read the default binding.
        std::string line = team < 0 ? "/bind " : std::string("/teambind ") + TEAM_NAMES[team] + " ";
        if (team < 0) team = 0;
        line += Cmd::QuoteArgument(KeyToString(key)) + " ";
        const std::optional<std::string>& binding = GetKeyRecord(key).bindings[team];
        if (binding) line += Cmd::QuoteArgument(*binding);
        if (editLineHandler) {
            editLineHandler(line);
        } else {
            Print(line);
        }
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        return CompleteTeamOrKey(argNum, args, prefix);
    }
};

// With a team only that slot is emptied, and the key then falls back on its default binding for
// that team. Without one, all four slots are emptied.
class UnbindCmd : public Cmd::StaticCmd {
public:
    UnbindCmd() : StaticCmd("unbind", Cmd::KEY_BINDING, "Removes a key binding") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2 && args.Argc() != 3) {
            PrintUsage(args, "[<team>] <key>", "remove commands from a key");
            return;
        }
        int team;
        Key key;
        if (!ParseTeamAndKey(args, team, key)) return;
        SetBinding(key, team, "");
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        return CompleteTeamOrKey(argNum, args, prefix);
    }
};

class UnbindAllCmd : public Cmd::StaticCmd {
public:
    UnbindAllCmd() : StaticCmd("unbindall", Cmd::KEY_BINDING, "Removes all key bindings") {}

    void Run(const Cmd::Args& args) const override {
        // Waits behind deferred binds, or a file's "unbindall" would run before the defaults it replaces.
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            deferredBinds.push_back(args.JoinQuoted(0));
            return;
        }
        // The keys come from the store itself, so SetBinding finds each record in place and adds
        // none while the loop runs. Records are emptied but not removed, which keeps the pressed
        // state of held keys.
        for (auto& [key, record] : GetKeyStore()) SetBinding(key, -1, "");
    }
};

class ListBindsCmd : public Cmd::StaticCmd {
public:
    ListBindsCmd() : StaticCmd("listBinds", Cmd::KEY_BINDING, "Lists all key bindings") {}

    void Run(const Cmd::Args&) const override {
        for (const auto& [key, record] : GetKeyStore()) {
            // Team names are printed only for keys with at least one team slot set; a key with
            // just the default binding gets the short form.
            bool teamSet = record.bindings[1] || record.bindings[2] || record.bindings[3];
            if (teamSet) {
                for (int team = 0; team < NUM_TEAMS; team++) {
                    if (record.bindings[team]) Print(TEAM_BINDING, KeyDisplayName(key), TEAM_NAMES[team], *record.bindings[team]);
                }
            } else if (record.bindings[0]) {
                Print(DEFAULT_BINDING, KeyDisplayName(key), *record.bindings[0]);
            }
        }
    }
};

// The bit lets ModifierScore collect required and excluded modifiers as two masks. Two names with
// the same bit are spellings of one modifier.
struct Modifier {
    const char* name;
    int keynum;
    int bit;
};
// "command" must stay at index 3: ModifierScore picks that row by position when it skips the
// second spelling. The key numbers cover the left and right key together.
constexpr Modifier MODIFIERS[] = {
    {"shift", K_SHIFT, 1}, {"ctrl", K_CTRL, 2}, {"alt", K_ALT, 4}, {"command", K_COMMAND, 8},
    {"cmd", K_COMMAND, 8}, {"mode", K_MODE, 16}, {"super", K_WINDOWS, 32}, {"compose", K_COMPOSE, 64},
    {"menu", K_MENU, 128},
};

// The pair's score when its modifiers match, 0 when they don't, nothing when the list is unusable.
std::optional<int> ModifierScore(const std::string& list) {
    size_t pos = list.find_first_not_of(' ');
    // An empty or blank list is unusable. One made of commas alone gets past this and is caught
    // after the loop, where both masks are still 0.
    if (pos == std::string::npos) return std::nullopt;
    const std::string fromFirst = list.substr(pos);
    int required = 0;
    int excluded = 0;
    while (pos < list.size()) {
        if (list[pos] == ' ' || list[pos] == ',') {
            pos++;
            continue;
        }
        bool negate = list[pos] == '!';
        if (negate) pos++;
        const Modifier* found = nullptr;
        for (const Modifier& modifier : MODIFIERS) {
            size_t length = std::char_traits<char>::length(modifier.name);
            if (!Str::EqualsNoCase(Str::StringRef(list).substr(pos, length), modifier.name)) continue;
            size_t after = pos + length;
            // The name must end at a space, a comma or the end of the list, so "altgr" is not
            // taken for "alt".
            if (after < list.size() && list[after] != ' ' && list[after] != ',') continue;
            found = &modifier;
            pos = after;
            break;
        }
        if (!found) {
            Log::Notice(UNKNOWN_MODIFIER, fromFirst);
            return std::nullopt;
        }
        (negate ? excluded : required) |= found->bit;
        // Comparing bits and not names also catches "command !cmd".
        if (required & excluded & found->bit) {
            Log::Notice(BOTH_MODIFIER, found->name);
            return std::nullopt;
        }
    }
    if ((required | excluded) == 0) return std::nullopt;
    int score = 0;
    bool match = true;
    // Each named modifier adds one point, pressed or excluded. "shift !ctrl" scores 2 while shift
    // is down and ctrl is up, and 0 in the other cases.
    for (const Modifier& modifier : MODIFIERS) {
        // "command" and "cmd" share a bit: count it once.
        if (&modifier != &MODIFIERS[3] && modifier.bit == 8) continue;
        if (required & modifier.bit) {
            score++;
            match = match && IsDown(modifier.keynum);
        } else if (excluded & modifier.bit) {
            score++;
            match = match && !IsDown(modifier.keynum);
        }
    }
    return match ? score : 0;
}

// Runs the command of the matching pair that names the most modifiers. With pairs for "shift" and
// "shift ctrl" and a final default, holding both keys gives scores 1 and 2 and runs the second,
// shift alone runs the first, and neither runs the default.
class ModcaseCmd : public Cmd::StaticCmd {
public:
    ModcaseCmd() : StaticCmd("modcase", Cmd::KEY_BINDING, "Conditionally performs an action based on modifier keys") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 3) {
            PrintUsage(args, "<modifiers> <command> [<modifiers> <command>] … [<command>]");
            return;
        }
        int best = 0;
        const std::string* chosen = nullptr;
        int i = 1;
        for (; i + 1 < args.Argc(); i += 2) {
            std::optional<int> score = ModifierScore(args.Argv(i));
            // One unusable list stops the whole command, even if an earlier pair matched.
            if (!score) return;
            // The strict comparison makes the earlier pair win a tie, and keeps pairs that scored
            // 0 from being chosen.
            if (*score > best) {
                best = *score;
                chosen = &args.Argv(i + 1);
            }
        }
        // The loop stops at a last word without a partner, so i points at the default command or
        // just past the end.
        if (!chosen && i < args.Argc()) chosen = &args.Argv(i);
        if (!chosen) return;
        Str::StringRef text = *chosen;
        if (!text.empty() && (text[0] == '/' || text[0] == '\\')) text.remove_prefix(1);
        Cmd::InsertCommandText(text, true, nullptr, false);
    }
};

BindCmd bindRegistration("bind", "Set or view command to be executed when a key is pressed", false);
BindCmd teambindRegistration("teambind", "Set key binding for a specific team", true);
EditBindCmd editbindRegistration;
UnbindCmd unbindRegistration;
UnbindAllCmd unbindallRegistration;
ListBindsCmd listBindsRegistration;
ModcaseCmd modcaseRegistration;

} // namespace

// Created on first use, so it exists for callers that run during static initialization.
KeyStore& GetKeyStore() {
    static KeyStore store;
    return store;
}

// The subscript adds an empty record for a key that is not in the store yet. Lookups that should
// leave the store alone use find, as IsDown and GetBinding do.
KeyRecord& GetKeyRecord(Key key) {
    return GetKeyStore()[key];
}

bool IsDown(int keynum) {
    KeyStore& store = GetKeyStore();
    auto it = store.find(KeyNumKey(keynum));
    return it != store.end() && it->second.down;
}

// Team -1 means the binding is for everyone: the team slots are cleared and the text goes into
// slot 0. Other numbers are clamped, so 7 is stored for team 3. A key that can't be bound is
// ignored and doesn't raise the modified flag.
void SetBinding(Key key, int team, std::string text) {
    if (!IsBindable(key)) return;
    KeyRecord& record = GetKeyRecord(key);
    std::optional<std::string> value;
    // Empty text is stored as no value, so a slot that has a value holds a command. GetBinding
    // relies on this to fall back on the default.
    if (!text.empty()) value = std::move(text);
    if (team == -1) {
        record.bindings = {};
        record.bindings[0] = std::move(value);
    } else {
        record.bindings[std::clamp(team, 0, NUM_TEAMS - 1)] = std::move(value);
    }
    bindingsModified = true;
}

// Returns the team's own binding or else the default one. A negative team reads only the default;
// a team above the last gives nothing, which also keeps the index in range.
std::optional<std::string> GetBinding(Key key, int team) {
    if (!IsBindable(key) || team > NUM_TEAMS - 1) return std::nullopt;
    KeyStore& store = GetKeyStore();
    auto it = store.find(key);
    if (it == store.end()) return std::nullopt;
    if (team >= 0 && it->second.bindings[team]) return it->second.bindings[team];
    return it->second.bindings[0];
}

// Takes a number from 0 to 3 or the beginning of a team name in either case, so "h" gives 2. Empty
// text is refused first, because it would count as the beginning of the first name. A number out
// of range gives -1 and is not tried as a name.
int ParseTeam(Str::StringRef text) {
    if (text.empty()) return -1;
    if (std::optional<int> number = Str::ParseInt(text)) return *number >= 0 && *number < NUM_TEAMS ? *number : -1;
    for (int team = 0; team < NUM_TEAMS; team++) {
        if (Str::StartsWithNoCase(TEAM_NAMES[team], text)) return team;
    }
    return -1;
}

void CompleteTeam(Cmd::CompletionResult& result, Str::StringRef prefix) {
    Cmd::CompletionResult candidates;
    for (const char* name : TEAM_NAMES) candidates.emplace_back(name, "");
    Cmd::AddToCompletion(result, prefix, candidates);
}

void SetTeam(int team) {
    // The first notification after start-up applies even when it repeats the stored number.
    if (team == p_team.Get() && !teamApplyForced) return;
    teamApplyForced = false;
    Cvar::SetValueForce(p_team.Name(), std::to_string(team));
    // The team variable keeps the number as given, while bindings use 1 to 3. Team 0 is stored as
    // 0 but plays with the bindings of team 3.
    int bindingTeam = team >= 1 && team <= 3 ? team : 3;
    if (bindingTeam != bindTeam) Log::Debug(SETTING_TEAM, Color::ToString({0.0f, 1.0f, 0.0f, 1.0f}), bindingTeam);
    bindTeam = bindingTeam;
    Cmd::BufferCommandText(TEAM_CONFIG);
}

int GetTeam() {
    return bindTeam;
}

// Parses the variable again only when its text has changed. The returned reference is to a shared
// list that a later call may refill, so copy it if it has to outlast that. Words that give no
// bindable key are left out.
const std::vector<Key>& GetConsoleKeys() {
    static std::vector<Key> keys;
    // Holds no value at first, so the first call parses even when the variable is empty.
    static std::optional<std::string> parsedFrom;
    std::string text = cl_consoleKeys.Get();
    if (parsedFrom == text) return keys;
    parsedFrom = text;
    keys.clear();
    Cmd::Args words(text);
    for (const std::string& word : words.ArgVector()) {
        Key key = StringToKey(word);
        if (IsBindable(key)) keys.push_back(key);
    }
    return keys;
}

std::string BindingsText() {
    std::vector<std::string> lines;
    for (const auto& [key, record] : GetKeyStore()) {
        for (int team = 0; team < NUM_TEAMS; team++) {
            if (!record.bindings[team]) continue;
            std::string k = Cmd::QuoteArgument(KeyToString(key));
            std::string b = Cmd::QuoteArgument(*record.bindings[team]);
            lines.push_back(team == 0 ? Str::Sprintf(BIND_LINE, k, b) : Str::Sprintf(TEAMBIND_LINE, team, k, b));
        }
    }
    // Sorting does more than fix the order of the text. "bind" sorts before "teambind", and a
    // plain bind clears the team slots of its key, so the default lines have to be read before the
    // team lines.
    std::sort(lines.begin(), lines.end());
    // Put in front after sorting, so that reading the text starts from an empty set of bindings.
    std::string text = UNBINDALL_LINE;
    for (const std::string& line : lines) text += line;
    return text;
}

// The caller opens and closes the handle.
void WriteBindings(int handle) {
    std::string text = BindingsText();
    FS_Write(text.data(), static_cast<int>(text.size()), handle);
}

// The reverse of GetConsoleKeys: each key is quoted, because the text is split into words again
// when it is read.
void SetConsoleKeys(const std::vector<Key>& keys) {
    std::string text;
    for (Key key : keys) {
        if (!IsBindable(key)) continue;
        if (!text.empty()) text += ' ';
        text += Cmd::QuoteArgument(KeyToString(key));
    }
    cl_consoleKeys.Set(text);
}

// The result has one list per command, in the same order, even when the team is out of range. Keys
// count by the binding in effect for the team, default included, and the whole command text must
// match apart from case.
std::vector<std::vector<Key>> GetKeysForBinds(int team, const std::vector<std::string>& commands) {
    std::vector<std::vector<Key>> result(commands.size());
    if (team < 0 || team >= NUM_TEAMS) return result;
    for (std::size_t i = 0; i < commands.size(); i++) {
        for (const auto& [key, record] : GetKeyStore()) {
            std::optional<std::string> binding = GetBinding(key, team);
            if (binding && Str::EqualsNoCase(*binding, commands[i])) result[i].push_back(key);
        }
    }
    return result;
}

void SetEditLineHandler(void (*handler)(const std::string& line)) {
    editLineHandler = handler;
}

} // namespace Keyboard
