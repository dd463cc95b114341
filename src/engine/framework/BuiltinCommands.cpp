// The scripting builtins that work on cvars and command text, showfps, and the command listings.
#include "framework/BuiltinCommands.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "framework/CvarSystem.h"
#include "framework/Cvar.h"
#include "framework/ExpansionGuard.h"

namespace Cmd {

namespace {

// Implements small console commands that read cvars, compute or choose something, and then either
// store the result in a cvar or queue text for execution. Arguments are checked first, and bad
// input ends in a usage or error message with no cvar changed. The commands that run text (vstr
// and if) queue it with ExecuteAfter instead of running it in place. The listing commands share
// one class and differ by a flag mask, and the frame rate comes from a function pointer installed
// from outside. The objects near the end of the code are the commands themselves, created at
// start-up.
const char* const IF_SYNTAX = "<number|string> <relation> <number|string> <cmdthen> (<cmdelse>)";
const char* const IF_DESCRIPTION = "compares two numbers or two strings and executes <cmdthen> if true, <cmdelse> if false\n";
const char* const IF_HINT = "-- commands are cvar names unless prefixed with / or \\";
const char* const IF_BAD_RELATION =
    "invalid relation operator in if command. valid relation operators are = != ≠ < > ≥ >= ≤ <= eq ne in !in";
const char* const MATH_OPERATORS = "valid operators: + - × * ÷ /";
const char* const RECURSIVE_VSTR = "recursive vstr call at variable %s";

// Atomic, so the source can be installed on one thread while showfps reads it on another.
std::atomic<FrameRateSource> frameRateSource{nullptr};

// For commands whose cvar names stand at fixed argument positions; any other position gets no
// suggestions.
CompletionResult CompleteCvarNameFor(int argNum, std::initializer_list<int> argNums, Str::StringRef prefix) {
    if (std::find(argNums.begin(), argNums.end(), argNum) == argNums.end()) return {};
    return Cvar::CompleteName(prefix);
}

class VstrCmd : public StaticCmd {
public:
    VstrCmd() : StaticCmd("vstr", BASE, "executes a variable command") {}
    void Run(const Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "<variablename>", "executes a variable command");
            return;
        }
        // A cvar that runs itself (set x "vstr x") is stopped as a self-queuing alias is.
        Expansion expansion = guards[args.Argv(1)].Check();
        if (expansion != Expansion::RUN) {
            if (expansion == Expansion::REFUSE_AND_REPORT) Print(RECURSIVE_VSTR, args.Argv(1));
            return;
        }
        ExecuteAfter(Cvar::GetValue(args.Argv(1)), true);
    }
    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        return Cvar::CompleteCvarNameArg(argNum, args, prefix);
    }

private:
    // Cvar names compare ignoring case, as the registry does.
    mutable std::unordered_map<std::string, ExpansionGuard, NoCaseHash, NoCaseEqual> guards;
};

class EchoCmd : public StaticCmd {
public:
    EchoCmd() : StaticCmd("echo", BASE, "prints to the console") {}
    void Run(const Args& args) const override {
        std::string text;
        // A space follows every argument, the last one included: "echo a b" prints "a b ".
        for (int i = 1; i < args.Argc(); i++) text += args.Argv(i) + " ";
        Print(text);
    }
};

class RandomCmd : public StaticCmd {
public:
    RandomCmd() : StaticCmd("random", BASE, "sets a variable to a random integer") {}
    void Run(const Args& args) const override {
        // Both stay empty unless there are exactly three arguments, so a wrong count and an
        // unreadable number end in the same usage branch below.
        std::optional<int> min, max;
        if (args.Argc() == 4) {
            min = Str::ParseInt(args.Argv(2));
            max = Str::ParseInt(args.Argv(3));
        }
        // Equal bounds are refused too: they would make the span 0, and the remainder below would
        // divide by zero.
        if (!min || !max || *min >= *max) {
            PrintUsage(args, "<variableToSet> <minNumber> <maxNumber>", "sets a variable to a random integer between minNumber and maxNumber");
            return;
        }
        // In 64 bits: the span of two ints need not fit in one.
        const int64_t span = static_cast<int64_t>(*max) - *min;
        // The minimum can come up, the maximum cannot: for -2 and 3 the span is 5, the remainder
        // is 0 to 4 and the result is -2 to 2.
        Cvar::SetValue(args.Argv(1), Str::Sprintf("%d", *min + std::rand() % span));
    }
    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        return Cvar::CompleteCvarNameArg(argNum, args, prefix);
    }
};

