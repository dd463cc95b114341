// Key texts without a window system: single characters fall back to the US layout.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "client/input/Keyboard.h"

namespace {

using namespace Keyboard;

// Checks the text form of keys in both directions from tables: StringToKey turns text into a Key,
// KeyToString turns a Key into text, and a range test then shows that the printed form reads back
// as the same key. Character lookup and name completion are checked last. KeyToString logs a
// warning for a key number without a name, so the tests that provoke this point the TTY_CONSOLE
// log target at a local capture and set it back to null while that capture still exists.
TEST(KeyNamesTest, TextsParseToTheirKeys) {
    struct Case {
        const char* text;
        Key key;
    };
    // An empty Key in the second column means the text must be refused. Hex scancodes need a
    // lower-case "0x", while the digits may be in either case. Leading zeros don't count, so
    // 0x00000000000000001ff is 511, but 0x200 (512) is past the end and 0x0 is no key.
    const Case cases[] = {
        {"a", ScancodeKey(4)},
        {"A", ScancodeKey(4)},
        {"char:A", CharacterKey('a')},
        {"SEMICOLON", ScancodeKey(51)},
        {"0x1e", ScancodeKey(30)},
        {"0x1E", ScancodeKey(30)},
        {"0x", {}},
        {"0x0", {}},
        {"0x200", {}},
        {"0x1g", {}},
        {"0X1e", {}},
        {"0X", {}},
        {"0x0001", ScancodeKey(1)},
        {"0x00000000000000001ff", ScancodeKey(511)},
        {"0xfffffffffffffffff", {}},
        {"hw:lalt", ScancodeKey(226)},
        {"HW:LALT", ScancodeKey(226)},
        {"hw:ALTGR", ScancodeKey(230)},
        {"hw:;", ScancodeKey(51)},
        {"hw:SEMICOLON", ScancodeKey(51)},
        {"hw:\"", {}},
        {"hw:", {}},
        {"kp_home", KeyNumKey(160)},
        {"KP_7", KeyNumKey(160)},
        {"mwheelup", KeyNumKey(184)},
        {"CONTROLLER_RT", KeyNumKey(356)},
        {"char:SPACE", CharacterKey(' ')},
        {"char:\xc3\xa9", CharacterKey(0xe9)},
        {"char:\xee\x80\x80", {}},      // U+E000, private use
        {"char:\xf3\xb0\x80\x80", {}},  // U+F0000
        {"char:\x01", {}},
        {"char:", {}},
        {"char:ab", {}},
        {"\xff", {}},
        {"abc", {}},
        {"", {}},
        {"<INVALID KEY>", {}},
    };
    for (const Case& c : cases) {
        Key key = StringToKey(c.text);
        // Kind and id are compared apart, so a failure shows which half is wrong.
        EXPECT_EQ(key.kind, c.key.kind) << c.text;
        EXPECT_EQ(key.id, c.key.id) << c.text;
    }
}

TEST(KeyNamesTest, KeysPrintToTheirNames) {
    struct Case {
        Key key;
        const char* text;
    };
    // A number with two names prints just one of them: 160 parses from both kp_home and KP_7 but
    // comes out as KP_7. Scancodes without a character print as hex, so 40 gives 0x28. Semicolon,
    // double quote and space are spelled as words.
    const Case cases[] = {
        {ScancodeKey(4), "hw:a"},
        {ScancodeKey(44), "hw:SPACE"},
        {ScancodeKey(51), "hw:SEMICOLON"},
        {ScancodeKey(230), "hw:RALT"},
        {ScancodeKey(40), "0x28"},
        {ScancodeKey(50), "0x32"},
        {CharacterKey('a'), "char:a"},
        {CharacterKey(';'), "char:SEMICOLON"},
        {CharacterKey('"'), "char:DOUBLEQUOTE"},
        {KeyNumKey(160), "KP_7"},
        {KeyNumKey(161), "KP_8"},
        {KeyNumKey(162), "KP_PGUP"},
        {KeyNumKey(163), "KP_4"},
        {KeyNumKey(165), "KP_RIGHTARROW"},
        {KeyNumKey(166), "KP_1"},
        {KeyNumKey(167), "KP_DOWNARROW"},
        {KeyNumKey(168), "KP_3"},
        {KeyNumKey(170), "KP_INS"},
        {KeyNumKey(171), "KP_DEL"},
        {KeyNumKey(183), "MWHEELDOWN"},
        {{}, "<INVALID KEY>"},
        {{KIND_RESERVED, 1}, "<INVALID KEY>"},
        {{7, 1}, "<INVALID KEY>"},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyToString(c.key), c.text) << c.key.kind << " " << c.key.id;
}

TEST(KeyNamesTest, UnnamedKeyNumberWarns) {
    TestSupport::CapturedLines log;
    // The target holds the address of a local object, so it is set back to null below before the
    // capture is destroyed.
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &log);
    EXPECT_EQ(KeyToString(KeyNumKey(250)), "<UNKNOWN KEYNUM>");
    // Numbers below and far above the named ones must give the same text as an unnamed one.
    EXPECT_EQ(KeyToString(KeyNumKey(-1)), "<UNKNOWN KEYNUM>");
    EXPECT_EQ(KeyToString(KeyNumKey(100000)), "<UNKNOWN KEYNUM>");
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    EXPECT_TRUE(log.Contains("Unknown keynum 250"));
}

