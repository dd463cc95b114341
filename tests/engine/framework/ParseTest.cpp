/*
 * Checks the text parsers token by token: one splits at punctuation and operators, the other at
 * white space. Both advance a cursor owned by the caller and set it to null once a call finds no
 * more text, which is how an empty token is told from the end. Skipping helpers move the same
 * cursor. A line counter lives outside the cursor, so it must be reset before a new text is
 * counted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Parse.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Parser = char* (*)(const char**, bool);

// Every token up to the end of the text (empty tokens included when lines are not allowed to break).
std::vector<std::string> Tokens(const char* text, Parser parse = COM_ParseExt, bool allowLineBreaks = true) {
    std::vector<std::string> tokens;
    const char* cursor = text;
    // The limit ends the loop even if a parser stops advancing its cursor.
    for (int guard = 0; guard < 100; guard++) {
        // The token is copied into a string at once, so nothing depends on the returned pointer
        // after the next call.
        std::string token = parse(&cursor, allowLineBreaks);
        // The end is tested through the cursor, not the token, because a quoted empty string is a
        // real token with no characters.
        if (!cursor) break;
        tokens.push_back(token);
    }
    return tokens;
}

TEST(ParseTest, ExtTokenKinds) {
    // Two-character operators are matched whole, but a word takes trailing characters it allows,
    // so "x*=2" splits after the star. A minus belongs to a number when a digit or a decimal
    // number follows, otherwise it stands alone. A number ends where its form does: "1e5x" becomes
    // "1e5" and "x".
    const struct { const char* text; std::vector<std::string> tokens; } cases[] = {
        {"a+=1", {"a", "+=", "1"}},
        {"x*=2", {"x*", "=", "2"}},             // the word takes the star
        {"k-=1", {"k-", "=", "1"}},             // and the dash
        {"-=3 --x", {"-=", "3", "--", "x"}},
        {"-5 -x", {"-5", "-", "x"}},
        {".5e-3 1e5x 2E+7", {".5e-3", "1e5", "x", "2E+7"}},
        {"1.2.3 -.5 .x", {"1.2.3", "-.5", ".", "x"}},
        {"user@host.name:27960", {"user@host.name:27960"}},
        {"textures/base/wall_01 $lightmap *white \\path", {"textures/base/wall_01", "$lightmap", "*white", "\\path"}},
        {"a&&b||c", {"a", "&&", "b", "||", "c"}},
        {"x<=y>=z==w!=v", {"x", "<=", "y", ">=", "z", "==", "w", "!=", "v"}},
        {"i++ j|=1 k&=2", {"i", "++", "j", "|=", "1", "k", "&=", "2"}},
        {"{a;b}", {"{", "a", ";", "b", "}"}},
        {"\"quoted string\" next", {"quoted string", "next"}},
        {"\"\" x", {"", "x"}},
        {"\xc3\xa9", {"\xc3", "\xa9"}},        // bytes above 127 are single characters
        {"", {}},
        {" \t\r\n ", {}},
    };
    for (const auto& c : cases) EXPECT_THAT(Tokens(c.text), ElementsAreArray(c.tokens)) << c.text;
}

TEST(ParseTest, Comments) {
    const struct { const char* text; std::vector<std::string> tokens; } cases[] = {
        {"a // line comment\nb", {"a", "b"}},
        {"a /* block\ncomment */ b", {"a", "b"}},
        {"a//b", {"a//b"}},                       // markers inside a word belong to it
        {"a /* never closed", {"a"}},
        {"// only a comment", {}},
        {"/**/x", {"x"}},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(Tokens(c.text), ElementsAreArray(c.tokens)) << c.text;
        // Both parsers share these comment rules, so each case must give the same tokens with
        // either.
        EXPECT_THAT(Tokens(c.text, COM_ParseWord), ElementsAreArray(c.tokens)) << c.text;
    }
}

TEST(ParseTest, StopsAtLineBreaksWhenAsked) {
    const char* text = "a b\n  c /* one\ntwo */ d // end\ne";
    const char* cursor = text;
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "a");
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "b");
    // The empty token signals the line break, and the call has already moved past it and the
    // indentation. The next call therefore returns "c" without the caller skipping anything.
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "");
    EXPECT_STREQ(cursor, text + 6) << "the cursor waits at the next token";
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "c");
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "d") << "a line break inside a block comment does not end the line";
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "");
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "e");
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "");
    EXPECT_EQ(cursor, nullptr);
    // Calling again after the end is allowed: a null cursor gives an empty token and stays null.
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "");
    EXPECT_EQ(cursor, nullptr);
}

TEST(ParseTest, QuotedStrings) {
    // The parsers treat a backslash before a quote differently. The first keeps the backslash and
    // drops the quote; the word parser drops the backslash and keeps the quote.
    const char* text = "\"say \\\"hi\\\" now\" x";
    EXPECT_THAT(Tokens(text), ElementsAre("say \\hi\\ now", "x"));
    EXPECT_THAT(Tokens(text, COM_ParseWord), ElementsAre("say \"hi\" now", "x"));
    // Inside an escaped section the plain quote does not end the string.
    EXPECT_THAT(Tokens("\"a\\\"b\"c\\\"d\" e", COM_ParseWord), ElementsAre("a\"b\"c\"d", "e"));

    const char* unterminated = "\"abc def";
    const char* cursor = unterminated;
    EXPECT_STREQ(COM_ParseExt(&cursor, true), "abc def");
    ASSERT_NE(cursor, nullptr);
    // A missing closing quote gives the text up to the terminator. The cursor rests there, not yet
    // null, so it takes one more call to learn that the text has ended.
    EXPECT_EQ(*cursor, '\0');
    EXPECT_STREQ(COM_ParseExt(&cursor, true), "");
    EXPECT_EQ(cursor, nullptr);
}