class ConcatCmd : public StaticCmd {
public:
    ConcatCmd() : StaticCmd("concat", BASE, "concatenates variables") {}
    void Run(const Args& args) const override {
        if (args.Argc() < 3) {
            PrintUsage(args, "<variableToSet> <variable1> … <variableN>", "concatenates variable1 to variableN and sets the result to variableToSet");
            return;
        }
        // The result is complete before the target is written, so the target may also be a source:
        // "concat a a b" appends the value of b to a.
        std::string result;
        for (int i = 2; i < args.Argc(); i++) result += Cvar::GetValue(args.Argv(i));
        Cvar::SetValue(args.Argv(1), std::move(result));
    }
    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        if (argNum < 1) return {};
        return Cvar::CompleteName(prefix);
    }
};

class MathCmd : public StaticCmd {
public:
    MathCmd() : StaticCmd("math", BASE, "does math and sets the result to a variable") {}

    void Run(const Args& args) const override {
        // The count leaves out the command name and alone picks the form: 2 for "x ++", 3 for "x +
        // 5", 5 for "x = 3 + 4".
        const int count = args.Argc() - 1;
        if (count != 2 && count != 3 && count != 5) {
            Usage(args);
            return;
        }
        const std::string& name = args.Argv(1);
        // Has no value until one of the branches sets it; every path that fails to do so returns
        // before the store at the end.
        float result;
        if (count == 2) {
            const float current = CurrentValue(name);
            if (args.Argv(2) == "++") {
                result = current + 1.0f;
            } else if (args.Argv(2) == "--") {
                result = current - 1.0f;
            } else {
                Usage(args);
                return;
            }
        } else if (count == 3) {
            std::optional<float> number = ParseNumber(args.Argv(3));
            if (!number) return;
            // The short form takes the cvar's present value as the left operand: with x at 10,
            // "math x / 4" stores 2.5.
            if (!Combine(args, CurrentValue(name), args.Argv(2), *number, result)) return;
        } else {
            std::optional<float> first = ParseNumber(args.Argv(3));
            // Both operands are parsed before either is tested, so two bad numbers give two
            // messages.
            std::optional<float> second = ParseNumber(args.Argv(5));
            if (!first || !second) return;
            if (!Combine(args, *first, args.Argv(4), *second, result)) return;
        }
        // The %g format drops trailing zeros, so 5.0 is stored as "5". It also keeps six
        // significant digits: 1234567 becomes "1.23457e+06".
        Cvar::SetValue(name, Str::Sprintf("%g", static_cast<double>(result)));
    }

    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        return Cvar::CompleteCvarNameArg(argNum, args, prefix);
    }

