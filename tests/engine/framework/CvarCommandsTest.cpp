/*
 * Runs console lines through RunLine and compares what they print, log and leave in the cvar
 * registry. Usage texts and listings come back as lines, while refusals such as "is read only" go
 * to the log, so a test for those keeps a CapturedLog open around the call. The registry outlives
 * a single test, so each test works under names of its own.
 */
#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "framework/Cvar.h"

namespace {


// The name acts as a filter, and with no match the first line is the count "0 cvars"; the empty
// string stands for no output at all.
std::string ListingLine(const std::string& name) {
    std::vector<std::string> out = RunLine("listCvars " + name);
    return out.empty() ? std::string() : out[0];
}

TEST(SetCommands, SetJoinsWordsAndTakesEmptyValues) {
    EXPECT_EQ(RunLine("set"), std::vector<std::string>({"usage: set <variable> <value>"}));
    // Spaces between bare words shrink to one, while those inside quotes are kept. A name with no
    // value sets the empty text instead of showing the cvar.
    RunLine("set test.cmd.words one   two three");
    EXPECT_EQ(Cvar::GetValue("test.cmd.words"), "one two three");
    RunLine("set test.cmd.words \"quoted  spaces\"");
    EXPECT_EQ(Cvar::GetValue("test.cmd.words"), "quoted  spaces");
    RunLine("set test.cmd.words");
    EXPECT_EQ(Cvar::GetValue("test.cmd.words"), "");
}

TEST(SetCommands, VariantsAddTheirFlagsEvenWhenTheSetIsRefused) {
    Cvar::Cvar<int> rom("test.cmd.rom", "", Cvar::ROM, 1);
    TestSupport::CapturedLog log;
    // The refused set still adds the archive flag, so the archive receives the old value 1.
    RunLine("seta test.cmd.rom 2");
    EXPECT_TRUE(log.Contains("test.cmd.rom is read only."));
    EXPECT_EQ(rom.Get(), 1);
    EXPECT_NE(Cvar::GetArchiveText().find("seta test.cmd.rom 1\n"), std::string::npos);

    RunLine("setu test.cmd.user 1");
    RunLine("sets test.cmd.server 1");
    EXPECT_EQ(ListingLine("test.cmd.user"), "  test.cmd.user __U_____? user created");
    EXPECT_NE(ListingLine("test.cmd.server").find(" S_______? "), std::string::npos);
}

TEST(ResetCommand, ResetsEachNameAndReportsMissingOnes) {
    Cvar::Cvar<int> value("test.cmd.reset", "", 0, 3);
    Cvar::Cvar<int> rom("test.cmd.resetRom", "", Cvar::ROM, 3);
    RunLine("seta test.cmd.reset 5");
    Cvar::AddFlags("test.cmd.resetRom", Cvar::ARCHIVED);
    EXPECT_EQ(RunLine("reset"), std::vector<std::string>({"usage: reset <variable>\u2026"}));

    TestSupport::CapturedLog log;
    std::vector<std::string> out = RunLine("reset test.cmd.reset test.cmd.missing test.cmd.resetRom");
    EXPECT_EQ(out, std::vector<std::string>({"Cvar 'test.cmd.missing' doesn't exist"}));
    EXPECT_EQ(value.Get(), 3);
    EXPECT_TRUE(log.Contains("test.cmd.resetRom is read only."));
    std::string archive = Cvar::GetArchiveText();
    // The trailing space keeps "test.cmd.resetRom" from matching. Both names are gone from the
    // archive: reset takes the flag off even where the change to a read-only value is refused.
    EXPECT_EQ(archive.find("test.cmd.reset "), std::string::npos);
    EXPECT_EQ(archive.find("test.cmd.resetRom"), std::string::npos);
}

TEST(CvarNameCommand, ShowsOrSetsTheFirstWord) {
    Cvar::Cvar<int> shown("test.cmd.shown", "a count", 0, 4);
    EXPECT_EQ(RunLine("TEST.CMD.SHOWN"),
              std::vector<std::string>({"\"TEST.CMD.SHOWN\" - \"4^*\" - int - a count ^*- default: \"4^*\""}));
    RunLine("test.cmd.shown 6 7");
    EXPECT_EQ(shown.Get(), 6);
}

TEST(ListCvars, FiltersFlagsAndCounts) {
    // Temporary wins over archived: the listing shows T but no A for this cvar.
    Cvar_Get("test.list.Alpha", "^1red", Cvar::TEMPORARY | Cvar::SERVERINFO);
    Cvar::AddFlags("test.list.Alpha", Cvar::ARCHIVED);
    Cvar::Cvar<int> beta("test.list.beta", "", Cvar::CHEAT | Cvar::USERINFO, 1);
    Cvar::Latch(beta);
    Cvar_Get("test.list.gamma", "x", Cvar::INIT | Cvar::ROM | Cvar::SYSTEMINFO | Cvar::ARCHIVED);

    std::vector<std::string> out = RunLine("listCvars TEST.LIST.");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.back(), "3 cvars");
    std::sort(out.begin(), out.end() - 1);
    EXPECT_EQ(out[0], "  test.list.Alpha S____T___ \"^1red^*\"");
    EXPECT_EQ(out[1], "  test.list.beta  __U___LC_ \"1^*\" - int - ");
    EXPECT_EQ(out[2], "  test.list.gamma _s_RIA___ \"x^*\"");

