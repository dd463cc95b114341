/*
 * Checks how text turns into typed cvar values and how typed cvar objects stay in step with the
 * string records held by name. The parse tests call the parser and serialiser directly. The rest
 * mostly build an object under a name, feed it strings through SetValue and compare its Get with
 * the record. Records outlive the objects and stay for the whole process, so the tests use names
 * of their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "CommandTestSupport.h"
#include "framework/Cvar.h"

namespace {

template <typename T> struct ParseCase {
    const char* text;
    bool accepted;
    T value;
};

// A refused row's value is never compared; it only fills the column.
template <typename T> void ExpectParses(const std::vector<ParseCase<T>>& cases) {
    for (const auto& c : cases) {
        T out{};
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Cvar::ParseCvarValue(c.text, out), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(out, c.value);
        }
    }
}

TEST(CvarParse, EachTypeFollowsItsRule) {
    ExpectParses<bool>({{"1", true, true}, {"enable", true, true}, {"disable", true, false}, {"off", true, false},
                        {"On", false, false}, {"TRUE", false, false}, {" 1", false, false}, {"", false, false}});
    // The whole text must be the number: a leading plus passes, but a blank on either side fails.
    // The lowest int is written as -2147483647 - 1 because 2147483648 is too large for an int
    // literal.
    ExpectParses<int>({{"+7", true, 7}, {"-2147483648", true, -2147483647 - 1}, {"2147483647", true, 2147483647},
                       {"2147483648", false, 0}, {"-2147483649", false, 0}, {"0x10", false, 0}, {"5 ", false, 0},
                       {" 5", false, 0}, {"-", false, 0}, {"", false, 0}, {"99999999999999999999", false, 0}});
    // Floats are looser than ints: leading blanks are skipped and text after the number is
    // ignored. Values too small or too large for a float, such as 1e-50 and 1e999, are refused
    // rather than becoming zero or infinity.
    ExpectParses<float>({{"1.5abc", true, 1.5f}, {"  2", true, 2.0f}, {"abc", false, 0}, {"1e-50", false, 0},
                         {"1e999", false, 0}, {"", false, 0}});
    // Trailing text is dropped as for floats, yet signs and leading blanks are refused. The
    // largest accepted value is 2^64 - 1.
    ExpectParses<unsigned long>({{"12x", true, 12ul}, {"18446744073709551615", true, 18446744073709551615ul},
                                 {"-1", false, 0}, {"+1", false, 0}, {" 1", false, 0},
                                 {"123456789012345678901", false, 0}, {"", false, 0}});
    // NaN differs from itself, so the table's equality check cannot cover it.
    float nan = 0;
    EXPECT_TRUE(Cvar::ParseCvarValue("nan", nan));
    EXPECT_TRUE(std::isnan(nan));
}

TEST(CvarParse, SerialisationMatchesTheTypes) {
    EXPECT_EQ(Cvar::SerializeCvarValue(true), "on");
    EXPECT_EQ(Cvar::SerializeCvarValue(false), "off");
    EXPECT_EQ(Cvar::SerializeCvarValue(-3), "-3");
    EXPECT_EQ(Cvar::SerializeCvarValue(0.1f), "0.1");
    // All seven digits must survive; six significant digits would give 1.23457e+06.
    EXPECT_EQ(Cvar::SerializeCvarValue(1234567.0f), "1234567");
    EXPECT_EQ(Cvar::SerializeCvarValue(42ul), "42");
}

TEST(TypedCvar, RegistersItsSerialisedDefaultAndFollowsSets) {
    Cvar::Cvar<float> f("test.typed.float", "a float", 0, 0.1f);
    EXPECT_EQ(Cvar::GetValue("test.typed.float"), "0.1");
    Cvar::SetValue("test.typed.float", "2.5");
    EXPECT_EQ(f.Get(), 2.5f);

    TestSupport::CapturedLog log;
    Cvar::SetValue("test.typed.float", "abc");
    EXPECT_EQ(f.Get(), 2.5f);
    EXPECT_EQ(Cvar::GetValue("test.typed.float"), "2.5");
    EXPECT_TRUE(log.Contains("Value 'abc^*' is not valid for cvar test.typed.float: value \"abc^*\" is not of type 'float' as expected"));

    f.Set(4.0f);
    EXPECT_EQ(Cvar::GetValue("test.typed.float"), "4");
    EXPECT_EQ(f.Get(), 4.0f);
}

TEST(TypedCvar, PlainFloatTakesNanButRangeRefusesIt) {
    Cvar::Cvar<float> plain("test.typed.nanPlain", "", 0, 1.0f);
    // NaN compares false with both bounds, so a test of the form value < min || value > max would
    // let it through. The range must refuse it and keep 1.
    Cvar::Range<Cvar::Cvar<float>> ranged("test.typed.nanRange", "", 0, 1.0f, 0.0f, 2.0f);
    Cvar::SetValue("test.typed.nanPlain", "nan");
    Cvar::SetValue("test.typed.nanRange", "nan");
    EXPECT_TRUE(std::isnan(plain.Get()));
    EXPECT_EQ(ranged.Get(), 1.0f);
}

TEST(TypedCvar, IntRangeDescribesAndRefusesOutOfBounds) {
    Cvar::Range<Cvar::Cvar<int>> r("test.typed.range", "how many", 0, 5, 0, 10);
    EXPECT_EQ(r.GetDescription(), "int - how many - between 0 and 10");

    TestSupport::CapturedLog log;
    Cvar::SetValue("test.typed.range", "11");
    EXPECT_EQ(r.Get(), 5);
    EXPECT_TRUE(log.Contains("11 is not between 0 and 10"));

    // Taking the lines empties the capture, so the last check covers Set alone: out of range it is
    // refused without a warning, unlike SetValue.
    log.Take();
    r.Set(-1);
    EXPECT_EQ(r.Get(), 5);
    EXPECT_EQ(Cvar::GetValue("test.typed.range"), "5");
    EXPECT_TRUE(log.Take().empty());

    r.Set(10);
    EXPECT_EQ(r.Get(), 10);
}

TEST(TypedCvar, ModifiedReportsEachAcceptedChangeOnce) {
    Cvar::Modified<Cvar::Cvar<bool>> m("test.typed.modified", "", 0, false);
    // The default counts as the first change. Reading it clears the flag, so the second call
    // returns nothing until another value is accepted.
    EXPECT_EQ(m.GetModifiedValue(), std::optional<bool>(false));
    EXPECT_EQ(m.GetModifiedValue(), std::nullopt);
    Cvar::SetValue("test.typed.modified", "yes");
    EXPECT_EQ(m.GetModifiedValue(), std::optional<bool>(true));
    Cvar::SetValue("test.typed.modified", "maybe");
    EXPECT_EQ(m.GetModifiedValue(), std::nullopt);

    Cvar::Modified<Cvar::Range<Cvar::Cvar<int>>> mr("test.typed.modifiedRange", "", 0, 1, 0, 3);
    EXPECT_TRUE(mr.GetModifiedValue());
    Cvar::SetValue("test.typed.modifiedRange", "7");
    EXPECT_EQ(mr.GetModifiedValue(), std::nullopt);
    Cvar::SetValue("test.typed.modifiedRange", "2");
    EXPECT_EQ(mr.GetModifiedValue(), std::optional<int>(2));
}

TEST(TypedCvar, CallbackRunsAfterAcceptedChangesOnly) {
    std::vector<bool> seen;
    Cvar::Callback<Cvar::Cvar<bool>> c("test.typed.callback", "", 0, false, [&](bool v) { seen.push_back(v); });
    Cvar::SetValue("test.typed.callback", "on");
    Cvar::SetValue("test.typed.callback", "bogus");
    EXPECT_EQ(seen, std::vector<bool>({true}));

    // A latched change offers the new value, then the value in force.
    Cvar::Latch(c);
    Cvar::SetValue("test.typed.callback", "off");
    EXPECT_EQ(seen, std::vector<bool>({true, false, true}));
    EXPECT_TRUE(c.Get());
}

TEST(TypedCvar, SecondObjectOfANameKeepsItsDefault) {
    Cvar::Cvar<int> first("test.typed.twice", "", 0, 1);
    TestSupport::CapturedLog log;
    // The second object is never tied to the record: it keeps 2 while "3" reaches the first.
    Cvar::Cvar<int> second("test.typed.twice", "", 0, 2);
    EXPECT_TRUE(log.Contains("Cvar test.typed.twice cannot be registered twice"));
    Cvar::SetValue("test.typed.twice", "3");
    EXPECT_EQ(first.Get(), 3);
    EXPECT_EQ(second.Get(), 2);
}

TEST(TypedCvar, AdoptsAnEarlierValueOrFallsBackToTheDefault) {
    Cvar::SetValue("test.typed.adopt", "8");
    Cvar::SetValue("test.typed.adoptBad", "eight");
    Cvar::Cvar<int> adopt("test.typed.adopt", "", 0, 1);
    Cvar::Cvar<int> adoptBad("test.typed.adoptBad", "", 0, 1);
    EXPECT_EQ(adopt.Get(), 8);
    EXPECT_EQ(adoptBad.Get(), 1);
    // The record follows the object, so a later latched change cannot find a refused value in force.
    EXPECT_EQ(Cvar::GetValue("test.typed.adoptBad"), "1");
    Cvar::Latch(adoptBad);
    Cvar::SetValue("test.typed.adoptBad", "5");
    EXPECT_EQ(adoptBad.Get(), 1);
}

TEST(TypedCvar, DestroyedObjectIsNoLongerCalled) {
    {
        Cvar::Cvar<int> scoped("test.typed.scoped", "", 0, 1);
        Cvar::SetValue("test.typed.scoped", "2");
    }
    // Would reach a dead stack object if the destructor left it registered.
    Cvar::SetValue("test.typed.scoped", "3");
    EXPECT_EQ(Cvar::GetValue("test.typed.scoped"), "3");
    // The name is free again, and the surviving record wins over the default of 1.
    Cvar::Cvar<int> again("test.typed.scoped", "", 0, 1);
    EXPECT_EQ(again.Get(), 3);
}

// The reader must see one whole value or the other while the main thread swaps them 2000 times.
// One value is long enough to need the heap, so an unguarded read could catch memory being
// replaced.
TEST(TypedCvar, StringValuesReadSafelyFromAnotherThread) {
    Cvar::Cvar<std::string> s("test.typed.threaded", "", 0, "alpha");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            std::string byObject = s.Get();
            std::string byName = Cvar::GetValue("test.typed.threaded");
            if (byObject != "alpha" && byObject != "a much longer value that needs the heap") bad++;
            if (byName != "alpha" && byName != "a much longer value that needs the heap") bad++;
        }
    });
    for (int i = 0; i < 2000; i++) Cvar::SetValue("test.typed.threaded", i % 2 ? "alpha" : "a much longer value that needs the heap");
    // The reader must be joined before bad is judged and before s goes out of scope.
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
}

TEST(TypedCvar, GetValueAsParsesTheRecord) {
    Cvar::SetValue("test.typed.asInt", "12");
    EXPECT_EQ(Cvar::GetValueAs<int>("test.typed.asInt"), 12);
}

} // namespace