private:
    void Usage(const Args& args) const {
        PrintUsage(args, "<variableToSet> = <number> <operator> <number>");
        PrintUsage(args, "<variableToSet> <operator> <number>");
        PrintUsage(args, "<variableToSet> (++|--)");
        Print(MATH_OPERATORS);
    }

    // More lenient than ParseNumber: strtod reads the leading number and ignores the rest, so
    // "12abc" counts as 12, and text without a number, or an empty value, as 0. This lets "math x
    // ++" start from a cvar that holds no number.
    static float CurrentValue(const std::string& name) {
        return static_cast<float>(std::strtod(Cvar::GetValue(name).c_str(), nullptr));
    }

    // Texts that do not start with a number, and numbers beyond the float range, are refused.
    std::optional<float> ParseNumber(const std::string& text) const {
        std::optional<float> number = Str::ParseFloat(text);
        if (!number) Print("Invalid number format: %s", text);
        return number;
    }

    // On false a message has already been printed and result is untouched, so the caller must
    // return without storing it.
    bool Combine(const Args& args, float a, const std::string& op, float b, float& result) const {
        if (op == "+") {
            result = a + b;
        } else if (op == "-") {
            result = a - b;
        } else if (op == "*" || op == "×") {
            result = a * b;
        } else if (op == "/" || op == "÷") {
            // Matches negative zero as well, since the two zeros compare equal.
            if (b == 0.0f) {
                Print("Error: Cannot divide by 0!");
                return false;
            }
            result = a / b;
        } else {
            Usage(args);
            return false;
        }
        return true;
    }
};

class IfCmd : public StaticCmd {
public:
    IfCmd() : StaticCmd("if", BASE, "conditionally executes commands") {}

    void Run(const Args& args) const override {
        if (args.Argc() != 5 && args.Argc() != 6) {
            Usage(args);
            return;
        }
        const std::string& a = args.Argv(1);
        const std::string& relation = args.Argv(2);
        const std::string& b = args.Argv(3);
        bool holds;
        // The four text relations come first because they accept any operands; all the others need
        // two integers. As text, "1" and "01" differ under eq, though they are the same number
        // under =.
        if (relation == "eq") {
            holds = a == b;
        } else if (relation == "ne") {
            holds = a != b;
        } else if (relation == "in") {
            // Looks for the first operand inside the second: "if ell in hello" holds, the reverse
            // does not. An empty first operand is found in any text.
            holds = b.find(a) != std::string::npos;
        } else if (relation == "!in") {
            holds = b.find(a) == std::string::npos;
        } else {
            std::optional<int> x = Str::ParseInt(a);
            std::optional<int> y = Str::ParseInt(b);
            // Operands are checked before the relation is recognised, so an unknown operator
            // between two words gives only the usage text; the message about relations needs two
            // valid integers.
            if (!x || !y) {
                Usage(args);
                return;
            }
            if (relation == "=" || relation == "==") {
                holds = *x == *y;
            } else if (relation == "!=" || relation == "≠") {
                holds = *x != *y;
            } else if (relation == "<") {
                holds = *x < *y;
            } else if (relation == "<=" || relation == "≤") {
                holds = *x <= *y;
            } else if (relation == ">") {
                holds = *x > *y;
            } else if (relation == ">=" || relation == "≥") {
                holds = *x >= *y;
            } else {
                Print(IF_BAD_RELATION);
                Usage(args);
                return;
            }
        }
        // Five arguments mean there is no else part, so a false condition does nothing. Returning
        // here also keeps the index 5 below within range.
        if (!holds && args.Argc() == 5) return;
        const std::string& chosen = args.Argv(holds ? 4 : 5);
        // A leading slash or backslash marks literal command text and is stripped: "/echo hi"
        // queues "echo hi". Without it the argument names a cvar whose value is queued.
        if (!chosen.empty() && (chosen[0] == '/' || chosen[0] == '\\')) {
            ExecuteAfter(Str::StringRef(chosen).substr(1), true);
        } else {
            ExecuteAfter(Cvar::GetValue(chosen), true);
        }
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        // Only the then and else arguments are completed, as they are the ones that may be cvar
        // names.
        return CompleteCvarNameFor(argNum, {4, 5}, prefix);
    }

private:
    void Usage(const Args& args) const {
        PrintUsage(args, IF_SYNTAX, IF_DESCRIPTION);
        Print(IF_HINT);
    }
};

class ToggleCmd : public StaticCmd {
public:
    ToggleCmd() : StaticCmd("toggle", BASE, "toggles a cvar between different values") {}

