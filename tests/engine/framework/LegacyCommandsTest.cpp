/*
 * Covers the old-style command interface on top of the Cmd system: registering plain functions,
 * reading and substituting arguments, quoting text and completing config names. Commands run
 * through Cmd::ExecuteCommand and leave their trace in a shared string, while the argument tests
 * install a list with Cmd::SetCurrentArgs and then call the old functions, which read that current
 * list. Many results are pointers into buffers of fixed size, so the tests also pin where text is
 * cut and how many results can be held together.
 */
#include "framework/LegacyCommands.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "ScriptTestSupport.h"

namespace {

// Written by First and Second and shared by the tests, so a test that expects no call clears it
// beforehand.
std::string lastCall;
void First() { lastCall = "first"; }
void Second() { lastCall = std::string("second ") + Cmd_Argument(1); }

TEST(LegacyCommands, AddingTwiceKeepsOneEntryAndRunsTheLatestFunction) {
    Cmd_AddCommand("legacyTwice", First);
    Cmd_AddCommand("LEGACYtwice", Second);
    const Cmd::CommandMap& map = Cmd::GetCommandMap();
    // The lookup ignores case. The entry keeps the spelling of the first registration, while the
    // second one replaces the function that runs.
    auto it = map.find("legacytwice");
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->first, "legacyTwice");
    EXPECT_EQ(it->second.description, "--");
    EXPECT_EQ(it->second.cmd->GetFlags(), Cmd::OLD_STYLE);

    Cmd::ExecuteCommand("legacyTwice arg");
    EXPECT_EQ(lastCall, "second arg");

    Cmd_RemoveCommand("legacyTwice");
    EXPECT_FALSE(Cmd::CommandExists("legacyTwice"));
    // Without this, the earlier "second arg" would still be there and the check that nothing ran
    // would fail.
    lastCall.clear();
    Cmd::ExecuteCommand("legacyTwice");
    EXPECT_EQ(lastCall, "");
}

// A name already held by another kind of command isn't taken over: the recording command gets the
// call and First doesn't run. Removal goes by name alone, so it takes out that command too.
TEST(LegacyCommands, AnExistingCommandStaysInForceAndIsRemovedWithTheName) {
    RecordingCommand builtin("legacyTaken");
    Cmd_AddCommand("legacyTaken", First);
    lastCall.clear();
    Cmd::ExecuteCommand("legacyTaken x");
    EXPECT_EQ(lastCall, "");
    ASSERT_EQ(builtin.calls.size(), 1u);

    Cmd_RemoveCommand("legacyTaken");
    EXPECT_FALSE(Cmd::CommandExists("legacyTaken"));
}

TEST(LegacyCommands, ArgumentsOutsideTheListAreEmptyAndSlotsStayValidTogether) {
    Cmd::SetCurrentArgs(Cmd::Args("cmd alpha beta"));
    // The command name counts as argument 0, so the valid indices here are 0 to 2.
    EXPECT_EQ(Cmd_ArgCount(), 3);
    const char* first = Cmd_Argument(1);
    const char* second = Cmd_Argument(2);
    EXPECT_STREQ(first, "alpha");
    EXPECT_STREQ(second, "beta");
    for (int index : {-1, 3, 100, 1000}) EXPECT_STREQ(Cmd_Argument(index), "") << index;

    std::vector<std::string> many(120, "w");
    // Index 105 exists in this list of 120, yet it reads as empty, because the old interface
    // serves only the first 100 arguments. Index 99 is the last one that can be read.
    many[105] = "far";
    Cmd::SetCurrentArgs(Cmd::Args(many));
    EXPECT_STREQ(Cmd_Argument(99), "w");
    EXPECT_STREQ(Cmd_Argument(105), "");

    Cmd::SetCurrentArgs(Cmd::Args(std::vector<std::string>{"cmd", std::string(5000, 'a')}));
    // One argument is cut to 1023 characters.
    EXPECT_EQ(std::strlen(Cmd_Argument(1)), 1023u);
}