    // Raw output doubles each caret, so "^1" shows as text rather than as a colour. "-rawness" is
    // accepted as the option too, whereas "-x" just yields an empty listing.
    EXPECT_EQ(RunLine("listCvars -R test.list.a").at(0), "  test.list.Alpha S____T___ \"^^1red^^*\"");
    EXPECT_EQ(RunLine("listCvars -rawness test.list.g").size(), 2u);
    EXPECT_EQ(RunLine("listCvars -x"), std::vector<std::string>({"0 cvars"}));
    // Filters are patterns matched from the start without regard to case: "[ab]" finds Alpha and
    // beta, which with the count makes 3 lines. An unclosed bracket matches nothing.
    EXPECT_EQ(RunLine("listCvars test.list.?eta").size(), 2u);
    EXPECT_EQ(RunLine("listCvars test.list.[ab]").size(), 3u);
    EXPECT_EQ(RunLine("listCvars *ALPHA").size(), 2u);
    EXPECT_EQ(RunLine("listCvars test.list.[ab").back(), "0 cvars");
}

TEST(LegacyCvarCalls, SetValueAndReset) {
    legacyCvar_t* view = Cvar_Get("test.legacy.value", "default", 0);
    // Whole numbers are written without decimals, others with six. 1e20f lies beyond int, so it
    // takes the second form, and its digits are those of the nearest float.
    Cvar_SetValue("test.legacy.value", 3.0f);
    EXPECT_STREQ(view->text, "3");
    Cvar_SetValue("test.legacy.value", 2.5f);
    EXPECT_STREQ(view->text, "2.500000");
    Cvar_SetValue("test.legacy.value", 1e20f);
    EXPECT_STREQ(Cvar_GetString("test.legacy.value"), "100000002004087734272.000000");
    Cvar_Set("test.legacy.value", nullptr);
    EXPECT_STREQ(view->text, "default");
    EXPECT_EQ(Cvar_Find("TEST.LEGACY.VALUE"), view);
    EXPECT_STREQ(Cvar_GetString("test.legacy.none"), "");
    EXPECT_EQ(Cvar_GetFloat("test.legacy.none"), 0.0f);

    // Getting an existing name again hands out the same view.
    EXPECT_EQ(Cvar_Get("test.legacy.value", "other", 0), view);
    EXPECT_STREQ(view->resetText, "other");
}

TEST(CvarCompletion, CommandsCompleteCvarNames) {
    Cvar_Get("test.complete.one", "1", 0);
    Cvar_Get("test.complete.two", "2", 0);
    auto names = [](const Cmd::CompletionResult& result) {
        std::vector<std::string> out;
        for (auto& pair : result) out.push_back(pair.first);
        return out;
    };
    EXPECT_EQ(names(Cmd::CompleteArgument(Cmd::Args("set test.complete.o"), 1)), std::vector<std::string>({"test.complete.one"}));
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("set test.complete.o x"), 2).empty());
    EXPECT_EQ(names(Cmd::CompleteArgument(Cmd::Args("reset a test.complete.t"), 2)), std::vector<std::string>({"test.complete.two"}));
    EXPECT_EQ(names(Cmd::CompleteArgument(Cmd::Args("listCvars -"), 1)), std::vector<std::string>({"-raw"}));
    EXPECT_EQ(names(Cmd::CompleteArgument(Cmd::Args("listCvars -r test.complete.t"), 2)), std::vector<std::string>({"test.complete.two"}));
    // Names are completed after the first word only if that word was the option.
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("listCvars x test.complete.t"), 2).empty());
}

} // namespace
