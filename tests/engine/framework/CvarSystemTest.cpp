/*
 * Drives the cvar registry directly. A text enters through SetValue, is kept under a name whose
 * case is ignored, and from there reaches a typed Cvar object, the legacy view handed out by
 * Cvar_Get, the archive text and the completion descriptions; the tests compare these outlets
 * after a change. The registry, the cheat switch and modifiedFlags are shared by all tests, so
 * names are unique to a test, the switch is turned back on and the flags are zeroed before they
 * are watched.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "framework/Cvar.h"

// Inside the namespace, so the registry calls read as they do in the engine's own code.
namespace Cvar {
namespace {

TEST(CvarRegistry, NameRule) {
    for (const char* good : {"", "a", "r_mode", "logs.level.x", "A9_."}) EXPECT_TRUE(IsValidName(good)) << good;
    for (const char* bad : {"a-b", "a b", "caf\xc3\xa9", "x;y", "$x"}) EXPECT_FALSE(IsValidName(bad)) << bad;

    TestSupport::CapturedLog log;
    EXPECT_EQ(Cvar_Get("bad-name", "1", 0), nullptr);
    EXPECT_TRUE(log.Contains("Invalid cvar name 'bad-name'"));
    SetValue("bad name", "1");
    EXPECT_TRUE(log.Contains("Invalid cvar name 'bad name'"));
    EXPECT_EQ(FindLegacyCvar("bad name"), nullptr);
}

TEST(CvarRegistry, ProtectionFlagsRefuseOrdinarySets) {
    Cvar<int> rom("test.reg.rom", "", ROM, 1);
    Cvar<int> init("test.reg.init", "", INIT, 1);
    TestSupport::CapturedLog log;

    SetValue("test.reg.rom", "2");
    SetValue("test.reg.init", "2");
    EXPECT_EQ(rom.Get(), 1);
    EXPECT_EQ(init.Get(), 1);
    EXPECT_TRUE(log.Contains("test.reg.rom is read only."));
    EXPECT_TRUE(log.Contains("test.reg.init can only be set at program initalization."));

    // The forced set gets past both ROM and INIT without a warning. On a cvar with neither flag it
    // warns but still stores the value.
    SetValueForce("test.reg.rom", "3");
    SetValueForce("test.reg.init", "3");
    EXPECT_EQ(rom.Get(), 3);
    EXPECT_EQ(init.Get(), 3);
    EXPECT_FALSE(log.Contains("SetValueForce called on non-ROM cvar"));

    Cvar<int> plain("test.reg.plain", "", 0, 1);
    SetValueForce("test.reg.plain", "4");
    EXPECT_TRUE(log.Contains("SetValueForce called on non-ROM cvar 'test.reg.plain'"));
    EXPECT_EQ(plain.Get(), 4);

    // Older code sets ROM cvars silently.
    log.Take();
    Cvar_Set("test.reg.rom", "5");
    EXPECT_EQ(rom.Get(), 5);
    EXPECT_TRUE(log.Take().empty());
}

TEST(CvarRegistry, RegistrationOfRomPutsTheDefaultInPlace) {
    // Setting an unknown name creates a user record. Registering it as ROM discards the "9",
    // whereas an unprotected registration keeps such a value.
    SetValue("test.reg.romLater", "9");
    Cvar<int> rom("test.reg.romLater", "", ROM, 1);
    EXPECT_EQ(rom.Get(), 1);
    EXPECT_EQ(GetValue("test.reg.romLater"), "1");
}

TEST(CvarRegistry, CheatProtection) {
    Cvar<int> cheat("test.reg.cheat", "", CHEAT, 0);
    Cvar<int> cheatSame("test.reg.cheatSame", "", CHEAT, 0);
    SetValue("test.reg.cheat", "5");
    EXPECT_EQ(cheat.Get(), 5);

    // Turning cheats off puts the default 0 back in the typed object, the registry and the legacy
    // view alike.
    SetCheatsAllowed(false);
    EXPECT_EQ(cheat.Get(), 0);
    EXPECT_EQ(GetValue("test.reg.cheat"), "0");
    EXPECT_STREQ(FindLegacyCvar("test.reg.cheat")->text, "0");

    TestSupport::CapturedLog log;
    // Unlike ROM and INIT, cheat protection holds against a forced set too.
    SetValueForce("test.reg.cheat", "6");
    EXPECT_TRUE(log.Contains("test.reg.cheat is cheat-protected."));
    EXPECT_EQ(cheat.Get(), 0);

    // Registrations while cheats are off put the default in place.
    SetValue("test.reg.cheatLater", "7");
    legacyCvar_t* later = Cvar_Get("test.reg.cheatLater", "1", CHEAT);
    EXPECT_STREQ(later->text, "1");

    SetCheatsAllowed(true);
    SetValue("test.reg.cheat", "6");
    EXPECT_EQ(cheat.Get(), 6);
}

TEST(CvarRegistry, UserCreatedRecordIsAdoptedUnderAnyCase) {
    SetValue("Test.Reg.Adopted", "4");
    legacyCvar_t* view = FindLegacyCvar("test.reg.adopted");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->flags & USER_CREATED, USER_CREATED);

    // The typed object takes the user's 4 over its default 1. The record loses its user-created
    // flag but keeps the spelling it was first given.
    Cvar<int> typed("test.reg.adopted", "", 0, 1);
    EXPECT_EQ(typed.Get(), 4);
    EXPECT_STREQ(view->name, "Test.Reg.Adopted");
    EXPECT_EQ(view->flags & USER_CREATED, 0);

    // After this the object is cut off and stays at 4; the next set makes the name user created
    // again.
    Unregister("test.reg.adopted");
    SetValue("test.reg.adopted", "5");
    EXPECT_EQ(typed.Get(), 4);
    EXPECT_EQ(GetValue("test.reg.adopted"), "5");
    EXPECT_EQ(CompleteName("test.reg.adopted").at(0).second, "user created");
}

TEST(CvarRegistry, ArchiveFlagsAndTemporary) {
    Cvar<int> archived("test.reg.archive", "", ARCHIVE, 1);
    // An int cvar refuses text it can't parse, so the archive gets the 1 in force.
    SetValue("test.reg.archive", "not a number");
    EXPECT_NE(FindLegacyCvar("test.reg.archive"), nullptr);
    EXPECT_NE(GetArchiveText().find("seta test.reg.archive 1\n"), std::string::npos);

    Cvar_Get("test.reg.temp", "x", TEMPORARY);
    TestSupport::CapturedLog log;
    // True means the cvar exists, not that each flag was taken: archiving is turned down with a
    // warning.
    EXPECT_TRUE(AddFlags("test.reg.temp", ARCHIVED | USERINFO));
    EXPECT_TRUE(log.Contains("Cvar 'test.reg.temp' is temporary and will not be archived"));
    EXPECT_EQ(GetArchiveText().find("test.reg.temp"), std::string::npos);
    EXPECT_FALSE(AddFlags("test.reg.none", ARCHIVED));
    EXPECT_FALSE(ClearFlags("test.reg.none", ARCHIVED));

    SetValue("test.reg.quoted", "two words");
    AddFlags("test.reg.quoted", ARCHIVED);
    EXPECT_NE(GetArchiveText().find("seta test.reg.quoted \"two words\"\n"), std::string::npos);
}

TEST(CvarRegistry, ModifiedFlagsCollectChanges) {
    legacyCvar_t* view = Cvar_Get("test.reg.userinfo", "a", USERINFO);
    modifiedFlags = 0;
    SetValue("test.reg.userinfo", "b");
    EXPECT_EQ(modifiedFlags & USERINFO, USERINFO);
    EXPECT_TRUE(view->modified);

    modifiedFlags = 0;
    // A change of case alone is no change to the legacy view: it keeps "b", raises no flags and
    // clears modified, although GetValue reports "B".
    SetValue("test.reg.userinfo", "B");
    EXPECT_EQ(modifiedFlags.load(), 0);
    EXPECT_STREQ(view->text, "b");
    EXPECT_FALSE(view->modified);
    EXPECT_EQ(GetValue("test.reg.userinfo"), "B");

    // Clearing raises the named bits in modifiedFlags even though the cvar didn't have them.
    ClearFlags("test.reg.userinfo", SERVERINFO);
    EXPECT_EQ(modifiedFlags.load(), SERVERINFO);
}

TEST(CvarRegistry, LegacyViewParsesNumbers) {
    struct Case {
        const char* text;
        float floatValue;
        int intValue;
    };
    // The integer is the low 32 bits of a 64-bit parse. 4294967297 is 2^32 + 1 and leaves 1; the
    // long row of nines saturates at the 64-bit maximum, whose low half is all ones, hence -1.
    const Case cases[] = {{"  3.75xyz", 3.75f, 3}, {"-12", -12.0f, -12}, {"word", 0.0f, 0},
                          {"99999999999999999999999", 1e23f, -1}, {"4294967297", 4294967297.0f, 1}};
    legacyCvar_t* view = Cvar_Get("test.reg.numbers", "0", 0);
    for (const Case& c : cases) {
        SetValue("test.reg.numbers", c.text);
        EXPECT_FLOAT_EQ(view->floatValue, c.floatValue) << c.text;
        EXPECT_EQ(view->intValue, c.intValue) << c.text;
    }
}

// Words and plain decimal integers take a shorter way than the C library's parsers; both ways
// must agree, also around the edges of the shorter one.
TEST(CvarRegistry, LegacyNumbersAgreeWithTheCLibrary) {
    // The list covers inputs where the two parsers differ or overflow: "1e3" is 1000 as a float
    // but 1 as an integer, "0x1A" is 26 but 0, and numbers of 18, 19 and 20 digits surround the
    // 64-bit limit.
    const char* const texts[] = {"", "0", "7", "007", "-0", "+5", " 42", "\t8", "12abc", "1e3", "0x1A", "inf", "NaN",
                                 "123456789012345678", "1234567890123456789", "999999999999999999", "18446744073709551616",
                                 "value 3", "x1", ".5", "-", "9223372036854775808"};
    legacyCvar_t* view = Cvar_Get("test.reg.fastNumbers", "1", 0);
    for (const char* text : texts) {
        SetValue("test.reg.fastNumbers", text);
        const double d = std::strtod(text, nullptr);
        // A double beyond the float range must not be cast, as the result is undefined, so it
        // becomes a signed infinity instead.
        const float expected = std::isnan(d) ? static_cast<float>(d) : d > FLT_MAX ? HUGE_VALF : d < -FLT_MAX ? -HUGE_VALF : static_cast<float>(d);
        const int expectedInt = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(std::strtoll(text, nullptr, 10))));
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(view->floatValue)) << text;
        } else {
            EXPECT_EQ(view->floatValue, expected) << text;
            // 0.0f equals -0.0f, so only the sign bit tells "-0" from "0".
            EXPECT_EQ(std::signbit(view->floatValue), std::signbit(expected)) << text;
        }
        EXPECT_EQ(view->intValue, expectedInt) << text;
    }
}

// Short texts are kept inside the record and long ones on the heap: the view follows every
// change between the two, and the text it points at is always the value.
TEST(CvarRegistry, LegacyTextFollowsValuesOfEveryLength) {
    legacyCvar_t* view = Cvar_Get("test.reg.textLengths", "start", 0);
    // Sizes jump both ways, such as 33 to 200 and 200 to 5. A new letter each round makes leftover
    // text visible even when a length returns: 31 is filled with d, then with i.
    const std::size_t lengths[] = {0, 1, 30, 31, 32, 33, 200, 5, 31, 64, 0, 32, 3};
    char letter = 'a';
    for (std::size_t length : lengths) {
        const std::string text(length, letter++);
        SetValue("test.reg.textLengths", text);
        EXPECT_EQ(std::string(view->text), text) << length;
        EXPECT_EQ(GetValue("test.reg.textLengths"), text);
    }
    // A latched text taken over at registration may be of any length too.
    legacyCvar_t* latched = Cvar_Get("test.reg.textLatched", "1", LATCH);
    SetValue("test.reg.textLatched", std::string(40, 'L'));
    Cvar_Get("test.reg.textLatched", "1", LATCH);
    EXPECT_EQ(std::string(latched->text), std::string(40, 'L'));
    SetValue("test.reg.textLatched", "ab");
    Cvar_Get("test.reg.textLatched", "1", LATCH);
    EXPECT_STREQ(latched->text, "ab");
}

TEST(CvarRegistry, LatchedLegacyCvarHoldsTheNewTextUntilRegistration) {
    legacyCvar_t* view = Cvar_Get("test.reg.latch", "1", LATCH);
    TestSupport::CapturedLog log;
    // Until registration the new text waits in latchedText and the view keeps the old one, yet
    // GetValue and the archive already report the new text.
    SetValue("test.reg.latch", "2");
    EXPECT_TRUE(log.Contains("The change to test.reg.latch will take effect after restart."));
    EXPECT_STREQ(view->text, "1");
    EXPECT_STREQ(view->latchedText, "2");
    EXPECT_EQ(GetValue("test.reg.latch"), "2");
    AddFlags("test.reg.latch", ARCHIVED);
    EXPECT_NE(GetArchiveText().find("seta test.reg.latch 2\n"), std::string::npos);

    Cvar_Get("test.reg.latch", "1", LATCH);
    EXPECT_STREQ(view->text, "2");
    EXPECT_EQ(view->latchedText, nullptr);
}

TEST(CvarRegistry, ProxyLatchHoldsChangesUntilTheNextLatch) {
    Cvar<int> typed("test.reg.proxyLatch", "", ARCHIVED, 1);
    Latch(typed);
    // Here the pending value stays out of GetValue and the archive, unlike with the LATCH flag;
    // the completion description does show it.
    SetValue("test.reg.proxyLatch", "2");
    EXPECT_EQ(typed.Get(), 1);
    EXPECT_EQ(GetValue("test.reg.proxyLatch"), "1");
    EXPECT_NE(GetArchiveText().find("seta test.reg.proxyLatch 1\n"), std::string::npos);
    EXPECT_NE(CompleteName("test.reg.proxyLatch").at(0).second.find("latched value \"2^*\""), std::string::npos);

    Latch(typed);
    EXPECT_EQ(typed.Get(), 2);
    EXPECT_EQ(GetValue("test.reg.proxyLatch"), "2");

    // Setting the value in force again drops the pending one.
    SetValue("test.reg.proxyLatch", "3");
    SetValue("test.reg.proxyLatch", "2");
    Latch(typed);
    EXPECT_EQ(typed.Get(), 2);
}

TEST(CvarRegistry, LegacyRegistrationDetachesTheTypedObject) {
    Cvar<int> typed("test.reg.detach", "", 0, 1);
    // From here on the name belongs to the legacy view; sets no longer reach the typed object.
    Cvar_Get("test.reg.detach", "1", 0);
    SetValue("test.reg.detach", "7");
    EXPECT_EQ(typed.Get(), 1);
    EXPECT_EQ(FindLegacyCvar("test.reg.detach")->intValue, 7);
}

TEST(CvarRegistry, InfoStringsLeaveOutEmptyValues) {
    Cvar_Get("test.reg.info1", "one", SYSTEMINFO);
    Cvar_Get("test.reg.info2", "", SYSTEMINFO);
    // Other cvars in this process may carry the flag as well, so the string is searched rather
    // than compared whole.
    std::string info = BuildInfoString(SYSTEMINFO, false);
    EXPECT_NE(info.find("\\test.reg.info1\\one"), std::string::npos);
    EXPECT_EQ(info.find("test.reg.info2"), std::string::npos);
}

TEST(CvarRegistry, DescriptionsFollowTheValue) {
    Cvar<int> typed("test.reg.describe", "a number", 0, 1);
    SetValue("test.reg.describe", "2");
    auto entry = CompleteName("test.reg.describe");
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].second, "\"2^*\" - int - a number");
    // The command map carries the same description behind "cvar - ", so it too must be rebuilt
    // when the value changes.
    EXPECT_EQ(Cmd::GetCommandMap().find("test.reg.describe")->second.description, "cvar - \"2^*\" - int - a number");

    Cvar_Get("test.reg.describeLegacy", "x", 0);
    SetValue("test.reg.describeLegacy", "y");
    EXPECT_EQ(CompleteName("test.reg.describeLegacy").at(0).second, "\"y^*\"");

    SetValue("test.reg.describeUser", "z");
    EXPECT_EQ(CompleteName("test.reg.describeUser").at(0).second, "user created");
    EXPECT_EQ(Cmd::GetCommandMap().find("test.reg.describeUser")->second.description, "cvar - user created");
}

} // namespace
} // namespace Cvar