    void Run(const Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "[+|-] <variable> [<value>…]");
            return;
        }
        // A lone sign as first argument moves everything after it by one. In "toggle - x a b" the
        // variable is argument 2 and the values start at 3; in "toggle x a b" they are 1 and 2.
        const bool directed = args.Argv(1) == "+" || args.Argv(1) == "-";
        const bool backward = args.Argv(1) == "-";
        const int varIndex = directed ? 2 : 1;
        // The earlier count check passes "toggle +", where a sign is present but no variable
        // follows.
        if (args.Argc() <= varIndex) {
            PrintUsage(args, "[+|-] <variable> [<value>…]");
            return;
        }
        const std::string& name = args.Argv(varIndex);
        const std::string current = Cvar::GetValue(name);
        const int firstValue = varIndex + 1;
        const int valueCount = args.Argc() - firstValue;
        // Without a value list the cvar flips as a boolean. Only a value that parses as true
        // becomes 0; false and unparsable text both become 1, and the sign makes no difference.
        if (valueCount == 0) {
            std::optional<bool> value = Cvar::ParseBool(current);
            Cvar::SetValue(name, value && *value ? "0" : "1");
            return;
        }
        // Stays 0 when the current value is not in the list, so either direction then starts at
        // the first value.
        int next = 0;
        for (int k = 0; k < valueCount; k++) {
            if (args.Argv(firstValue + k) != current) continue;
            // Both directions wrap around. Adding valueCount before subtracting keeps the backward
            // index from going negative: with three values, position 0 goes to (0 + 3 - 1) % 3 =
            // 2. The comparison is exact text, and the first match decides if a value is listed
            // twice.
            next = backward ? (k + valueCount - 1) % valueCount : (k + 1) % valueCount;
            break;
        }
        Cvar::SetValue(name, args.Argv(firstValue + next));
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        // The name can be at position 1, or at 2 after a sign, so both are completed.
        return CompleteCvarNameFor(argNum, {1, 2}, prefix);
    }
};

class CycleCmd : public StaticCmd {
public:
    CycleCmd() : StaticCmd("cycle", BASE, "cycles a cvar through numbers") {}

    void Run(const Args& args) const override {
        // Filled only for a correct argument count, so one test below covers a wrong count, bounds
        // that are not integers and a cvar that does not hold an integer.
        std::optional<int> current, start, end;
        if (args.Argc() == 4 || args.Argc() == 5) {
            current = Str::ParseInt(Cvar::GetValue(args.Argv(1)));
            start = Str::ParseInt(args.Argv(2));
            end = Str::ParseInt(args.Argv(3));
        }
        if (!current || !start || !end) {
            PrintUsage(args, "<variable> <start> <end> [<step>]");
            return;
        }
        // 64 bits, so no range of ints overflows on the way.
        int64_t step = 1;
        // A step that is not an integer falls back to 1 without a message.
        if (args.Argc() == 5) step = Str::ParseInt(args.Argv(4)).value_or(1);
        const int64_t distance = std::abs(static_cast<int64_t>(*end) - *start);
        // A step longer than the whole range is replaced by 1, so "cycle x 0 3 10" moves one at a
        // time. This keeps a single wrap enough to bring a value from inside the range back into
        // it.
        if (distance < step) step = 1;

        int64_t next;
        if (*end >= *start) {
            next = *current + step;
            // Both ends belong to the range, hence the + 1. From 0 to 5 with step 2, a value of 5
            // becomes 7, then 7 - 6 = 1: the overshoot carries over instead of restarting at 0.
            if (next > *end) next -= static_cast<int64_t>(*end) - *start + 1;
        } else {
            // A start above the end counts downward with the mirrored wrap: from 5 to 1, a value
            // of 1 becomes 0, then 0 + 5 = 5.
            next = *current - step;
            if (next < *end) next += static_cast<int64_t>(*start) - *end + 1;
        }
        Cvar::SetValue(args.Argv(1), Str::Sprintf("%i", next));
    }

    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        return Cvar::CompleteCvarNameArg(argNum, args, prefix);
    }
};

