// delay, undelay and undelayAll, and the per-frame check that queues due delays.
#include "framework/DelayedCommands.h"

#include <chrono>
#include <climits>
#include <vector>

#include "framework/LegacyString.h"

namespace Cmd {

namespace {

// Holds command text back until a steady-clock time or a frame count has passed, then hands it to
// the command buffer. The delay command parses its arguments into an entry on one pending list,
// which the undelay commands erase from. RunDelayedCommands advances the frame counter, then
// splits that list into due and still waiting entries. The list and the counter are shared without
// a lock.
const char* const DELAY_SYNTAX =
    "(name) <delay>(unit) <command>\n"
    "  executes <command> after the delay,\n"
    "  no unit means a time in millisecond,\n"
    "  unit can be ms (millisecond), s (second), m (minute), h (hour), f (frame)";
const char* const MISSING_DELAY = "delay: missing delay";
const char* const BAD_UNIT = "delay: optional unit suffixes are ms (millisecond), s (second), m (minute), h (hour), f (frame)";
const char* const NOT_POSITIVE = "delay: the delay must be a positive integer";
const char* const UNDELAY_DESCRIPTION =
    "removes all commands with <name> in them.\n"
    "if (command) is specified, the removal will be limited only to delays whose commands contain (command).";

struct DelayState {
    // Kept in the order of adding, so delays that fall due in the same pass are buffered in that
    // order.
    std::vector<DelayedCommand> pending;
    int32_t frameCounter = 0;
};

// The function-local static is built on first use, so it is ready even if called during static
// initialization.
DelayState& GetDelays() {
    static DelayState state;
    return state;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Signed distance of a from b on the wrapping 32-bit frame counter.
int32_t FrameDifference(int32_t a, int32_t b) {
    // Subtracting as unsigned avoids signed overflow: INT_MIN against INT_MAX gives 1, so a
    // wrapped counter still reads as one frame later. This holds while the two lie less than 2^31
    // frames apart.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

CompletionResult CompleteDelayNames(Str::StringRef prefix) {
    CompletionResult result;
    for (const DelayedCommand& delayed : GetDelays().pending) {
        if (Str::StartsWithNoCase(delayed.name, prefix)) result.emplace_back(delayed.name, "");
    }
    return result;
}

class DelayCmd : public StaticCmd {
public:
    DelayCmd() : StaticCmd("delay", BASE, "executes a command after a delay") {}

    void Run(const Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, DELAY_SYNTAX);
            return;
        }
        // A leading digit decides the form: "delay 5s x" is unnamed with its command from argument
        // 2, while "delay foo 5s x" is named with its command from argument 3. A name therefore
        // cannot start with a digit.
        const bool named = !IsDigit(args.Argv(1)[0]);
        const std::string name = named ? args.Argv(1) : "";
        std::string delay = named ? (args.Argc() > 2 ? args.Argv(2) : "") : args.Argv(1);
        const std::string command = args.JoinQuoted(named ? 3 : 2);

        if (delay.empty() || !IsDigit(delay[0])) {
            Print(MISSING_DELAY);
            return;
        }
        // "500ms" loses both letters and ends with no unit, just like "500"; "5m" keeps 'm' for
        // minutes.
        char unit = '\0';
        const char last = delay.back();
        if (last == 'f' || last == 'h' || last == 'm' || last == 's') {
            unit = last;
            delay.pop_back();
            if (unit == 's' && !delay.empty() && delay.back() == 'm') {
                delay.pop_back();
                unit = '\0';
            }
        }
        // Catches what stripping one suffix leaves behind: "5x" and "5ss" both still end in a
        // letter here.
        if (delay.empty() || !IsDigit(delay.back())) {
            Print(BAD_UNIT);
            return;
        }
        // "0" passes the digit checks above and is refused here.
        const std::optional<int> parsed = Str::ParseInt(delay);
        if (!parsed || *parsed <= 0) {
            Print(NOT_POSITIVE);
            return;
        }

        DelayState& state = GetDelays();
        if (unit == 'f') {
            int32_t target = static_cast<int32_t>(static_cast<uint32_t>(state.frameCounter) + static_cast<uint32_t>(*parsed));
            AddDelayedCommand({name, command, 0, target, DELAY_FRAME});
            return;
        }
        // The 64-bit scale widens the product before the range check: 596h gives 2145600000 and
        // passes, 597h gives 2149200000 and is refused.
        const int64_t scale = unit == 's' ? 1000 : unit == 'm' ? 60000 : unit == 'h' ? 3600000 : 1;
        const int64_t milliseconds = *parsed * scale;
        // Longer waits than the 32-bit millisecond range are refused rather than wrapped.
        if (milliseconds > INT_MAX) {
            PrintUsage(args, DELAY_SYNTAX);
            return;
        }
        AddDelayedCommand({name, command, SteadyNanoseconds() + milliseconds * 1000000, 0, DELAY_TIME});
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        if (argNum != 1) return {};
        return CompleteDelayNames(prefix);
    }
};

class UndelayCmd : public StaticCmd {
public:
    UndelayCmd() : StaticCmd("undelay", BASE, "removes named /delay commands") {}

