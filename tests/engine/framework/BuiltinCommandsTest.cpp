/*
 * Runs the built-in console commands as whole lines and checks what they print, what they leave in
 * a cvar and which other commands they start. Set prepares a cvar, Run executes a line and returns
 * its printed lines, and Value reads the cvar back; scripts call builtinTarget, whose recorded
 * calls show what ran and with which arguments. Cvars, aliases, registered commands and the
 * frame-rate source outlive a single test, so tests use names of their own or undo what they
 * changed.
 */
#include "framework/BuiltinCommands.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/DelayedCommands.h"
#include "framework/ExpansionGuard.h"

#include "ScriptTestSupport.h"

namespace {

using ::testing::ElementsAre;
using Calls = std::vector<std::vector<std::string>>;

class BuiltinCommandsTest : public ScriptTest {
protected:
    // One row of a table test. The value left may depend on start as much as on line, so both are
    // shown when a row fails.
    struct ValueCase {
        const char* start;
        const char* line;
        const char* result;
    };
    // For each case: sets the cvar to the start value, runs the line and checks the value left.
    void ExpectResults(const std::string& name, std::initializer_list<ValueCase> cases) {
        for (const ValueCase& c : cases) {
            // Setting the value for every row keeps rows independent: a row whose command is
            // refused must leave exactly this start value.
            Set(name, c.start);
            Run(c.line);
            EXPECT_EQ(Value(name), c.result) << c.start << ": " << c.line;
        }
    }

