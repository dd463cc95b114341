/*
 * Chooses the interface language when the cvar holds none. Environment variables are tried in a
 * fixed order, and the first value that parses supplies the language; a built-in locale name is
 * parsed if none does. The parser hands over malloc'd strings, which the detection frees once the
 * cvar has been set.
 */
#include "framework/Locale.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/Cvar.h"

namespace {

const char* const LOCALE_VARIABLES[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
const char* const FALLBACK_LOCALE = "en_US.ISO_8859-1";
const char* const FALLBACK_LANGUAGE = "en";

Cvar::Cvar<std::string> language("language", "language for UI text", 0, "");

bool AtEnd(const char* p) {
    // A colon ends the name as well, so of a list such as "de:en" just the first entry is read.
    return *p == '\0' || *p == ':';
}

// The run of letters and digits at p, case-converted; null when it is empty.
char* TakeAlnumRun(const char*& p, bool upper) {
    const char* start = p;
    while (std::isalnum(static_cast<unsigned char>(*p))) p++;
    if (p == start) return nullptr;
    char* run = strndup(start, p - start);
    for (char* c = run; *c; c++) {
        // The ctype functions are undefined for negative values other than EOF, which a plain char
        // could produce.
        const int byte = static_cast<unsigned char>(*c);
        *c = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    }
    return run;
}

void FreeParts(localeParts_t& parts) {
    std::free(parts.language);
    std::free(parts.country);
    std::free(parts.variant);
    // Clearing the pointers makes a second call harmless.
    parts = localeParts_t();
}

} // namespace

// "de_DE.UTF-8" gives "de", "DE" and "UTF-8"; "de" alone leaves country and variant null. The
// single byte after each run is skipped whatever it is.
bool Com_ParseLocale(const char* text, localeParts_t* parts) {
    if (!text || !parts) return false;
    const char* p = text;
    localeParts_t result;
    result.language = TakeAlnumRun(p, false);
    // Nothing is allocated yet and *parts is untouched, so the caller can reuse the same struct
    // for its next attempt.
    if (!result.language) return false;
    if (!AtEnd(p)) p++;
    result.country = TakeAlnumRun(p, true);
    if (!AtEnd(p)) p++;
    const char* variantEnd = p;
    while (!AtEnd(variantEnd)) variantEnd++;
    if (variantEnd != p) result.variant = strndup(p, variantEnd - p);
    *parts = result;
    return true;
}

bool Com_ParseLocaleFromEnv(const char* variable, localeParts_t* parts) {
    const char* value = std::getenv(variable);
    if (!value) return false;
    return Com_ParseLocale(value, parts);
}

void Com_DetectLanguage() {
    // A language already set wins over the environment.
    if (!language.Get().empty()) return;
    localeParts_t parts;
    bool found = false;
    for (const char* variable : LOCALE_VARIABLES) {
        // A variable that is set but does not begin with a letter or digit, such as an empty one,
        // falls through to the next.
        if ((found = Com_ParseLocaleFromEnv(variable, &parts))) break;
    }
    if (!found) found = Com_ParseLocale(FALLBACK_LOCALE, &parts);
    language.Set(found && parts.language ? parts.language : FALLBACK_LANGUAGE);
    FreeParts(parts);
}
