// The cvar commands: set and its variants, reset, listCvars, and the command every cvar name is.
#include <algorithm>

#include "framework/CvarInternal.h"
#include "framework/CvarSystem.h"
#include "framework/LegacyString.h"

namespace Cvar {

namespace {

// Each flag has a fixed column, with '_' where it is unset, so the lists line up. ARCHIVED with
// CHEAT gives "_____A_C_".
std::string FlagLetters(int flags) {
    std::string letters;
    letters += (flags & SERVERINFO) ? 'S' : '_';
    letters += (flags & SYSTEMINFO) ? 's' : '_';
    letters += (flags & USERINFO) ? 'U' : '_';
    letters += (flags & ROM) ? 'R' : '_';
    letters += (flags & INIT) ? 'I' : '_';
    // TEMPORARY and ARCHIVED share a column, and TEMPORARY wins when both are set.
    letters += (flags & TEMPORARY) ? 'T' : (flags & ARCHIVED) ? 'A' : '_';
    letters += (flags & (LATCH | PROXY_LATCH)) ? 'L' : '_';
    letters += (flags & CHEAT) ? 'C' : '_';
    letters += (flags & USER_CREATED) ? '?' : '_';
    return letters;
}

// Turns "^1" into "^^1", so that colour codes are shown as text instead of taking effect.
std::string DoubleCarets(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '^') out += '^';
        out += c;
    }
    return out;
}

// Holds no cvar of its own: it learns from Argv(0) which one it was called as, so a single object
// can serve every name.
class CvarCommand : public Cmd::CmdBase {
public:
    CvarCommand() : CmdBase(Cmd::CVAR) {}

    void Run(const Cmd::Args& args) const override {
        const std::string& name = args.Argv(0);
        if (args.Argc() > 1) {
            // Only the first word after the name is used; "set" joins several words instead.
            SetValueText(name, args.Argv(1));
            return;
        }
        std::optional<CvarInfo> info = GetCvarInfo(name);
        // A name without a cvar prints nothing.
        if (!info) return;
        Print("\"%s\" - %s ^*- default: \"%s^*\"", name, info->description, info->resetValue);
    }
};

// One class behind four commands, which differ only in the flags they add after setting the value.
// "seta x 1 2" stores the words from index 2 on, "1 2", and then adds ARCHIVED.
class SetCmd : public Cmd::StaticCmd {
public:
    SetCmd(std::string name, std::string description, int flags_)
        : StaticCmd(std::move(name), Cmd::BASE, std::move(description)), flags(flags_) {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "<variable> <value>");
            return;
        }
        const std::string& name = args.Argv(1);
        // A single value word is set from the arguments as it stands.
        if (args.Argc() == 3) SetValueText(name, args.Argv(2));
        else SetValue(name, args.Join(2));
        // "set" adds no flags: no second look-up.
        if (flags) AddFlags(name, flags);
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        return CompleteCvarNameArg(argNum, args, prefix);
    }

private:
    int flags;
};

// Takes any number of names and handles each on its own, so an unknown one is reported and the
// rest are still reset.
class ResetCmd : public Cmd::StaticCmd {
public:
    ResetCmd() : StaticCmd("reset", Cmd::BASE, "resets the named variables") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "<variable>\u2026");
            return;
        }
        for (int i = 1; i < args.Argc(); i++) {
            const std::string& name = args.Argv(i);
            std::optional<CvarInfo> info = GetCvarInfo(name);
            if (!info) {
                Print("Cvar '%s' doesn't exist", name);
                continue;
            }
            SetValue(name, info->resetValue);
            // Also removes the mark that "seta" puts on a cvar.
            ClearFlags(name, ARCHIVED);
        }
    }

    // Every argument is a cvar name here, so completion is not limited to the first as it is for
    // "set".
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        if (argNum < 1) return {};
        return CompleteName(prefix);
    }
};

// Works in two passes, because the name column can only be sized once the widest matching name is
// known.
class ListCvars : public Cmd::StaticCmd {
public:
    ListCvars() : StaticCmd("listCvars", Cmd::BASE, "lists variables") {}

    void Run(const Cmd::Args& args) const override {
        bool raw = false;
        std::string pattern;
        if (args.Argc() > 1) {
            // Any first word starting with "-r" in either case is the switch, so a pattern that
            // begins that way has to come second.
            if (Str::StartsWith(Str::ToLower(args.Argv(1)), "-r")) {
                raw = true;
                if (args.Argc() > 2) pattern = args.Argv(2);
            } else {
                pattern = args.Argv(1);
            }
        }

        std::vector<CvarInfo> kept;
        std::size_t width = 0;
        for (CvarInfo& info : GetCvarInfos()) {
            if (!Com_WildcardMatch(pattern.c_str(), info.name.c_str(), false)) continue;
            // The width must be read before the move below, which gives the name away.
            width = std::max(width, info.name.size());
            kept.push_back(std::move(info));
        }
        for (const CvarInfo& info : kept) {
            std::string padded = info.name;
            // The width is at least the length of every kept name, so this only adds spaces and
            // never cuts.
            padded.resize(width, ' ');
            Print("  %s %s %s", padded, FlagLetters(info.flags), raw ? DoubleCarets(info.description) : info.description);
        }
        Print("%zu cvars", kept.size());
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        if (argNum == 1) {
            Cmd::CompletionResult result = CompleteName(prefix);
            // The switch passes the same prefix test as other candidates: "-r" or an empty prefix
            // offers it, "cg" does not.
            Cmd::AddToCompletion(result, prefix, {{"-raw", "display colour controls"}});
            return result;
        }
        // A second argument is a pattern only after a switch. The empty check protects the look at
        // the first character.
        if (argNum == 2 && args.Argc() > 1 && !args.Argv(1).empty() && args.Argv(1)[0] == '-') return CompleteName(prefix);
        return {};
    }
};

SetCmd setCmd("set", "sets the value of a cvar", 0);
SetCmd setuCmd("setu", "sets the value of a cvar", USERINFO);
SetCmd setsCmd("sets", "sets the value of a cvar", SERVERINFO);
SetCmd setaCmd("seta", "sets the value of a cvar and marks the cvar as archived", ARCHIVED);
ResetCmd resetCmd;
ListCvars listCvarsCmd;

} // namespace

const Cmd::CmdBase& GetCvarCommand() {
    // Built on the first call, so a caller running while other files' static objects are
    // constructed still gets a finished command. Callers share this object and do not own it.
    static CvarCommand command;
    return command;
}

// Only argument 1 is a cvar name; the values after it get no suggestions. The parameters match
// those of Complete, so an override can pass its own straight on.
Cmd::CompletionResult CompleteCvarNameArg(int argNum, const Cmd::Args&, Str::StringRef prefix) {
    if (argNum != 1) return {};
    return CompleteName(prefix);
}

} // namespace Cvar