    // Google Test builds a new fixture for each test, so the recorded calls start empty every
    // time.
    RecordingCommand target{"builtinTarget"};
};

TEST_F(BuiltinCommandsTest, EchoEndsEachArgumentWithASpace) {
    // Without arguments echo still prints one line, an empty one.
    EXPECT_THAT(Run("echo"), ElementsAre(""));
    // The quotes make "big world" one argument, so it gets a single space at its end: "hello "
    // followed by "big world ".
    EXPECT_THAT(Run("echo hello \"big world\""), ElementsAre("hello big world "));
}

TEST_F(BuiltinCommandsTest, VstrRunsAVariableWithItsReferencesReplaced) {
    Set("vstrArg", "filled");
    // The reference is stored as plain text here and is replaced when vstr runs the value, which
    // is why the first call receives "filled".
    Set("vstrScript", "builtinTarget $vstrArg$; builtinTarget two");
    EXPECT_THAT(Run("vstr vstrScript"), ElementsAre());
    EXPECT_EQ(target.calls, (Calls{{"builtinTarget", "filled"}, {"builtinTarget", "two"}}));
    // Too few and too many arguments get the same usage line.
    EXPECT_THAT(Run("vstr"), ElementsAre("usage: vstr <variablename> — executes a variable command"));
    EXPECT_THAT(Run("vstr a b"), ElementsAre("usage: vstr <variablename> — executes a variable command"));
}

TEST_F(BuiltinCommandsTest, VstrOfAVariableThatRunsItselfIsStopped) {
    // Starts a new frame for the expansion guard, so expansions counted earlier cannot shorten the
    // loop below.
    Cmd::RunDelayedCommands();
    // The nested call spells the name in capitals. The first expansion is counted under vstrLoop
    // and later ones under VSTRLOOP; if case mattered, the loop would run once more than the
    // limit.
    Set("vstrLoop", "builtinTarget; vstr VSTRLOOP");
    EXPECT_THAT(Run("vstr vstrLoop"), ElementsAre("recursive vstr call at variable VSTRLOOP"));
    // Each permitted expansion calls the target once, so the number of calls equals the limit and
    // the next expansion is the one refused.
    EXPECT_EQ(target.calls.size(), std::size_t{Cmd::ExpansionGuard::MAX_RECENT_EXPANSIONS});
    // The buffer runs other text at once afterwards, and a later frame allows the variable again.
    target.calls.clear();
    Cmd::RunDelayedCommands();
    Set("vstrLoop", "builtinTarget once");
    EXPECT_THAT(Run("vstr vstrLoop"), ElementsAre());
    EXPECT_EQ(target.calls, (Calls{{"builtinTarget", "once"}}));
}

TEST_F(BuiltinCommandsTest, RandomStaysBelowTheMaximum) {
    const char* usage = "usage: random <variableToSet> <minNumber> <maxNumber> — sets a variable to a random integer between minNumber and maxNumber";
    // In order: no maximum, an empty range, a reversed range, a minimum that is not a number and
    // one argument too many.
    for (const char* line : {"random r", "random r 5 5", "random r 6 5", "random r a 5", "random r 1 2 3"}) {
        EXPECT_THAT(Run(line), ElementsAre(usage)) << line;
    }
    // The results are random, so the bounds are tried repeatedly. From 0 to 1 only 0 is possible,
    // because the maximum itself is excluded.
    for (int i = 0; i < 20; i++) {
        Run("random randomBit 0 1");
        ASSERT_EQ(Value("randomBit"), "0");
        // This range spans 4294967295, more than a signed 32-bit difference can hold.
        Run("random randomWide -2147483648 2147483647");
        ASSERT_NE(Value("randomWide"), "2147483647");
        Run("random randomDie 1 7");
        // std::stoi throws if the cvar was left without a number, which fails the test too. The
        // range 1 to 7 gives 1 to 6.
        int die = std::stoi(Value("randomDie"));
        ASSERT_GE(die, 1);
        ASSERT_LE(die, 6);
    }
}

TEST_F(BuiltinCommandsTest, ConcatJoinsVariableValues) {
    Set("concatA", "left");
    Set("concatB", "right");
    // concatMissing is never set and adds nothing, so the values on either side of it meet
    // directly.
    Run("concat concatOut concatA concatMissing concatB");
    EXPECT_EQ(Value("concatOut"), "leftright");
    EXPECT_THAT(Run("concat concatOut"), ElementsAre("usage: concat <variableToSet> <variable1> … <variableN> — concatenates variable1 to variableN and sets the result to variableToSet"));
}

TEST_F(BuiltinCommandsTest, MathComputesInFloats) {
    // Text that is not a number counts as 0, so "word" becomes 1 after ++, while "7kg" counts as 7
    // and becomes 8. The last four rows are refused and keep the start value: division by zero,
    // operands that are not numbers, and 1e39, which is beyond the largest float of about 3.4e38.
    ExpectResults("m", {
        {"word", "math m ++", "1"},
        {"2.5", "math m --", "1.5"},
        {"3", "math m + 4", "7"},
        {"3", "math m - 4", "-1"},
        {"3", "math m × 4", "12"},
        {"3", "math m * 1e3", "3000"},
        {"1", "math m / 3", "0.333333"},
        {"9", "math m ÷ 2", "4.5"},
        {"100", "math m = 6 * 7", "42"},
        {"7kg", "math m + 1", "8"},
        {"3", "math m / 0", "3"},
        {"3", "math m + x", "3"},
        {"3", "math m = y + z", "3"},
        {"3", "math m + 1e39", "3"},
    });

    EXPECT_THAT(Run("math m / 0"), ElementsAre("Error: Cannot divide by 0!"));
    // Both operands are checked before the command gives up, so each bad one gets its own line.
    EXPECT_THAT(Run("math m = y + z"), ElementsAre("Invalid number format: y", "Invalid number format: z"));
    const std::vector<std::string> usage = {
        "usage: math <variableToSet> = <number> <operator> <number>",
        "usage: math <variableToSet> <operator> <number>",
        "usage: math <variableToSet> (++|--)",
        "valid operators: + - × * ÷ /",
    };
    // These lines have the wrong number of arguments or an unknown operator, and all print the
    // full four-line usage.
    for (const char* line : {"math", "math m", "math m a b c", "math m **", "math m % 2"}) EXPECT_EQ(Run(line), usage) << line;
}

TEST_F(BuiltinCommandsTest, IfChoosesBetweenCommandsAndCvars) {
    struct Case {
        const char* line;
        const char* ran;  // argument given to builtinTarget, or null for nothing run
    };
    Set("ifThen", "builtinTarget fromCvar");
    const Case cases[] = {
        {"if 3 < 4 \"/builtinTarget yes\"", "yes"},
        {"if 3 >= 4 \"/builtinTarget yes\" \"/builtinTarget no\"", "no"},
        {"if 3 ≥ 3 \"\\\\builtinTarget yes\"", "yes"},
        {"if 4 ≤ 3 \"/builtinTarget yes\"", nullptr},
        {"if 2 ≠ 3 ifThen", "fromCvar"},
        {"if 2 == 2 ifThen", "fromCvar"},
        {"if 2 = 3 /x ifThen", "fromCvar"},
        {"if 2 != 2 \"/builtinTarget yes\" \"/builtinTarget no\"", "no"},
        {"if 2 > 1 \"/builtinTarget yes\"", "yes"},
        {"if 2 <= 2 \"/builtinTarget yes\"", "yes"},
        {"if abc eq abc \"/builtinTarget yes\"", "yes"},
        {"if abc ne abd \"/builtinTarget yes\"", "yes"},
        {"if ell in hello \"/builtinTarget yes\"", "yes"},
        {"if ELL in hello \"/builtinTarget yes\" \"/builtinTarget no\"", "no"},
        {"if ELL !in hello \"/builtinTarget yes\"", "yes"},
        {"if 1 eq 1.0 \"/builtinTarget yes\" \"/builtinTarget no\"", "no"},
    };
    for (const Case& c : cases) {
        // The target is shared by all rows, so a call left from the previous row would hide a
        // branch that did not run.
        target.calls.clear();
        EXPECT_THAT(Run(c.line), ElementsAre()) << c.line;
        if (c.ran) EXPECT_EQ(target.calls, (Calls{{"builtinTarget", c.ran}})) << c.line;
        else EXPECT_TRUE(target.calls.empty()) << c.line;
    }

    const std::string usage = "usage: if <number|string> <relation> <number|string> <cmdthen> (<cmdelse>) — compares two numbers or "
                              "two strings and executes <cmdthen> if true, <cmdelse> if false\n";
    // The last row above ran the else branch; without this the final check for no calls would
    // fail.
    target.calls.clear();
    const std::string hint = "-- commands are cvar names unless prefixed with / or \\";
    EXPECT_THAT(Run("if 1 < 2"), ElementsAre(usage, hint));
    // The relation < needs numbers on both sides, so "a" leads to the usage text instead of a text
    // comparison.
    EXPECT_THAT(Run("if a < 2 /builtinTarget"), ElementsAre(usage, hint));
    EXPECT_THAT(Run("if 1 <> 2 /builtinTarget"),
                ElementsAre("invalid relation operator in if command. valid relation operators are = != ≠ < > ≥ >= ≤ <= eq ne in !in", usage, hint));
    EXPECT_TRUE(target.calls.empty());
}

TEST_F(BuiltinCommandsTest, ToggleFlipsBooleansAndStepsThroughValues) {
    // Without a value list the cvar flips as a boolean, and text that is no boolean becomes 1.
    // With a list it moves to the neighbour of the current value and wraps at the ends; a minus
    // goes backwards, so "a" becomes "c". A value missing from the list becomes the first one.
    ExpectResults("t", {
        {"on", "toggle t", "0"},
        {"0", "toggle t", "1"},
        {"maybe", "toggle t", "1"},
        {"a", "toggle t a b c", "b"},
        {"c", "toggle t a b c", "a"},
        {"x", "toggle t a b c", "a"},
        {"a", "toggle - t a b c", "c"},
        {"b", "toggle - t a b c", "a"},
        {"b", "toggle + t a b c", "c"},
    });
    for (const char* line : {"toggle", "toggle +"}) EXPECT_THAT(Run(line), ElementsAre("usage: toggle [+|-] <variable> [<value>…]")) << line;
}

TEST_F(BuiltinCommandsTest, CycleWrapsWithinTheRange) {
    // Passing the end returns to the start, and a start above the end counts down: with 5 1 the
    // value 3 becomes 2 and 1 becomes 5. A step of 9 in a range of three and a step that is no
    // number both move by one here. The last row steps from the largest int to the smallest, where
    // a plain addition would overflow.
    ExpectResults("c", {
        {"5", "cycle c 1 5", "1"},
        {"2", "cycle c 1 5", "3"},
        {"1", "cycle c 5 1", "5"},
        {"3", "cycle c 5 1", "2"},
        {"1", "cycle c 1 5 2", "3"},
        {"1", "cycle c 1 3 9", "2"},
        {"1", "cycle c 1 5 x", "2"},
        {"9", "cycle c 1 5", "5"},
        {"3", "cycle c 1 5 -1", "2"},
        {"2147483647", "cycle c -2147483648 2147483647", "-2147483648"},
    });
    // The current value has to be a number too, so even the well-formed first line prints the
    // usage.
    Set("c", "word");
    for (const char* line : {"cycle c 1 5", "cycle c", "cycle c 1 x"}) {
        EXPECT_THAT(Run(line), ElementsAre("usage: cycle <variable> <start> <end> [<step>]")) << line;
    }
}

TEST_F(BuiltinCommandsTest, ShowFPSPrintsTheApplicationsRate) {
    EXPECT_THAT(Run("showfps"), ElementsAre("FPS: 0.0"));
    // The rate is printed with one decimal, so 59.96 rounds to 60.0.
    Cmd::SetFrameRateSource([] { return 59.96f; });
    EXPECT_THAT(Run("showfps"), ElementsAre("FPS: 60.0"));
    // The source is global; resetting it brings back the 0.0 expected at the top of this test, for
    // instance when tests are repeated.
    Cmd::SetFrameRateSource(nullptr);
}

// A command that exists only to be listed: it is registered for as long as the object lives, with
// the flags and description a test chooses.
class FlaggedCommand : public Cmd::CmdBase {
public:
    FlaggedCommand(std::string name, uint32_t flags, std::string description) : CmdBase(flags), name(std::move(name)) {
        // The parameter called name has been moved from at this point, so the member must be used
        // through this.
        Cmd::AddCommand(this->name, *this, std::move(description));
    }
    ~FlaggedCommand() override { Cmd::RemoveCommand(name); }
    void Run(const Cmd::Args&) const override {}
    std::string name;
};

TEST_F(BuiltinCommandsTest, ListingsShowTheirGroupOnly) {
    FlaggedCommand game("sgTeam", Cmd::SGAME, "joins a team");
    // Being in a second group must not keep a command out of the listing of the first.
    FlaggedCommand gameToo("sgVoteLonger", Cmd::SGAME | Cmd::BASE, "calls a vote");
    Set("listedCvar", "1");
    Run("alias listedAlias echo");

    std::vector<std::string> lines = Run("listSGameCmds");
    // Stops the test if lines are missing, because the sort below would run past the end of the
    // vector.
    ASSERT_EQ(lines.size(), 4u);
    // Only the three entries are sorted; the count has to stay last.
    std::sort(lines.begin(), lines.begin() + 3);
    // The listing command carries its own group's flag too.
    EXPECT_THAT(lines, ElementsAre("  listSGameCmds lists all the server-side game commands", "  sgTeam        joins a team",
                                   "  sgVoteLonger  calls a vote", "3 commands"));
    // The filter matches the start of a name without regard to case. The name column is as wide as
    // the longest name shown, so one space follows here and two in the full list.
    EXPECT_THAT(Run("listSGameCmds SGV"), ElementsAre("  sgVoteLonger calls a vote", "1 commands"));

    const std::vector<std::string> all = Run("listCmds");
    auto listed = [&](const std::string& name) {
        // The space after the name keeps a longer name with the same beginning from matching.
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.rfind("  " + name + " ", 0) == 0; });
    };
    EXPECT_TRUE(listed("sgTeam"));
    EXPECT_TRUE(listed("listCmds"));
    EXPECT_FALSE(listed("listedCvar"));
    EXPECT_FALSE(listed("listedAlias"));
    EXPECT_EQ(all.back(), Str::Sprintf("%zu commands", all.size() - 1));
    Run("unalias listedAlias");
}

TEST_F(BuiltinCommandsTest, CompletionOffersCvarNamesWhereTheCommandsTakeThem) {
    Set("complCvarOne", "1");
    // Arguments are counted from the command name at 0.
    auto complete = [](const char* line, int argNum) { return Cmd::CompleteArgument(Cmd::Args(line), argNum); };
    const Cmd::CompletionResult one = complete("toggle complCvarO", 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].first, "complCvarOne");
    // A direction sign moves the variable from position 1 to 2; the positions after the variable
    // hold plain values and offer nothing.
    EXPECT_EQ(complete("toggle + complCvarO", 2).size(), 1u);
    EXPECT_TRUE(complete("toggle a b complCvarO", 3).empty());
    EXPECT_EQ(complete("if 1 = 2 complCvarO", 4).size(), 1u);
    EXPECT_TRUE(complete("if complCvarO", 1).empty());
    EXPECT_EQ(complete("concat a b complCvarO", 3).size(), 1u);
    EXPECT_EQ(complete("listCmds listBase", 1), (Cmd::CompletionResult{{"listBaseCmds", "lists all the base commands"}}));
}

} // namespace