// Whatever is printed for a named key parses back to it: the bindings file relies on this.
TEST(KeyNamesTest, PrintedNamesParseBack) {
    int named = 0;
    for (int keynum = 1; keynum <= MAX_KEYNUM; keynum++) {
        Cmd::CompletionResult ignored;
        std::string text;
        {
            // A fresh capture for each number swallows the warnings that unnamed numbers cause.
            // Its scope ends only after the target has been reset.
            TestSupport::CapturedLines log;
            Log::SetTarget(Log::TargetId::TTY_CONSOLE, &log);
            text = KeyToString(KeyNumKey(keynum));
            Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
        }
        if (text == "<UNKNOWN KEYNUM>") continue;
        named++;
        // Parsing must return the same number even when the printed name is one of two for it.
        Key back = StringToKey(text);
        EXPECT_TRUE(back == KeyNumKey(keynum)) << text;
    }
    EXPECT_EQ(named, 137);  // 147 names, ten numbers with two
    // Starts at 1 because scancode 0 is not a key. Scancodes that have no character are covered
    // too, through their hex form.
    for (int scancode = 1; scancode <= MAX_SCANCODE; scancode++) {
        std::string text = KeyToString(ScancodeKey(scancode));
        EXPECT_TRUE(StringToKey(text) == ScancodeKey(scancode)) << text;
    }
    // The samples cover UTF-8 lengths from one to four bytes: 0xe9 takes two, 0x4e2d three and
    // 0x1f600 four.
    for (int c : {int(' '), int('a'), int('~'), int('\\'), int('"'), int(';'), 0xe9, 0x4e2d, 0x1f600}) {
        std::string text = KeyToString(CharacterKey(c));
        EXPECT_TRUE(StringToKey(text) == CharacterKey(c)) << text;
    }
}

TEST(KeyNamesTest, CharactersAndCompletion) {
    EXPECT_EQ(CharacterFromName("space"), ' ');
    // Letters are folded to lower case, and a text that is neither a name nor a single character
    // gives 0.
    EXPECT_EQ(CharacterFromName("Q"), 'q');
    EXPECT_EQ(CharacterFromName("\xe2\x82\xac"), 0x20ac);
    EXPECT_EQ(CharacterFromName("qq"), 0);
    // 0x110000 is one past the last Unicode code point.
    EXPECT_EQ(CharacterName(0x110000), "");
    EXPECT_EQ(ScancodeToAscii(53), '`');
    EXPECT_EQ(ScancodeToAscii(50), 0);
    EXPECT_EQ(ScancodeToAscii(-3), 0);
    EXPECT_EQ(ScancodeToAscii(100000), 0);

    Cmd::CompletionResult all;
    CompleteKeyName(all, "");
    // The empty prefix matches everything: all 147 key number names, including both names of the
    // ten doubled numbers, plus seven more entries.
    EXPECT_EQ(all.size(), 147u + 7u);
    Cmd::CompletionResult hw;
    // The prefix matches regardless of case, but the results carry the printed spelling, here with
    // a lower-case "hw:".
    CompleteKeyName(hw, "HW:r");
    ASSERT_EQ(hw.size(), 3u);
    EXPECT_EQ(hw[0].first, "hw:RALT");
    Cmd::CompletionResult kp;
    CompleteKeyName(kp, "kp_pg");
    EXPECT_EQ(kp.size(), 2u);
}

} // namespace