TEST(LegacyCommands, SubstitutionFillsNumberedPlaceholders) {
    struct Case {
        const char* source;
        const char* expected;
    };
    // Numbers count from the argument after the source text, so $1$ is "third". A t before the
    // closing dollar is accepted, and $$ yields one dollar. A placeholder that is unclosed, zero,
    // beyond the list or too large for a number stays as written.
    const Case cases[] = {
        {"$1$ and $2t$", "third and fourth"},
        {"$$5 costs $3$", "$5 costs $3$"},
        {"$a $1 $1t $", "$a $1 $1t $"},
        {"$0$", "$0$"},
        {"$99999999999999999999$", "$99999999999999999999$"},
    };
    for (const Case& c : cases) {
        Cmd::SetCurrentArgs(Cmd::Args(std::vector<std::string>{"print", c.source, "third", "fourth"}));
        EXPECT_STREQ(Cmd_ArgsWithSubstitution(false), c.expected) << c.source;
    }

    // With true, the argument after the command name is skipped and the source is the next one, so
    // $1$ now means "x".
    Cmd::SetCurrentArgs(Cmd::Args(std::vector<std::string>{"print", "skipped", "[$1$]", "x"}));
    EXPECT_STREQ(Cmd_ArgsWithSubstitution(true), "[x]");

    // The result never exceeds 1023 bytes, however large the filled arguments are.
    Cmd::SetCurrentArgs(Cmd::Args(std::vector<std::string>{"print", "$1$$1$", std::string(1000, 'z')}));
    EXPECT_EQ(std::strlen(Cmd_ArgsWithSubstitution(false)), 1023u);
}

TEST(LegacyCommands, QuoteStringEscapesAndQuotesOnlyWhenNeeded) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Quotes are added for empty text, whitespace, a semicolon, and each character that needs a
    // backslash. A slash is escaped only where it would start a comment, so "a/b" stays bare.
    // Bytes above ASCII pass through unquoted.
    const Case cases[] = {
        {"word", "word"},
        {"", "\"\""},
        {"cost$", "\"cost\\$\""},
        {"a//b", "\"a\\/\\/b\""},
        {"a/*b", "\"a\\/\\*b\""},
        {"a/b", "a/b"},
        {"two words", "\"two words\""},
        {"a;b", "\"a;b\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(Cmd_QuoteString(c.text.c_str()), c.expected) << c.text;

    // Four results stay valid together.
    const char* results[4] = {Cmd_QuoteString("a"), Cmd_QuoteString("b"), Cmd_QuoteString("c"), Cmd_QuoteString("d")};
    EXPECT_STREQ(results[0], "a");
    EXPECT_STREQ(results[3], "d");
}

TEST(LegacyCommands, QuoteStringFitsItsBuffer) {
    // Escaped pairs at the limit are dropped whole, so no backslash is left dangling.
    const std::string dollars(6000, '$');
    const std::string quoted = Cmd_QuoteString(dollars.c_str());
    EXPECT_LE(quoted.size() + 1, 8192u);
    EXPECT_EQ(quoted.front(), '"');
    EXPECT_EQ(quoted.back(), '"');
    // What lies between the quotes must be whole pairs of backslash and dollar, hence an even
    // length.
    EXPECT_EQ((quoted.size() - 2) % 2, 0u);

    const std::string plain(10000, 'x');
    // The limit keeps room for two quotes and the terminator even if no quotes are needed: 8192 -
    // 3 = 8189.
    EXPECT_EQ(std::strlen(Cmd_QuoteString(plain.c_str())), 8189u);
}

TEST(LegacyCommands, DefaultCfgExtension) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // Only a dot inside the last path component, and not at its start, counts as an extension. The
    // dot in "my.dir" and the one in ".hidden" therefore don't prevent the suffix.
    const Case cases[] = {
        {"autoexec.cfg", "autoexec.cfg"},
        {"bindings.txt", "bindings.txt"},
        {"my.dir/settings", "my.dir/settings.cfg"},
        {".hidden", ".hidden.cfg"},
        {"", ".cfg"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.name);
        Com_DefaultCfgExtension(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.name;
    }

    char longName[64];
    std::memset(longName, 'n', 62);
    longName[62] = '\0';
    // The function is given no size and cuts its result at 63 characters plus terminator, so
    // callers must pass at least 64 bytes. Here 62 letters leave room for just the dot of ".cfg".
    Com_DefaultCfgExtension(longName);
    EXPECT_EQ(std::strlen(longName), 63u);
    EXPECT_EQ(std::string(longName).substr(59), "nnn.");
}

TEST(LegacyCommands, PrintUsageGoesToTheCommandOutput) {
    TestSupport::CapturedLog log;
    // The usage line takes the command name from argument 0 of the current list.
    Cmd::SetCurrentArgs(Cmd::Args("writeconfig"));
    Cmd_PrintUsage("<filename>");
    EXPECT_TRUE(log.Contains("usage: writeconfig <filename>"));
}

TEST(LegacyCommands, SavedArgumentsComeBack) {
    Cmd::SetCurrentArgs(Cmd::Args("say hello"));
    Cmd_SaveArgs();
    Cmd::SetCurrentArgs(Cmd::Args("other text here"));
    EXPECT_EQ(Cmd_ArgCount(), 3);
    Cmd_RestoreArgs();
    EXPECT_STREQ(Cmd_Argument(1), "hello");
}

} // namespace
