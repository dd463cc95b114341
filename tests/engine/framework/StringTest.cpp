/*
 * Pins the behaviour of the Str helpers with literal tables and generated texts: number parsing,
 * ASCII-only case folding, equality and hashing, hex digits, and UTF-8 in both directions. Parsers
 * are checked for an empty result on bad input instead of a clamped or partial value. The
 * comparison tests build their texts at run time so that each length from 1 to 24 and each
 * position in it is tried. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>

#include "framework/String.h"

namespace {

// An out-of-range number yields no value and is not clamped: 2147483647 parses, 2147483648 is one
// past INT_MAX and does not. One leading sign and leading zeros are allowed, but spaces on either
// side are not.
TEST(StringTest, ParseIntTakesWholeTextWithinRange) {
    struct Case {
        const char* text;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-15", -15},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"007", 7},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Str::ParseInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringTest, ParseIntReadsOnlyTheView) {
    // The digits 345 still follow the two-byte view in memory, so a parser that ran to the
    // terminator would return 12345.
    std::string_view text = "12345";
    EXPECT_EQ(Str::ParseInt(text.substr(0, 2)), 12);
}

TEST(StringTest, ParseFloatFollowsStrtof) {
    EXPECT_EQ(Str::ParseFloat("1.5x"), 1.5f);
    EXPECT_EQ(Str::ParseFloat("   -2.25"), -2.25f);
    EXPECT_EQ(Str::ParseFloat("1e3"), 1000.0f);
    EXPECT_FALSE(Str::ParseFloat("x1"));
    EXPECT_FALSE(Str::ParseFloat(""));
    // Finite texts outside the range of float give no value, both for overflow and for underflow,
    // where strtof itself would hand back infinity or zero.
    EXPECT_FALSE(Str::ParseFloat("1e999"));
    EXPECT_FALSE(Str::ParseFloat("1e-999"));
    // The view is not terminated where it ends.
    std::string_view digits = "2.59";
    // The view holds "2."; reading on would pick up the 59 and give 2.59.
    EXPECT_EQ(Str::ParseFloat(digits.substr(0, 2)), 2.0f);
}

TEST(StringTest, CaseRulesAreAsciiOnly) {
    EXPECT_EQ(Str::ToLower("MiXeD_09\xC3\x89"), "mixed_09\xC3\x89");
    EXPECT_TRUE(Str::EqualsNoCase("Fs_BasePak", "fs_basepak"));
    EXPECT_FALSE(Str::EqualsNoCase("abc", "abcd"));
    // The second bytes, 0xA9 and 0x89, differ only by 0x20 like an ASCII letter pair, yet they
    // must stay distinct.
    EXPECT_FALSE(Str::EqualsNoCase("\xC3\xA9", "\xC3\x89"));
    EXPECT_TRUE(Str::CharEqualsNoCase('Q', 'q'));
    // '[' is 0x5B and '{' is 0x7B. Folding by setting bit 0x20 without first checking for a letter
    // would make them equal.
    EXPECT_FALSE(Str::CharEqualsNoCase('[', '{'));

    EXPECT_TRUE(Str::StartsWith("logs.level", "logs."));
    EXPECT_FALSE(Str::StartsWith("logs.level", "Logs."));
    EXPECT_TRUE(Str::StartsWithNoCase("logs.level", "LOGS."));
    EXPECT_FALSE(Str::StartsWithNoCase("lo", "logs"));
    EXPECT_TRUE(Str::EndsWith("autogen.cfg", ".cfg"));
    EXPECT_FALSE(Str::EndsWith("cfg", "a.cfg"));
    EXPECT_TRUE(Str::EndsWithNoCase("AUTOGEN.CFG", ".cfg"));
    EXPECT_FALSE(Str::EndsWithNoCase("autogen.cfx", ".cfg"));
}

// Every length up to a few words, so each way of loading a part word is covered: a change of case
// anywhere keeps the text equal and its hash, a different byte anywhere makes it unequal.
TEST(StringTest, NoCaseCompareAndHashHoldAtEveryLength) {
    for (std::size_t length = 1; length <= 24; length++) {
        std::string lower;
        // Steps of 7 modulo 26 give a, h, o, v, c and so on, with no repeat within 24 letters, so
        // reading a byte from the wrong position shows up as a difference.
        for (std::size_t i = 0; i < length; i++) lower += static_cast<char>('a' + (i * 7) % 26);
        for (std::size_t i = 0; i < length; i++) {
            std::string upper = lower;
            upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
            EXPECT_TRUE(Str::EqualsNoCase(lower, upper)) << upper;
            EXPECT_EQ(Str::HashNoCase(lower), Str::HashNoCase(upper)) << upper;
            std::string other = lower;
            // The underscore is not a letter, so no case folding can turn it into the original
            // one.
            other[i] = '_';
            EXPECT_FALSE(Str::EqualsNoCase(lower, other)) << other;
            // A hash cannot promise this for arbitrary texts; it is required here for these
            // particular pairs, which differ in one byte.
            EXPECT_NE(Str::HashNoCase(lower), Str::HashNoCase(other)) << other;
        }
        // Bytes just past a view are not part of it.
        const std::string longer = lower + "Z";
        EXPECT_TRUE(Str::EqualsNoCase(std::string_view(longer).substr(0, length), lower));
        EXPECT_EQ(Str::HashNoCase(std::string_view(longer).substr(0, length)), Str::HashNoCase(lower));
    }
}

// The same lengths byte for byte: a change of case or of any byte makes texts unequal, empty
// texts are equal, and bytes past a view are ignored.
TEST(StringTest, ByteCompareHoldsAtEveryLength) {
    EXPECT_TRUE(Str::EqualsBytes("", ""));
    EXPECT_FALSE(Str::EqualsBytes("", "a"));
    for (std::size_t length = 1; length <= 24; length++) {
        std::string text;
        for (std::size_t i = 0; i < length; i++) text += static_cast<char>('a' + (i * 7) % 26);
        // The copy has its own storage, so equality has to come from the bytes and not from a
        // shared pointer.
        EXPECT_TRUE(Str::EqualsBytes(text, std::string(text)));
        EXPECT_FALSE(Str::EqualsBytes(text, text + "a"));
        for (std::size_t i = 0; i < length; i++) {
            // 'A' stands for the upper-case form of the letter at that position. The zero byte
            // catches a compare that stops at a terminator, and 0xFF has the top bit set.
            for (char replacement : {'A', '_', '\0', '\xff'}) {
                std::string other = text;
                other[i] = replacement == 'A' ? static_cast<char>(text[i] - 'a' + 'A') : replacement;
                EXPECT_FALSE(Str::EqualsBytes(text, other)) << length << " at " << i;
            }
        }
        const std::string longer = text + "Z";
        EXPECT_TRUE(Str::EqualsBytes(std::string_view(longer).substr(0, length), text));
    }
}

TEST(StringTest, HexDigitsRoundTrip) {
    for (int value = 0; value < 16; value++) {
        char digit = Str::HexDigit(value);
        EXPECT_EQ(Str::HexValue(digit), value);
        EXPECT_EQ(Str::HexValue(static_cast<char>(std::toupper(digit))), value);
    }
    // The loop accepts either case, so this line alone fixes that digits are produced in lower
    // case.
    EXPECT_EQ(Str::HexDigit(10), 'a');
}

TEST(StringTest, DecodeUTF8ReplacesMalformedSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string expected;
    };
    // One malformed sequence gives one U+FFFD however many bytes it spans. A byte that breaks a
    // sequence is decoded on its own: E2 82 41 becomes U+FFFD and then 'A'. Literals are split
    // after an escape because a following 'a' or 'b' would be read as another hex digit.
    const Case cases[] = {
        {"two-byte", "\xC3\xA9", U"\u00E9"},
        {"four-byte", "\xF0\x9F\x98\x80", U"\U0001F600"},
        {"overlong two-byte", std::string("\xC0\x80", 2), U"\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", U"\uFFFD"},
        {"lone continuation", "\x80" "a", U"\uFFFD" "a"},
        {"bad lead", "\xF8" "b", U"\uFFFD" "b"},
        {"broken sequence", "\xE2\x82" "A", U"\uFFFD" "A"},
        {"cut at the end", "a\xE2\x82", U"a\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD"},
        {"surrogate kept", "\xED\xA0\x80", std::u32string(1, 0xD800)},
    };
    for (const Case& c : cases) EXPECT_EQ(Str::DecodeUTF8(c.bytes), c.expected) << c.name;
}

TEST(StringTest, EncodeUTF8RoundTripsAndReplacesInvalid) {
    const std::u32string text = U"a\u00E9\u20AC\U0001F600\U0010FFFF";
    // The five characters take 1, 2, 3, 4 and 4 bytes, which covers each encoded length and the
    // highest code point.
    EXPECT_EQ(Str::EncodeUTF8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    EXPECT_EQ(Str::DecodeUTF8(Str::EncodeUTF8(text)), text);
    // Encoding is stricter than decoding: the decoder passes a surrogate through, the encoder
    // replaces it with the bytes of U+FFFD.
    EXPECT_EQ(Str::EncodeUTF8(char32_t(0xD800)), "\xEF\xBF\xBD");
    EXPECT_EQ(Str::EncodeUTF8(char32_t(0x110000)), "\xEF\xBF\xBD");
}

} // namespace
