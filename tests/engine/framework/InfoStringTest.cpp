/*
 * Checks the backslash-separated key and value strings: lookup, in-place setting, conversion to
 * and from a map, and printing in two columns. Most tests build a caller-owned buffer, let one
 * call edit it, then compare both the remaining text and the log lines caught by the fixture. Two
 * kinds of failure are kept apart: a bad character or a pair that doesn't fit logs one notice and
 * returns, while a string already over its limit raises a drop, which is caught as a message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExpectDrop.h"
#include "LogCapture.h"
#include "framework/InfoString.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

class InfoStringTest : public ::testing::Test {
protected:
    // A caller buffer of the limit's size holding the text.
    static std::vector<char> Buffer(const std::string& text, int size = MAX_INFO_STRING) {
        // The zero fill terminates shorter text. Text of size characters or more is cut to size
        // bytes and leaves no room for a terminator, as in the oversize case below, where
        // MAX_INFO_STRING characters fill the buffer to its last byte.
        std::vector<char> buffer(size, '\0');
        std::memcpy(buffer.data(), text.c_str(), std::min<std::size_t>(text.size() + 1, size));
        return buffer;
    }

    // Built anew for each test, so lines logged by one test don't count in the next.
    TestSupport::CapturedLog capture;
};

TEST_F(InfoStringTest, ValueForKey) {
    // Keys match whatever their letter case. A missing key, a key without a value and an empty
    // string all give "", so a caller can't tell them apart from the result.
    const struct { const char* s; const char* key; const char* value; } cases[] = {
        {"\\name\\player\\rate\\25000", "rate", "25000"},
        {"\\name\\player\\rate\\25000", "NAME", "player"},
        {"\\a\\1\\A\\2", "a", "1"},               // the first match counts
        {"\\name\\player", "rate", ""},
        {"\\name\\player\\rat", "rat", ""},        // the string ends inside a key
        {"\\name\\", "name", ""},
        {"name\\player", "name", "player"},        // the leading backslash is optional
        {"", "name", ""},
        {"\\\\empty\\k\\v", "", "empty"},
    };
    for (const auto& c : cases) EXPECT_STREQ(Info_ValueForKey(c.s, c.key), c.value) << c.s << " " << c.key;
    // A null string or a null key gives an empty string, not a null pointer.
    EXPECT_STREQ(Info_ValueForKey(nullptr, "name"), "");
    EXPECT_STREQ(Info_ValueForKey("\\name\\x", nullptr), "");
}

// Both pointers are read only after the second call, so a single shared result buffer would make
// the first comparison see "second".
TEST_F(InfoStringTest, TwoResultsStayValid) {
    const char* s = "\\a\\first\\b\\second";
    const char* a = Info_ValueForKey(s, "a");
    const char* b = Info_ValueForKey(s, "b");
    EXPECT_STREQ(a, "first");
    EXPECT_STREQ(b, "second");
}

// Setting removes the old pair and appends the new one at the end, so a replaced key changes its
// place. The match ignores case and the new spelling wins: setting RATE removes rate. An empty or
// null value only removes, and doing so for a missing key changes nothing and logs nothing.
TEST_F(InfoStringTest, SetReplacesRemovesAndAppends) {
    auto s = Buffer("\\name\\player\\rate\\25000\\snaps\\20");
    Info_SetValueForKey(s.data(), "name", "", false);
    EXPECT_STREQ(s.data(), "\\rate\\25000\\snaps\\20");
    Info_SetValueForKey(s.data(), "name", "back", false);
    EXPECT_STREQ(s.data(), "\\rate\\25000\\snaps\\20\\name\\back");
    Info_SetValueForKey(s.data(), "RATE", "8000", false);
    EXPECT_STREQ(s.data(), "\\snaps\\20\\name\\back\\RATE\\8000");
    Info_SetValueForKey(s.data(), "snaps", nullptr, false);
    EXPECT_STREQ(s.data(), "\\name\\back\\RATE\\8000");
    Info_SetValueForKey(s.data(), "missing", "", false);
    EXPECT_STREQ(s.data(), "\\name\\back\\RATE\\8000");
    EXPECT_TRUE(capture.Lines().empty());

    auto empty = Buffer("");
    Info_SetValueForKey(empty.data(), "k", "v", false);
    EXPECT_STREQ(empty.data(), "\\k\\v");
}

// The characters are tested before the old pair is removed, so a refused call leaves the string as
// it was. A bad key is refused even with a null value, which would otherwise mean removal.
TEST_F(InfoStringTest, RefusesForbiddenCharacters) {
    const struct { const char* key; const char* value; const char* notice; } cases[] = {
        {"na\\me", "x", "Can't use keys or values with a \\"},
        {"name", "x\\y", "Can't use keys or values with a \\"},
        {"name", "a;b", "Can't use keys or values with a semicolon"},
        {"na;me", nullptr, "Can't use keys or values with a semicolon"},
        {"na\"me", "x", "Can't use keys or values with a \""},
        {"name", "say \"hi\"", "Can't use keys or values with a \""},
        {"a;b", "c\\d", "Can't use keys or values with a \\"}, // the backslash is tested first
    };
    for (const auto& c : cases) {
        // ElementsAre wants exactly one line, so the notice of the previous row has to go first.
        capture.Clear();
        auto s = Buffer("\\name\\player");
        Info_SetValueForKey(s.data(), c.key, c.value, false);
        EXPECT_STREQ(s.data(), "\\name\\player") << c.key;
        EXPECT_THAT(capture.Lines(), ElementsAre(HasSubstr(c.notice))) << c.key;
    }
}

TEST_F(InfoStringTest, FullStringLosesTheKeyBeingSet) {
    // 1000 characters holding "key" with a 10-character value.
    std::string filler = "\\pad\\" + std::string(1000 - 5 - 15, 'p');
    // The filler is 5 + 980 = 985 characters and the old pair 5 + 10 = 15, which makes 1000.
    auto s = Buffer(filler + "\\key\\0123456789");
    ASSERT_EQ(std::strlen(s.data()), 1000u);
    // The new pair needs 5 + 20 = 25 characters. The refusal comes after the old pair is gone, so
    // the key ends up missing instead of keeping its former value. Since 985 + 25 = 1010 would be
    // under the limit, the expected notice means the replaced pair still counts: 1000 + 25 = 1025.
    Info_SetValueForKey(s.data(), "key", "01234567890123456789", false);
    EXPECT_STREQ(s.data(), filler.c_str());
    EXPECT_THAT(capture.Lines(), ElementsAre(HasSubstr("Info string length exceeded")));

    // The same within the big limit fits.
    auto big = Buffer(filler + "\\key\\0123456789", BIG_INFO_STRING);
    Info_SetValueForKey(big.data(), "key", "01234567890123456789", true);
    EXPECT_STREQ(big.data(), (filler + "\\key\\01234567890123456789").c_str());
}

TEST_F(InfoStringTest, LengthLimitIsExclusive) {
    // "\k\" takes 3 characters, so a value of 1020 gives a string of 1023, the longest that fits.
    // One more makes 1024 and the buffer stays empty.
    const struct { std::size_t valueLength; bool fits; } cases[] = {{1023 - 3, true}, {1024 - 3, false}};
    for (const auto& c : cases) {
        auto s = Buffer("");
        Info_SetValueForKey(s.data(), "k", std::string(c.valueLength, 'v').c_str(), false);
        EXPECT_EQ(std::strlen(s.data()), c.fits ? c.valueLength + 3 : 0u) << c.valueLength;
    }
}

TEST_F(InfoStringTest, OversizeStringsDrop) {
    auto s = Buffer(std::string(MAX_INFO_STRING, 'x'));
    EXPECT_THAT(TestSupport::DropMessage([&] { Info_SetValueForKey(s.data(), "k", "v", false); }),
                Optional(AllOf(HasSubstr("Info_SetValueForKey: oversize infostring ["), HasSubstr("] [k] [v]"))));

    auto big = Buffer(std::string(MAX_INFO_STRING, 'x'), BIG_INFO_STRING);
    // The same 1024 characters pass once the last argument selects the big limit.
    EXPECT_NO_THROW(Info_SetValueForKey(big.data(), "k", "v", true));

    std::string huge(BIG_INFO_STRING, 'x');
    EXPECT_THAT(TestSupport::DropMessage([&] { Info_ValueForKey(huge.c_str(), "k"); }),
                Optional(AllOf(HasSubstr("Info_ValueForKey: oversize infostring [xxx"), HasSubstr("] [k]"))));
    // One character under BIG_INFO_STRING is accepted again. The text has no separator, so it is a
    // key without a value and the lookup finds nothing.
    huge.pop_back();
    EXPECT_STREQ(Info_ValueForKey(huge.c_str(), "k"), "");
}

TEST_F(InfoStringTest, MapConversions) {
    // The last duplicate wins here, so b is 3, while a lookup in the string takes the first. The
    // pair with the empty key is dropped, and a final key without a value is kept with "".
    InfoMap map = InfoStringToMap("\\b\\2\\a\\1\\b\\3\\\\orphan\\last");
    EXPECT_EQ(map, (InfoMap{{"a", "1"}, {"b", "3"}, {"last", ""}}));
    EXPECT_TRUE(InfoStringToMap("").empty());
    EXPECT_EQ(InfoStringToMap("\\A\\1\\a\\2").size(), 2u); // letter case counts in the map

    // Pairs come out in key order. An empty value leaves its key out without a notice, whereas a
    // forbidden character costs that one pair and logs one.
    EXPECT_EQ(InfoMapToString({{"b", "2"}, {"a", "1"}, {"empty", ""}}), "\\a\\1\\b\\2");
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(InfoMapToString({{"a", "1"}, {"bad", "x\\y"}}), "\\a\\1");
    EXPECT_THAT(capture.Lines(), ElementsAre(HasSubstr("Can't use keys or values with a \\")));
}

TEST_F(InfoStringTest, PrintsTwoColumns) {
    // Keys are padded to 20 columns but not cut, so a longer key runs straight into its value.
    Info_Print("\\name\\player\\a_key_longer_than_twenty\\v\\\\novalue\\last");
    EXPECT_THAT(capture.Lines(), ElementsAre(
        "name                player",
        "a_key_longer_than_twentyv",
        "                    novalue",
        "last                MISSING VALUE"));
    capture.Clear();
    Info_Print("");
    Info_Print("\\");
    EXPECT_TRUE(capture.Lines().empty());
}

} // namespace
