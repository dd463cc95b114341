/*
 * Checks how colour codes inside text are recognised, removed, turned into colours and written
 * back. NextToken is a cursor: it reads one token at the given position and the caller passes
 * token.end to the next call, while the parser object supplies the default colour. StripColors and
 * PrintableLength are checked against one table, so they must agree on what is a code.
 */
#include <gtest/gtest.h>

#include "framework/Color.h"

namespace {

using Kind = Color::Token::Kind;

TEST(ColorTest, StripAndLengthFollowTheCodeSyntax) {
    struct Case {
        const char* text;
        const char* stripped;
        int length;
    };
    // An incomplete code is ordinary text: ^x12short has only two hex digits, so all nine
    // characters count. Length counts UTF-8 characters, not bytes. The split literal in the é row
    // keeps the e out of the hex escape.
    const Case cases[] = {
        {"^^", "^", 1},
        {"end^", "end^", 4},
        {"^7white", "white", 5},
        {"^ggreen^Gagain", "greenagain", 10},
        {"^Pno^zcode", "^Pno^zcode", 10},
        {"^*reset", "reset", 5},
        {"^x1f2hex", "hex", 3},
        {"^XABCup", "up", 2},
        {"^x12short", "^x12short", 9},
        {"^#a0b1c2rgb", "rgb", 3},
        {"^#a0b1cshort", "^#a0b1cshort", 12},
        {"\xC3\xA9^3e", "\xC3\xA9" "e", 2},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Color::StripColors(c.text), c.stripped) << c.text;
        EXPECT_EQ(Color::PrintableLength(c.text), c.length) << c.text;
    }
}

TEST(ColorTest, TokensCarryTheirColours) {
    Color::Parser parser;
    const char* text = "^3^x0f0^#ff8000^*a";
    Color::Token token = Color::NextToken(parser, text);
    ASSERT_EQ(token.kind, Kind::COLOR);
    EXPECT_EQ(token.end - token.begin, 2);
    EXPECT_EQ(token.color.red, 1.0f);
    EXPECT_EQ(token.color.green, 1.0f);
    EXPECT_EQ(token.color.blue, 0.0f);

    token = Color::NextToken(parser, token.end);
    ASSERT_EQ(token.kind, Kind::COLOR);
    EXPECT_EQ(token.end - token.begin, 5);
    // The expected value repeats the scaling as a product, so the floats can be compared exactly.
    EXPECT_EQ(token.color.green, 15 * (1.0f / 15.0f));

    token = Color::NextToken(parser, token.end);
    ASSERT_EQ(token.kind, Kind::COLOR);
    EXPECT_EQ(token.end - token.begin, 8);
    EXPECT_EQ(token.color.green, 128 * (1.0f / 255.0f));

    // The default is changed between two calls, since ^* takes whatever the parser holds when it
    // is read.
    parser.defaultColor = {0.0f, 0.0f, 0.0f, 0.0f};
    token = Color::NextToken(parser, token.end);
    ASSERT_EQ(token.kind, Kind::COLOR);
    EXPECT_EQ(token.color.alpha, 0.0f);

    token = Color::NextToken(parser, token.end);
    EXPECT_EQ(token.kind, Kind::CHARACTER);
    EXPECT_EQ(Color::NextToken(parser, token.end).kind, Kind::END);
    EXPECT_EQ(Color::NextToken(parser, nullptr).kind, Kind::END);
}

TEST(ColorTest, IndexedColoursWrapAtThirtyTwo) {
    Color::Parser parser;
    // "a" and "A" are index 17; "9" is 9; "@" is 16.
    EXPECT_EQ(Color::NextToken(parser, "^a").color.green, Color::IndexedColors[17].green);
    EXPECT_EQ(Color::IndexedColors[17].green, 0.6f);
    EXPECT_EQ(Color::NextToken(parser, "^@").color.green, 0.25f);
    // O is 31 places after the character 0, the last index before wrapping.
    EXPECT_EQ(Color::NextToken(parser, "^O").color.blue, 0.5f);
}

TEST(ColorTest, ToStringPicksTheShortestCode) {
    struct Case {
        Color::Color color;
        const char* expected;
    };
    // The short form needs two equal hex digits per channel: 0.2 gives 51, or 33, written as 3.
    // Channels are truncated, so 0.5 gives 127, or 7f, and forces the long form. Negative channels
    // become 0 and alpha is not written.
    const Case cases[] = {
        {{1.0f, 0.2f, 0.0f, 1.0f}, "^xf30"},
        {{1.0f, 0.5f, 0.0f, 1.0f}, "^#ff7f00"},
        {{0.0f, 0.0f, 0.0f, 1.0f}, "^x000"},
        {{-1.0f, 1.0f, 0.0f, 0.0f}, "^x0f0"},
        {{1.2f, 0.0f, 0.0f, 1.0f}, "^#320000"}, // 306 keeps its low 8 bits
        {{1e30f, 0.0f, 0.0f, 1.0f}, "^x000"},  // 1e30 * 255 truncated is a multiple of 256
    };
    for (const Case& c : cases) EXPECT_EQ(Color::ToString(c.color), c.expected) << c.expected;
}

} // namespace
