/*
 * Edits, searches, converts and prints backslash-separated key and value texts. The functions on C
 * strings walk the text with ReadField, which stops at each separator, while the map conversions
 * work on indexes and have no length limit. Setting a key removes the old pair and appends the new
 * one at the end of the caller's buffer. Lookups copy the value out, so the searched text is never
 * modified.
 */
#include "framework/InfoString.h"

#include <algorithm>
#include <cstring>

#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/String.h"

namespace {

const char BACKSLASH_NOTICE[] = "Can't use keys or values with a \\";
const char SEMICOLON_NOTICE[] = "Can't use keys or values with a semicolon";
const char QUOTE_NOTICE[] = "Can't use keys or values with a \"";
const char LENGTH_NOTICE[] = "Info string length exceeded";
const char MISSING_VALUE[] = "MISSING VALUE";
constexpr std::size_t PRINT_KEY_WIDTH = 20;

bool Holds(const char* text, char c) {
    return text && std::strchr(text, c);
}

// Moves p over the text up to the next backslash or the end.
std::string_view ReadField(const char*& p) {
    // On return p rests on the backslash, not past it, so callers can tell a separator from the
    // end of the text.
    const char* start = p;
    while (*p && *p != '\\') p++;
    return {start, static_cast<std::size_t>(p - start)};
}

// Cuts out the first matching pair together with its leading backslash: removing a from "\a\1\b\2"
// moves "\b\2" to the front. A last key with no separator after it is left alone, even if it
// matches.
void RemoveKey(char* s, const char* key) {
    const char* p = s;
    while (*p) {
        const char* pairStart = p;
        if (*p == '\\') p++;
        std::string_view pairKey = ReadField(p);
        if (!*p) return;
        p++;
        ReadField(p);
        if (Str::EqualsNoCase(pairKey, key)) {
            std::memmove(s + (pairStart - s), p, std::strlen(p) + 1);
            return;
        }
    }
}

} // namespace

void Info_SetValueForKey(char* s, const char* key, const char* value, bool big) {
    if (!s || !key) return;
    const std::size_t limit = big ? BIG_INFO_STRING : MAX_INFO_STRING;
    // Bounded: the buffer is the limit's size, so an unterminated one must not be read past.
    std::size_t length = strnlen(s, limit);
    if (length >= limit) {
        Sys::Drop("Info_SetValueForKey: oversize infostring [%s] [%s] [%s]", std::string_view(s, length), key, value ? value : "");
    }
    // All character checks come before RemoveKey, so a refused call leaves the old pair in place.
    // A null value passes them and means removal.
    if (Holds(key, '\\') || Holds(value, '\\')) {
        Log::Notice(BACKSLASH_NOTICE);
        return;
    }
    if (Holds(key, ';') || Holds(value, ';')) {
        Log::Notice(SEMICOLON_NOTICE);
        return;
    }
    if (Holds(key, '"') || Holds(value, '"')) {
        Log::Notice(QUOTE_NOTICE);
        return;
    }

    RemoveKey(s, key);
    if (!value || !*value) return;

    char pair[BIG_INFO_STRING];
    int pairLength = Com_sprintf(pair, static_cast<int>(limit), "\\%s\\%s", key, value);
    // Measured against the length before the old pair went, so a replaced key may be lost.
    // The full length counts, so a pair cut by the bound is never stored.
    if (static_cast<std::size_t>(pairLength) + length >= limit) {
        Log::Notice(LENGTH_NOTICE);
        return;
    }
    // The terminator still fits: with a limit of 1024 and 1000 characters in s, a pair of 23 gets
    // here and one of 24 does not.
    std::strcat(s, pair);
}

const char* Info_ValueForKey(const char* s, const char* key) {
    static char results[2][BIG_INFO_STRING];
    static int current = 0;
    if (!s || !key) return "";
    std::size_t length = strnlen(s, BIG_INFO_STRING);
    if (length >= BIG_INFO_STRING) {
        Sys::Drop("Info_ValueForKey: oversize infostring [%s] [%s]", std::string_view(s, length), key);
    }

    // Switching buffers keeps the previous result intact for one more lookup, so two values can be
    // compared directly; the lookup after that overwrites the older one.
    current ^= 1;
    char* result = results[current];
    result[0] = '\0';
    const char* p = s;
    if (*p == '\\') p++;
    while (true) {
        std::string_view pairKey = ReadField(p);
        if (!*p) return result;
        p++;
        std::string_view pairValue = ReadField(p);
        if (Str::EqualsNoCase(pairKey, key)) {
            // The value is part of s, which is shorter than BIG_INFO_STRING, so it fits with its
            // terminator.
            pairValue.copy(result, pairValue.size());
            result[pairValue.size()] = '\0';
            return result;
        }
        if (!*p) return result;
        p++;
    }
}

// Parsing starts at index 1, taking the first character for the leading backslash. "\a\1\b" gives
// a=1 and then b with an empty value, as the index has passed the end. Map keys are
// case-sensitive, unlike the lookups above: Name and name become two entries.
InfoMap InfoStringToMap(std::string_view s) {
    InfoMap map;
    std::size_t i = 1;
    while (i < s.size()) {
        std::size_t keyEnd = std::min(s.find('\\', i), s.size());
        std::string_view key = s.substr(i, keyEnd - i);
        i = keyEnd + 1;
        std::size_t valueEnd = i < s.size() ? std::min(s.find('\\', i), s.size()) : s.size();
        std::string_view value = i < s.size() ? s.substr(i, valueEnd - i) : std::string_view();
        i = valueEnd + 1;
        if (!key.empty()) map[std::string(key)] = std::string(value);
    }
    return map;
}

// Pairs come out in the map's sorted key order, so a round trip through InfoStringToMap may
// reorder them.
std::string InfoMapToString(const InfoMap& map) {
    std::string s;
    for (const auto& [key, value] : map) {
        if (key.find('\\') != std::string::npos || value.find('\\') != std::string::npos) {
            Log::Notice(BACKSLASH_NOTICE);
            continue;
        }
        if (value.empty()) continue;
        s += '\\';
        s += key;
        s += '\\';
        s += value;
    }
    return s;
}

void Info_Print(const char* s) {
    if (!s) return;
    const char* p = s;
    if (*p == '\\') p++;
    while (*p) {
        std::string line(ReadField(p));
        // Pads but never cuts: a key of 20 or more characters is followed directly by its value.
        if (line.size() < PRINT_KEY_WIDTH) line.resize(PRINT_KEY_WIDTH, ' ');
        if (!*p) {
            Log::Notice(line + MISSING_VALUE);
            return;
        }
        p++;
        line += ReadField(p);
        Log::Notice(line);
        if (*p) p++;
    }
}