class ShowFPSCommand : public StaticCmd {
public:
    ShowFPSCommand() : StaticCmd("showfps", 0, "prints engine frame rate") {}
    void Run(const Args&) const override {
        // Loaded once into a local, so the null test and the call use the same pointer even if
        // another source is stored meanwhile.
        FrameRateSource source = frameRateSource.load();
        Print("FPS: %.1f", source ? source() : 0.0f);
    }
};

// One class serves all the listings; each instance brings its own name, flags and mask.
class ListCmdsCmd : public StaticCmd {
public:
    ListCmdsCmd(std::string name, uint32_t flags_, std::string description, uint32_t mask_)
        : StaticCmd(std::move(name), flags_, std::move(description)), mask(mask_) {}

    void Run(const Args& args) const override {
        const std::string prefix = args.Argc() > 1 ? args.Argv(1) : "";
        std::vector<const CommandMap::value_type*> listed;
        std::size_t width = 0;
        for (const auto& entry : GetCommandMap()) {
            // One shared bit is enough, so a command with several flags can appear in several
            // listings.
            if (!(entry.second.cmd->GetFlags() & mask)) continue;
            if (!Str::StartsWithNoCase(entry.first, prefix)) continue;
            listed.push_back(&entry);
            width = std::max(width, entry.first.size());
        }
        // Printing waits until the widest name is known, since each line is padded to it. The
        // order is that of the command map, with no sorting here.
        for (const auto* entry : listed) {
            Print("  %s%s %s", entry->first, std::string(width - entry->first.size(), ' '), entry->second.description);
        }
        Print("%zu commands", listed.size());
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        if (argNum != 1) return {};
        return CompleteCommandNames(prefix);
    }

private:
    uint32_t mask;
};

VstrCmd vstrCmd;
EchoCmd echoCmd;
RandomCmd randomCmd;
ConcatCmd concatCmd;
MathCmd mathCmd;
IfCmd ifCmd;
ToggleCmd toggleCmd;
CycleCmd cycleCmd;
ShowFPSCommand showFPSCmd;

// The inverted mask accepts a command that has any flag besides CVAR and ALIAS, so plain cvar and
// alias entries stay out of the list.
ListCmdsCmd listCmdsCmd("listCmds", BASE, "lists all the commands", ~(CVAR | ALIAS));
ListCmdsCmd listBaseCmdsCmd("listBaseCmds", BASE, "lists all the base commands", BASE);
ListCmdsCmd listSystemCmdsCmd("listSystemCmds", BASE | SYSTEM, "lists all the system commands", SYSTEM);
ListCmdsCmd listRendererCmdsCmd("listRendererCmds", BASE | RENDERER, "lists all the renderer commands", RENDERER);
ListCmdsCmd listAudioCmdsCmd("listAudioCmds", BASE | AUDIO, "lists all the audio commands", AUDIO);
ListCmdsCmd listCGameCmdsCmd("listCGameCmds", BASE | CGAME, "lists all the client-side game commands", CGAME);
ListCmdsCmd listSGameCmdsCmd("listSGameCmds", BASE | SGAME, "lists all the server-side game commands", SGAME);
ListCmdsCmd listKeyBindingCmdsCmd("listKeyBindingCmds", BASE | KEY_BINDING, "lists all the key binding commands", KEY_BINDING);
ListCmdsCmd listOldStyleCmdsCmd("listOldStyleCmds", BASE, "lists all the commands registered through the C interface", OLD_STYLE);

} // namespace

// Can be called again to replace the source, and a null pointer makes showfps print 0 again. The
// function is called on the thread that runs showfps, so it must be callable from there.
void SetFrameRateSource(FrameRateSource source) {
    frameRateSource.store(source);
}

} // namespace Cmd
