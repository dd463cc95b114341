/*
 * Tests user-defined aliases by running command lines that create, run, list, complete and delete
 * them. Running an alias queues its stored text in the command buffer, and recording commands show
 * what was executed and with which arguments. Draining the buffer runs queued text, while
 * RunDelayedCommands begins a new frame. The recursion tests depend on keeping these two steps
 * apart.
 */
#include "framework/Aliases.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScriptTestSupport.h"
#include "framework/DelayedCommands.h"

namespace {

using ::testing::ElementsAre;
using Calls = std::vector<std::vector<std::string>>;

class AliasesTest : public ScriptTest {
protected:
    // Aliases outlive a single test, so they are cleared both before and after it.
    void SetUp() override { Run("clearAliases"); }
    void TearDown() override {
        ScriptTest::TearDown();
        Run("clearAliases");
    }
    RecordingCommand first{"aliasFirst"};
    RecordingCommand second{"aliasSecond"};
};

TEST_F(AliasesTest, RunsItsCommandsInOrderWithTheArgumentsAppended) {
    RecordingCommand after("aliasAfter");
    Run("alias both \"aliasFirst one; aliasSecond two\"");
    // The call's arguments go to the last command of the alias alone. The quoted space and the
    // escaped semicolon must survive the requeuing, so "x;y" stays one argument. The rest of the
    // line still runs, once.
    RunScript("both \"with space\" x\\;y; aliasAfter");
    EXPECT_EQ(first.calls, (Calls{{"aliasFirst", "one"}}));
    EXPECT_EQ(second.calls, (Calls{{"aliasSecond", "two", "with space", "x;y"}}));
    EXPECT_EQ(after.calls.size(), 1u);
}

TEST_F(AliasesTest, CvarReferencesAreReplacedWhenTheAliasRuns) {
    Set("aliasTarget", "early");
    Run("alias show \"aliasFirst $aliasTarget$\"");
    Set("aliasTarget", "late");
    Run("show");
    // "late" shows that the alias stores the reference itself and not the value it had at
    // creation.
    EXPECT_EQ(first.calls, (Calls{{"aliasFirst", "late"}}));
}

TEST_F(AliasesTest, CreatingReplacingAndRefusing) {
    EXPECT_THAT(Run("alias"), ElementsAre("usage: alias <name> — view an alias", "usage: alias <name> <exec> — create an alias"));
    // Clearing both bits first proves that creating the alias is what sets them.
    Cvar::modifiedFlags &= ~(Cvar::ARCHIVE | Cvar::ARCHIVED);
    EXPECT_THAT(Run("alias greet aliasFirst hello"), ElementsAre());
    EXPECT_EQ(Cvar::modifiedFlags & (Cvar::ARCHIVE | Cvar::ARCHIVED), Cvar::ARCHIVE | Cvar::ARCHIVED);
    EXPECT_THAT(Run("alias GREET aliasFirst bye"), ElementsAre());
    // Names ignore case, so GREET replaced greet instead of adding a second alias, and the answer
    // repeats the spelling just typed.
    EXPECT_THAT(Run("alias Greet"), ElementsAre("Greet ⇒ aliasFirst bye"));
    EXPECT_THAT(Run("alias nothing"), ElementsAre("Alias nothing does not exist"));
    EXPECT_THAT(Run("alias aliasSecond x"), ElementsAre("Can't override a builtin function with an alias"));
    EXPECT_THAT(Run("alias bad!name x"), ElementsAre("Invalid alias name 'bad!name'"));
    // A refused name must not be left behind as a command.
    EXPECT_FALSE(Cmd::CommandExists("bad!name"));

    const Cmd::CommandMap& map = Cmd::GetCommandMap();
    auto it = map.find("greet");
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->second.description, "a user-defined alias command");
    EXPECT_EQ(it->second.cmd->GetFlags(), Cmd::ALIAS);
}

TEST_F(AliasesTest, RemovingFreesTheName) {
    Run("alias temp aliasFirst");
    EXPECT_THAT(Run("unalias nosuch"), ElementsAre());
    EXPECT_THAT(Run("unalias"), ElementsAre("usage: unalias <name> — delete an alias"));
    Run("unalias temp");
    EXPECT_FALSE(Cmd::CommandExists("temp"));
    // Registering an ordinary command under the freed name matters further down: clearAliases has
    // to leave it in place, since it is no longer an alias.
    RecordingCommand command("temp");
    EXPECT_TRUE(Cmd::CommandExists("temp"));

    Run("alias one aliasFirst");
    Run("alias two aliasFirst");
    EXPECT_THAT(Run("clearAliases"), ElementsAre());
    EXPECT_FALSE(Cmd::CommandExists("one"));
    EXPECT_FALSE(Cmd::CommandExists("two"));
    EXPECT_TRUE(Cmd::CommandExists("temp"));
    EXPECT_THAT(Run("alias one aliasSecond"), ElementsAre());
    EXPECT_THAT(Run("alias one"), ElementsAre("one ⇒ aliasSecond"));
}

