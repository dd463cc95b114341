/*
 * Checks how a locale string is split into language, country and variant, and how the language
 * cvar is filled from the environment. Parse turns the raw C result into comparable optionals and
 * frees it. DetectWith replaces the process's locale variables for the length of one detection and
 * puts them back, so results don't depend on the machine running the tests.
 */
#include "framework/Locale.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/CvarSystem.h"

namespace {

// An absent part is nullopt, which differs from an empty one. The defaulted comparison lets whole
// results be compared in the table.
struct Parsed {
    std::optional<std::string> language, country, variant;
    bool operator==(const Parsed&) const = default;
};

std::optional<Parsed> Parse(const char* text) {
    localeParts_t parts;
    if (!Com_ParseLocale(text, &parts)) {
        // The struct is not initialized above, so this holds only if the parser itself clears the
        // language on failure.
        EXPECT_EQ(parts.language, nullptr);
        return std::nullopt;
    }
    // The caller owns each part and must release it with free, so the text is copied first.
    auto take = [](char* part) -> std::optional<std::string> {
        if (!part) return std::nullopt;
        std::string text(part);
        std::free(part);
        return text;
    };
    return Parsed{take(parts.language), take(parts.country), take(parts.variant)};
}

TEST(Locale, ParsesLanguageCountryAndVariant) {
    struct Case {
        const char* text;
        std::optional<Parsed> expected;
    };
    // Language is lowered and country raised, so "EN_us" becomes en and US. A colon ends the first
    // entry of a list. Everything after the dot is the variant, including "@latin". Without a
    // language at the start, the whole text is refused.
    const Case cases[] = {
        {"de_DE.UTF-8", Parsed{"de", "DE", "UTF-8"}},
        {"pt_BR:en", Parsed{"pt", "BR", std::nullopt}},
        {"sr_RS.UTF-8@latin", Parsed{"sr", "RS", "UTF-8@latin"}},
        {"EN_us", Parsed{"en", "US", std::nullopt}},
        {"POSIX", Parsed{"posix", std::nullopt, std::nullopt}},
        {"de:en", Parsed{"de", std::nullopt, std::nullopt}},
        {"", std::nullopt},
        {"_US", std::nullopt},
        {":fr", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << (c.text ? c.text : "(null)");
}

// Sets exactly the given locale variables for one detection, then restores the environment.
std::string DetectWith(const std::map<std::string, std::string>& variables, const std::string& preset = "") {
    // Only these names are saved and restored, so the variables passed in must come from this list
    // or they would outlast the call.
    const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // An unset variable is kept apart from an empty one, so that restoring doesn't create it.
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        unsetenv(name);
    }
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);

    // This also overwrites the language left by an earlier detection, which would otherwise count
    // as a preset and be kept.
    Cvar::SetValue("language", preset);
    Com_DetectLanguage();
    std::string language = Cvar::GetValue("language");

    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    return language;
}

TEST(Locale, DetectionTakesTheFirstVariableThatParses) {
    struct Case {
        std::map<std::string, std::string> variables;
        const char* expected;
    };
    // An empty or unparsable value doesn't end the search: an empty LC_ALL passes on to LANG, and
    // "_US" in LANG passes on to LANGUAGE. With nothing set the result is en.
    const Case cases[] = {
        {{{"LANG", "fr_FR.UTF-8"}}, "fr"},
        {{{"LC_ALL", ""}, {"LANG", "fr_FR.UTF-8"}}, "fr"},
        {{{"LC_MESSAGES", "it_IT"}, {"LANG", "fr_FR.UTF-8"}}, "it"},
        {{{"LANG", "POSIX"}}, "posix"},
        {{{"LANGUAGE", "de:en"}}, "de"},
        {{{"LANG", "_US"}, {"LANGUAGE", "nl"}}, "nl"},
        {{}, "en"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.variables) shown += name + "=" + value + " ";
        EXPECT_EQ(DetectWith(c.variables), c.expected) << shown;
    }
}

TEST(Locale, APresetLanguageIsKept) {
    EXPECT_EQ(DetectWith({{"LANG", "fr_FR.UTF-8"}}, "sv"), "sv");
}

} // namespace
