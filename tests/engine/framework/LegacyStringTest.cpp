/*
 * Pins the behaviour of the C-style string helpers: bounded copying and appending, comparison,
 * search, UTF-8 steps, formatting and wildcard matching. Many checks sit right at a limit, where a
 * result is cut, refused or reported. Misuse shows in three ways: a drop that the caller can
 * catch, a process exit for an append to an overflowed buffer, and a logged line for formatted
 * output that had to be cut.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CommandTestSupport.h"
#include "ExpectDrop.h"
#include "framework/LegacyString.h"

namespace {

TEST(LegacyStringTest, StrncpyzCutsAndAlwaysTerminates) {
    char buffer[4];
    // Filling the buffer with x makes a missing terminator visible, since no zero is there by
    // chance.
    std::memset(buffer, 'x', sizeof(buffer));
    Br_strncpyz(buffer, "0123456789", sizeof(buffer));
    EXPECT_STREQ(buffer, "012");
    Br_strncpyz(buffer, "ab", sizeof(buffer));
    EXPECT_STREQ(buffer, "ab");
    // A size of 1 has room for the terminator only.
    Br_strncpyz(buffer, "zzz", 1);
    EXPECT_STREQ(buffer, "");
}

TEST(LegacyStringTest, StrncpyzDropsOnMisuse) {
    EXPECT_DROP(Br_strncpyz(nullptr, "a", 4), "Br_strncpyz: NULL dest");
    EXPECT_DROP(char b[4]; Br_strncpyz(b, nullptr, 4), "Br_strncpyz: NULL src");
    EXPECT_DROP(char b[4]; Br_strncpyz(b, "a", 0), "Br_strncpyz: destsize < 1");
}

TEST(LegacyStringTest, StrcatAppendsWithinTheBound) {
    char buffer[8] = "abc";
    Br_strcat(buffer, sizeof(buffer), "defghij");
    // Three characters are present and the bound is 8, so four more fit before the terminator.
    EXPECT_STREQ(buffer, "abcdefg");
}

TEST(LegacyStringDeathTest, StrcatOnAnOverflowedBufferIsFatal) {
    // This style runs the test binary anew for the child process, so the child doesn't inherit a
    // fork of a process with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The terminal target is set to stderr inside the child, because the expected message is
    // matched against what the child writes there. The 7 characters already exceed the stated size
    // of 4, which is fatal rather than a drop.
    EXPECT_EXIT(
        {
            TestSupport::StderrLog target;
            Log::SetTarget(Log::TargetId::TTY_CONSOLE, &target);
            char buffer[8] = "abcdefg";
            Br_strcat(buffer, 4, "x");
        },
        testing::ExitedWithCode(1), "Br_strcat: already overflowed");
}

TEST(LegacyStringTest, CaseInsensitiveComparisonOrders) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Results are exactly -1, 0 or 1. Letters fold to upper case, which decides their place
    // against "_": A is 65 and the underscore 95, whereas a lower-case a would be 97 and sort
    // after it. Null sorts before every string, even the empty one.
    const Case cases[] = {
        {"abc", "ABD", -1},
        {"ABD", "abc", 1},
        {"Hello", "hELLO", 0},
        {"a", "_", -1},  // letters sort before the underscore in either case
        {"A", "_", -1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {nullptr, "", -1},
        {"", nullptr, 1},
        {nullptr, nullptr, 0},
        {"\xE9", "\xC9", 1}, // only ASCII letters fold
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Br_stricmp(c.a, c.b), c.expected) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(Br_strnicmp("abcX", "ABCy", 3), 0);
    // The fourth character decides: X comes before Y once both are upper case.
    EXPECT_EQ(Br_strnicmp("abcX", "ABCy", 4), -1);
    EXPECT_EQ(Br_strnicmp("x", "y", 0), 0);
}

TEST(LegacyStringTest, ExactComparisonTakesBytesUnsigned) {
    EXPECT_EQ(Br_strncmp("abc", "abd", 2), 0);
    EXPECT_EQ(Br_strncmp("abc", "abd", 3), -1);
    EXPECT_EQ(Br_strncmp("a", "a", 10), 0);
    // As unsigned bytes, 0xFF is 255 and sorts after a, which is 97. With signed char it would be
    // -1 and sort first.
    EXPECT_EQ(Br_strncmp("\xFF", "a", 1), 1);
    EXPECT_EQ(Br_strncmp("a", "A", 1), 1);
}

TEST(LegacyStringTest, LowerAndSearchIgnoringCase) {
    char text[] = "MiXeD \xC9";
    // The text is changed in place and the call returns it. The byte above ASCII keeps its value.
    EXPECT_STREQ(Br_strlwr(text), "mixed \xC9");
    const char* haystack = "The Fog Machine";
    EXPECT_EQ(Br_stristr(haystack, "fOG"), haystack + 4);
    EXPECT_EQ(Br_stristr(haystack, "fogs"), nullptr);
    EXPECT_EQ(Br_stristr(haystack, ""), haystack);
    // Compared by content, because two empty literals need not share one address.
    EXPECT_EQ(Br_stristr("", ""), std::string_view(""));
}

TEST(LegacyStringTest, UTF8StepsNeverPassTheTerminator) {
    EXPECT_EQ(Br_UTF8Width(nullptr), 0);
    EXPECT_EQ(Br_UTF8Width("a"), 1);
    EXPECT_EQ(Br_UTF8Width("\xC3\xA9"), 2);
    // Two bytes give 0x03 << 6 plus 0x29, which is 0xE9.
    EXPECT_EQ(Br_UTF8CodePoint("\xC3\xA9"), 0xE9);
    EXPECT_EQ(Br_UTF8CodePoint("\xE2\x82\xAC"), 0x20AC);
    EXPECT_EQ(Br_UTF8CodePoint("\xF0\x9F\x98\x80"), 0x1F600);
    // 0xC1 and 0xF5 can't begin valid UTF-8, so each steps over one byte and a scan still moves
    // forward.
    EXPECT_EQ(Br_UTF8Width("\xC1\x81"), 1);
    EXPECT_EQ(Br_UTF8Width("\xF5\x80"), 1);
    EXPECT_EQ(Br_UTF8CodePoint("\x80"), 0);

    // A cut sequence is as long as the bytes present.
    const char text[] = "ab\xE2";
    int steps = 0;
    // A width of 3 for the lone lead byte would carry p past the terminator and the loop would
    // read on. With the width held to the bytes present, the scan takes one step each for a, b and
    // the lead byte.
    for (const char* p = text; *p; p += Br_UTF8Width(p)) {
        ASSERT_LE(p + Br_UTF8Width(p), text + std::strlen(text));
        steps++;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(Br_UTF8Width("\xE2\x82"), 2);
}

TEST(LegacyStringTest, VaResultsStayIntactWhileTheRingLasts) {
    std::vector<const char*> results;
    // Each result takes 10 digits and a terminator, so 2900 of them use 31900 bytes. They are
    // compared only after the last call, since a check inside this loop would miss later
    // overwriting.
    for (int i = 0; i < 2900; i++) results.push_back(va("%010d", i));
    for (int i = 0; i < 2900; i++) ASSERT_EQ(std::string(results[i]), Str::Sprintf("%010d", i)) << i;
}

TEST(LegacyStringTest, VaDropsOnAFullResult) {
    std::string big(31999, 'y');
    EXPECT_EQ(std::strlen(va("%s", big.c_str())), 31999u);
    // Padding to 32000 characters leaves no place for the terminator, while 31999 characters just
    // fit.
    EXPECT_DROP(va("%32000s", "x"), "Attempted to overrun string in call to va()");
}

TEST(LegacyStringTest, ComSprintfCutsAndReportsTheNeededLength) {
    TestSupport::CapturedLog log;
    char buffer[8];
    // Like snprintf, the return value is the full length without terminator, here 10, even though
    // 7 characters were stored. The logged requirement of 11 includes the terminator.
    EXPECT_EQ(Com_sprintf(buffer, sizeof(buffer), "%s", "0123456789"), 10);
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_TRUE(log.Contains("Com_sprintf: Output length 8 too short, 11 bytes required."));

    // Emptying the log here lets the check below see only what the next call reports. Seven digits
    // and the terminator fill the 8 bytes exactly, so nothing is logged.
    log.Take();
    EXPECT_EQ(Com_sprintf(buffer, sizeof(buffer), "%d", 1234567), 7);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_TRUE(log.Take().empty());

    // A bad size writes nothing rather than trusting it as unsigned.
    char guard[4] = "abc";
    EXPECT_EQ(Com_sprintf(guard, -1, "%s", "long text"), 9);
    EXPECT_STREQ(guard, "abc");
}

TEST(LegacyStringTest, WildcardMatching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool caseSensitive;
        bool expected;
    };
    // The end of the pattern ends the match, so leftover text is ignored: "*fog" accepts "FOGGY"
    // and an empty pattern accepts anything. In a set, a leading ] and a trailing - stand for
    // themselves, and a set without its closing bracket doesn't match.
    const Case cases[] = {
        {"r_*", "r_picmip", false, true},
        {"r_*", "r_", false, true},
        {"r_*", "cl_r_x", false, false},
        {"*fog", "r_drawfog", false, true},
        {"*fog", "FOGGY", false, true},
        {"*fog", "FOGGY", true, false},
        {"*fog", "fo", false, false},
        {"a?c", "ab", false, false},
        {"a?c", "abc", false, true},
        {"[a-c]x", "bx", false, true},
        {"[a-c]x", "Bx", false, true},
        {"[a-c]x", "Bx", true, false},
        {"[a-c]x", "dx", false, false},
        {"abc", "abcdef", false, true},
        {"abc", "ab", false, false},
        {"[]]x", "]x", false, true},
        {"[a-]x", "-x", false, true},
        {"[a-]x", "ax", false, true},
        {"[a-]x", "bx", false, false},
        {"[ab", "a", false, false},
        {"[[ab]", "b", false, true},
        {"[ab]", "", false, false},
        {"", "anything", false, true},
        {"*a*b", "xxaxxb", false, true},
        // No backtracking: only the first "ab" is tried.
        {"*ab?d", "abxabcd", false, false},
        {"*[x", "[x", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Com_WildcardMatch(c.pattern, c.text, c.caseSensitive), c.expected)
            << c.pattern << " / " << c.text << (c.caseSensitive ? " (case)" : "");
    }
}

} // namespace