TEST_F(AliasesTest, ListingFiltersByContainedText) {
    Run("alias +zoomIn aliasFirst");
    Run("alias zoomOutFar aliasFirst a b");
    Run("alias jump aliasSecond");
    std::vector<std::string> lines = Run("listAliases ZOOM");
    ASSERT_EQ(lines.size(), 3u);
    // The order of the aliases is not fixed, so the two alias lines are sorted and the total stays
    // last.
    std::sort(lines.begin(), lines.begin() + 2);
    // The filter ignores case and matches inside a name, as in +zoomIn. Names are padded to the
    // longest one listed, here the ten characters of zoomOutFar.
    EXPECT_THAT(lines, ElementsAre("  +zoomIn    ⇒ aliasFirst", "  zoomOutFar ⇒ aliasFirst a b", "2 aliases"));
    EXPECT_EQ(Run("listAliases").back(), "3 aliases");
}

TEST_F(AliasesTest, SelfQueuingChainsAreStopped) {
    Run("alias ping \"aliasFirst; pong\"");
    Run("alias pong ping");
    EXPECT_THAT(Run("ping"), ElementsAre("recursive alias call at alias ping"));
    // Each alias has its own count: ping may expand 10000 times and is refused on the next. A
    // count shared with pong would have stopped after 5000 calls.
    EXPECT_EQ(first.calls.size(), 10000u);

    // A new frame gives the alias a new allowance.
    Cmd::RunDelayedCommands();
    first.calls.clear();
    Run("alias ping aliasFirst");
    Run("ping");
    EXPECT_EQ(first.calls.size(), 1u);

    // Fanning out is stopped just the same, and reported once.
    Cmd::RunDelayedCommands();
    Run("alias fan \"fan; fan\"");
    // Every expansion of fan queues two more, so many calls are pending when the limit is reached,
    // yet a single message is expected.
    EXPECT_THAT(Run("fan"), ElementsAre("recursive alias call at alias fan"));
}

TEST_F(AliasesTest, ChainsTooLongForOneDrainAreStoppedAcrossFrames) {
    // What is left over after a drain prints to the log, so both places are watched.
    TestSupport::CapturedLog log;
    // Nine commands an expansion: one drain of the buffer ends long before 10000 expansions.
    Run("alias long \"aliasFirst; aliasFirst; aliasFirst; aliasFirst; aliasFirst; aliasFirst; aliasFirst; aliasFirst; long\"");
    std::vector<std::string> output = Run("long");
    std::size_t calls = 0;
    // Runs further frames until one adds no calls, with ten as a bound so that an endless chain
    // fails the test instead of hanging it. The frames must not renew the allowance of a chain
    // that is still queued.
    for (int frame = 0; frame < 10 && first.calls.size() != calls; frame++) {
        calls = first.calls.size();
        Cmd::RunDelayedCommands();
        Cmd::ExecuteCommandBuffer();
    }
    ASSERT_EQ(first.calls.size(), calls) << "the chain has ended";
    // At eight recorded calls an expansion, 10000 expansions would make 80000, so this bound lies
    // below the recursion limit.
    EXPECT_GT(calls, 65536u) << "it outlived one drain";
    const std::string refusal = "recursive alias call at alias long";
    // The refusal may appear in either place, so the two counts are added and must come to exactly
    // one.
    EXPECT_EQ(std::count(output.begin(), output.end(), refusal) + log.Count(refusal), 1);

    // An alias run once a frame is never refused, however many frames it runs.
    Cmd::RunDelayedCommands();
    Run("alias once aliasSecond");
    // 12000 is above the limit of 10000, so a count that was not reset between frames would refuse
    // the later runs.
    for (int frame = 0; frame < 12000; frame++) {
        Cmd::RunDelayedCommands();
        Cmd::ExecuteCommand("once");
        Cmd::ExecuteCommandBuffer();
    }
    EXPECT_EQ(second.calls.size(), 12000u);
}

TEST_F(AliasesTest, CompletionOffersAliasNamesAndCompletesTheAliasedLine) {
    Run("alias zoomIn aliasFirst");
    Run("alias zoomOut aliasFirst");
    Run("alias jump aliasFirst");
    Cmd::CompletionResult names = Cmd::CompleteAliasNames("ZO");
    // The candidates come in no fixed order, so they are sorted before comparison. The second half
    // of each pair, the description, is empty for aliases.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Cmd::CompletionResult{{"zoomIn", ""}, {"zoomOut", ""}}));

    Cmd::CompletionResult forAlias = Cmd::CompleteArgument(Cmd::Args("alias ju"), 1);
    EXPECT_EQ(forAlias, (Cmd::CompletionResult{{"jump", ""}}));
    // Argument 3 of "alias x unalias zo" is argument 1 of "unalias zo".
    Cmd::CompletionResult nested = Cmd::CompleteArgument(Cmd::Args("alias x unalias zoomO"), 3);
    EXPECT_EQ(nested, (Cmd::CompletionResult{{"zoomOut", ""}}));
}

} // namespace