    void Run(const Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, "<name> (command)", UNDELAY_DESCRIPTION);
            return;
        }
        const std::string& name = args.Argv(1);
        const std::string filter = args.JoinQuoted(2);
        std::vector<DelayedCommand>& pending = GetDelays().pending;
        // Both the name and the command must match for an entry to go. The filter is joined the
        // same way as the stored command, so quoting agrees on both sides.
        std::erase_if(pending, [&](const DelayedCommand& delayed) {
            return Br_stristr(delayed.name.c_str(), name.c_str()) && Br_stristr(delayed.command.c_str(), filter.c_str());
        });
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        if (argNum != 1) return {};
        return CompleteDelayNames(prefix);
    }
};

class UndelayAllCmd : public StaticCmd {
public:
    UndelayAllCmd() : StaticCmd("undelayAll", BASE, "removes all the pending /delay commands") {}
    void Run(const Args&) const override { GetDelays().pending.clear(); }
};

DelayCmd delayCmd;
UndelayCmd undelayCmd;
UndelayAllCmd undelayAllCmd;

} // namespace

// The steady clock ignores changes to the system time, but its values only compare with others
// from the same clock.
int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The kind decides which target is read later, so the caller must fill the matching one.
void AddDelayedCommand(DelayedCommand delayed) {
    GetDelays().pending.push_back(std::move(delayed));
}

int32_t GetFrameCounter() {
    return GetDelays().frameCounter;
}

void RunDelayedCommands() {
    RunDelayedCommands(SteadyNanoseconds());
}

// Each call counts as one frame, through either overload, so a second call in a frame shortens
// frame delays.
void RunDelayedCommands(int64_t now) {
    DelayState& state = GetDelays();
    state.frameCounter = static_cast<int32_t>(static_cast<uint32_t>(state.frameCounter) + 1);
    std::vector<DelayedCommand> waiting;
    for (DelayedCommand& delayed : state.pending) {
        // The frame test is strict: "1f" added at counter 10 targets 11 and runs when the counter
        // reaches 12, on the second pass.
        const bool due = (delayed.kind == DELAY_FRAME && FrameDifference(state.frameCounter, delayed.targetFrame) > 0) ||
                         (delayed.kind == DELAY_TIME && now >= delayed.targetTime);
        if (due) {
            // Nothing called here may append to the pending list: that could invalidate the loop's
            // iterators, and the assignment after the loop would discard the new entry.
            BufferCommandText(delayed.command, true);
        } else {
            waiting.push_back(std::move(delayed));
        }
    }
    state.pending = std::move(waiting);
}

} // namespace Cmd
