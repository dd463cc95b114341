/*
 * Checks that completion candidates are sorted, folded into families of names and sent to the
 * right command. The command objects at namespace scope need no further call: constructing them is
 * enough for the tests to find them by name. Expected lists are compared as whole vectors, so
 * order counts as much as content.
 */
#include <gtest/gtest.h>

#include "CommandTestSupport.h"

namespace {

using Cmd::CompletionResult;

class Named : public Cmd::StaticCmd {
public:
    Named(std::string name, std::string description) : StaticCmd(std::move(name), std::move(description)) {}
    void Run(const Cmd::Args&) const override {}
};
// Two names share "test.comp.beta." and one stands alone, so a single prefix yields both a folded
// entry and a full one.
Named alpha("test.comp.alpha", "first");
Named betaX("test.comp.beta.x", "second");
Named betaY("test.comp.beta.y", "third");

// Answers with what it was asked, in an order of its own.
class Echoing : public Cmd::StaticCmd {
public:
    Echoing() : StaticCmd("test.completer", "completes") {}
    void Run(const Cmd::Args&) const override {}
    CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        return {{"z", std::to_string(argNum)}, {"a", std::string(prefix)}};
    }
};
Echoing echoing;

TEST(SortCompletion, SortsBytewiseAndFoldsFamilies) {
    // Names fold at the first separator past what the whole list shares: "r_a" and "r_b" stay
    // apart, while "cl_run" and "cl_rate" become "cl_" once "com_x" is present. A family of one
    // keeps its full name and description; a folded one has an empty description.
    const std::pair<CompletionResult, CompletionResult> cases[] = {
        {{}, {}},
        {{{"logs.level.x", "d"}}, {{"logs.level.x", "d"}}},
        {{{"logs.suppression.enabled", "e"}, {"logs.level.common", "l"}, {"logs.suppression.count", "c"},
          {"logs.suppression.interval", "i"}, {"logs.suppression.bufferSize", "b"}},
         {{"logs.level.common", "l"}, {"logs.suppression.", ""}}},
        {{{"b", ""}, {"B", ""}, {"a", ""}}, {{"B", ""}, {"a", ""}, {"b", ""}}},
        {{{"x", "2"}, {"x", "1"}}, {{"x", "1"}, {"x", "2"}}},
        {{{"r_b", ""}, {"r_a", ""}}, {{"r_a", ""}, {"r_b", ""}}},
        {{{"cl_run", "r"}, {"com_x", "x"}, {"cl_rate", "t"}}, {{"cl_", ""}, {"com_x", "x"}}},
    };
    for (auto [input, expected] : cases) {
        Cmd::SortCompletion(input);
        EXPECT_EQ(input, expected);
    }
}

TEST(CompleteArgument, FirstWordCompletesCommandNames) {
    CompletionResult names = Cmd::CompleteArgument(Cmd::Args("TEST.COMP."), 0);
    EXPECT_EQ(names, CompletionResult({{"test.comp.alpha", "first"}, {"test.comp.beta.", ""}}));
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args("test.comp.beta."), 0),
              CompletionResult({{"test.comp.beta.x", "second"}, {"test.comp.beta.y", "third"}}));

    CompletionResult all = Cmd::CompleteCommandNames("");
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_NE(std::find(all.begin(), all.end(), std::make_pair(std::string("test."), std::string())), all.end());
    EXPECT_EQ(std::find_if(all.begin(), all.end(), [](auto& c) { return c.first == "test.comp.alpha"; }), all.end());
}

TEST(CompleteArgument, LaterWordsGoToTheCommand) {
    // Index 2 is "bc", and "z" ahead of "a" shows that the command's own order is left alone. An
    // index past the last word still reaches the command, with an empty prefix.
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args("TEST.Completer a bc"), 2), CompletionResult({{"z", "2"}, {"a", "bc"}}));
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args("test.completer a"), 2), CompletionResult({{"z", "2"}, {"a", ""}}));
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("test.unknown a"), 1).empty());
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args(""), 0).empty());
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("test.comp.alpha x"), 1).empty());
}

TEST(AddToCompletion, KeepsMatchingPairsInOrder) {
    CompletionResult result = {{"kept", ""}};
    // "Re" matches both "reverb" and "REPEAT": case is ignored.
    Cmd::AddToCompletion(result, "Re", {{"reverb", "1"}, {"other", "2"}, {"REPEAT", "3"}});
    EXPECT_EQ(result, CompletionResult({{"kept", ""}, {"reverb", "1"}, {"REPEAT", "3"}}));
}

} // namespace