TEST(ParseTest, WordsSplitAtWhiteSpaceOnly) {
    EXPECT_THAT(Tokens("{a;b} key=value, \"two words\"", COM_ParseWord), ElementsAre("{a;b}", "key=value,", "two words"));

    const char* text = "word\nnext";
    const char* cursor = text;
    EXPECT_STREQ(COM_ParseWord(&cursor, false), "word");
    // Unlike the other parser, this one stops right after the word, at offset 4. The following
    // call crosses the break and reports it with an empty token.
    EXPECT_EQ(cursor, text + 4) << "the cursor stays on the line break";
    EXPECT_STREQ(COM_ParseWord(&cursor, false), "");
    EXPECT_STREQ(COM_ParseWord(&cursor, false), "next");
}

TEST(ParseTest, LongTokens) {
    // A token holds at most 1023 characters, leaving one place for the terminator in 1024.
    const std::string fits(1023, 'w');
    const std::string tooLong(1024, 'w');
    EXPECT_THAT(Tokens((fits + " x").c_str(), COM_ParseWord), ElementsAre(fits, "x"));
    // One character too many makes the word parser drop the entire word and return an empty token,
    // yet the cursor moves beyond it and "x" is still found.
    EXPECT_THAT(Tokens((tooLong + " x").c_str(), COM_ParseWord), ElementsAre("", "x"));
    // The other parser cuts instead, and consumes the rest.
    EXPECT_THAT(Tokens((std::string(2000, 'w') + " x").c_str()), ElementsAre(fits, "x"));
    EXPECT_THAT(Tokens(("\"" + std::string(2000, 'q') + "\" x").c_str()), ElementsAre(std::string(1023, 'q'), "x"));
    // Quoted strings are cut to 1023 characters by both parsers, with the excess consumed up to
    // the closing quote.
    EXPECT_THAT(Tokens(("\"" + std::string(2000, 'q') + "\" x").c_str(), COM_ParseWord), ElementsAre(std::string(1023, 'q'), "x"));
}

TEST(ParseTest, SkipRestOfLine) {
    const char* text = "a b c\nd";
    const char* cursor = text;
    COM_ParseExt(&cursor, true);
    SkipRestOfLine(&cursor);
    EXPECT_STREQ(cursor, "d");
    // On a last line without a break the cursor stops at the terminator and does not become null,
    // in contrast to parsing past the end.
    SkipRestOfLine(&cursor);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(*cursor, '\0');
}

TEST(ParseTest, SkipBracedSection) {
    // The result tells whether the nesting returned to zero. The cursor is left just behind the
    // closing brace, with the following white space unread, and is null when the text ran out
    // first.
    const struct { const char* text; bool result; const char* rest; } cases[] = {
        {"{ a { b } c } d", true, " d"},
        {"x y", true, " y"},           // a first token other than "{" is skipped alone
        {"{\n { inner }\n}\nnext", true, "\nnext"},
        {"{ a", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        const char* cursor = c.text;
        EXPECT_EQ(SkipBracedSection(&cursor), c.result) << c.text;
        if (c.rest) EXPECT_STREQ(cursor, c.rest) << c.text;
        else EXPECT_EQ(cursor, nullptr) << c.text;
    }
}

TEST(ParseTest, CountsLines) {
    const char* text = "a\n/* one\ntwo */ b \"x\ny\" // c\n\td\n";
    const char* cursor = text;
    COM_BeginParseSession();
    EXPECT_EQ(COM_GetCurrentParseLine(), 1);
    const struct { const char* token; int line; } steps[] = {{"a", 1}, {"b", 3}, {"x\ny", 4}, {"d", 5}, {"", 6}};
    for (const auto& step : steps) {
        EXPECT_STREQ(COM_ParseExt(&cursor, true), step.token);
        EXPECT_EQ(COM_GetCurrentParseLine(), step.line) << step.token;
    }
    // A new session sets the count back to 1; without it the second text would continue from 6.
    COM_BeginParseSession();
    const char* lines = "a\nb\nc";
    cursor = lines;
    SkipRestOfLine(&cursor);
    // Skipping a line adds to the same count as parsing does.
    EXPECT_EQ(COM_GetCurrentParseLine(), 2);
    COM_ParseExt(&cursor, false);
    COM_ParseExt(&cursor, false);
    EXPECT_EQ(COM_GetCurrentParseLine(), 3) << "a line break is counted once, even when a call stops at it";
    EXPECT_STREQ(COM_ParseExt(&cursor, false), "c");
    EXPECT_EQ(COM_GetCurrentParseLine(), 3);
}

TEST(ParseDeathTest, NullCursorAddressIsFatal) {
    // The fatal case is a null address of the cursor, as opposed to a cursor that is itself null.
    // The process exits with code 1, so the call runs in a child process, and the empty pattern
    // accepts whatever it prints.
    EXPECT_EXIT(COM_ParseExt(nullptr, true), ::testing::ExitedWithCode(1), "");
}

} // namespace
