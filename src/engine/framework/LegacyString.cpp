/*
 * Copies, compares, searches, formats and pattern-matches terminated char arrays, with bounds
 * passed as int. Appending is built on the bounded copy, and the case-blind comparison without a
 * limit on the one with a limit. Substring search and the "*" wildcard share one plain scan, while
 * bracket sets have their own matcher that moves the caller's pattern pointer. Apart from va,
 * which keeps its results in static storage that later calls overwrite, the functions work on the
 * caller's memory and hold no state.
 */
#include "framework/LegacyString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/String.h"

namespace {

constexpr int VA_RING_SIZE = 32000;

int Sign(int difference) {
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

unsigned char UpperByte(char c) {
    return static_cast<unsigned char>(Str::ToUpper(c));
}

bool CharsMatch(char a, char b, bool caseSensitive) {
    return caseSensitive ? a == b : Str::CharEqualsNoCase(a, b);
}

// First occurrence of run (length n) in text, or null.
const char* FindRun(const char* text, const char* run, std::size_t n, bool caseSensitive) {
    // The inner loop also stops at the terminator, so a run longer than the remaining text fails
    // without reading past it. A run of length 0 would match at once in a text that is not empty.
    for (; *text; text++) {
        std::size_t i = 0;
        while (i < n && text[i] && CharsMatch(text[i], run[i], caseSensitive)) i++;
        if (i == n) return text;
    }
    return nullptr;
}

// Matches one character against the set whose members start at *pattern (after the opening brackets).
// Leaves *pattern after the closing bracket; false when nothing matches or the set is unclosed.
bool MatchSet(const char*& p, char c, bool caseSensitive) {
    // Range ends are compared as unsigned bytes, so bytes from 0x80 up sort above ASCII; without
    // case, both ends and the character are raised first.
    auto fold = [caseSensitive](char x) { return caseSensitive ? static_cast<unsigned char>(x) : UpperByte(x); };
    bool matched = false;
    for (;;) {
        if (!*p) return false;
        // "]]" is the member "]"; any other "]" closes the set.
        if (*p == ']' && p[1] != ']') {
            p++;
            // The terminator never counts as matched, which lets the caller step past the
            // character after a true result.
            return matched && c != '\0';
        }
        char low = *p;
        // In "[a-]" the dash stands before the closing bracket, so "a" and "-" are two plain
        // members. In "[a-]]" the first "]" is the upper end of a range and the second closes the
        // set.
        bool closingAfterDash = p[1] == '-' && p[2] == ']' && p[3] != ']';
        if (p[1] == '-' && p[2] && !closingAfterDash) {
            char high = p[2];
            if (fold(low) <= fold(c) && fold(c) <= fold(high)) matched = true;
            // For "[a-c]" and "b", the range test succeeds and the pointer lands on "]", which
            // ends the set on the next turn.
            p += 3;
        } else {
            if (CharsMatch(low, c, caseSensitive)) matched = true;
            p++;
        }
    }
}

} // namespace

void Br_strncpyz(char* dest, const char* src, int destsize) {
    if (!dest) Sys::Drop("Br_strncpyz: NULL dest");
    if (!src) Sys::Drop("Br_strncpyz: NULL src");
    if (destsize < 1) Sys::Drop("Br_strncpyz: destsize < 1");
    int i = 0;
    // One byte is kept for the terminator: destsize 4 and "hello" give "hel". The rest of the
    // buffer is left as it was, not zero-filled as strncpy does.
    for (; i < destsize - 1 && src[i]; i++) dest[i] = src[i];
    dest[i] = '\0';
}

void Br_strcat(char* dest, int size, const char* src) {
    // strnlen looks at no more than size bytes, so an unterminated destination yields length ==
    // size and is caught below. With size 8 and "abcde" in place, 3 bytes remain: two characters
    // and the terminator.
    int length = size > 0 ? static_cast<int>(strnlen(dest, size)) : 0;
    if (length >= size) Sys::Error("Br_strcat: already overflowed");
    Br_strncpyz(dest + length, src, size - length);
}

int Br_stricmp(const char* a, const char* b) {
    return Br_strnicmp(a, b, -1);
}

// A negative n compares to the end of the texts.
int Br_strnicmp(const char* a, const char* b, int n) {
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    for (int i = 0; n < 0 || i < n; i++) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        // Case is folded just for bytes that differ. Folding goes to upper case, so "_" sorts
        // after the letters.
        if (ca != cb) {
            ca = UpperByte(a[i]);
            cb = UpperByte(b[i]);
            if (ca != cb) return Sign(ca - cb);
        }
        // Equal bytes that are zero mean both texts ended together; a shorter text has already
        // differed at its terminator.
        if (!ca) return 0;
    }
    return 0;
}

int Br_strncmp(const char* a, const char* b, int n) {
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    // Unlike in Br_strnicmp, a negative n compares nothing and gives 0.
    for (int i = 0; i < n; i++) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return Sign(ca - cb);
        if (!ca) return 0;
    }
    return 0;
}

char* Br_strlwr(char* text) {
    for (char* c = text; *c; c++) *c = Str::ToLower(*c);
    return text;
}

const char* Br_stristr(const char* haystack, const char* needle) {
    // Handled here because FindRun returns null for an empty haystack, whatever the run.
    if (!*needle) return haystack;
    return FindRun(haystack, needle, std::strlen(needle), false);
}

int Br_UTF8Width(const char* position) {
    if (!position) return 0;
    unsigned char lead = static_cast<unsigned char>(*position);
    int length = 1;
    // 0x80 to 0xC1 and 0xF5 upward cannot start a valid sequence and count as one byte.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    int width = 1;
    while (width < length && position[width]) width++;
    return width;
}

int Br_UTF8CodePoint(const char* position) {
    int width = Br_UTF8Width(position);
    if (width == 0) return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(position);
    if (width == 1) return bytes[0] & 0x7F;
    // The mask keeps the payload bits of the lead byte: 5 for width 2, 4 for width 3, 3 for width
    // 4. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    int value = bytes[0] & ((1 << (7 - width)) - 1);
    for (int i = 1; i < width; i++) value = (value << 6) | (bytes[i] & 0x3F);
    return value;
}

const char* va(const char* format, ...) {
    static char ring[VA_RING_SIZE];
    static char area[VA_RING_SIZE + 1];
    static int offset = 0;

    va_list args;
    va_start(args, format);
    // Formatted outside the ring first, so arguments that point at earlier va results are read
    // before the ring is overwritten.
    int written = std::vsnprintf(area, sizeof(area), format, args);
    va_end(args);
    if (written < 0) area[0] = '\0';

    int length = static_cast<int>(std::strlen(area));
    if (length >= VA_RING_SIZE) Sys::Drop("Attempted to overrun string in call to va()");
    // A text is never split across the end: at offset 31990 a length of 20 starts again at 0,
    // overwriting the oldest results. A length of 31999 still fits from offset 0 with its
    // terminator.
    if (offset + length >= VA_RING_SIZE - 1) offset = 0;
    char* result = ring + offset;
    std::memcpy(result, area, length + 1);
    offset += length + 1;
    return result;
}

int Com_sprintf(char* dest, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A negative size must not reach vsnprintf as a huge unsigned bound.
    std::size_t bound = size > 0 ? static_cast<std::size_t>(size) : 0;
    char unused[1];
    // With a bound of 0 nothing is written, and dest is not passed on at all.
    int length = std::vsnprintf(bound ? dest : unused, bound, format, args);
    va_end(args);
    if (length < 0) {
        // After a formatting error the buffer contents are not dependable, so the last byte is
        // forced to zero to end the text.
        if (bound) dest[bound - 1] = '\0';
        Log::Notice("Com_sprintf: overflow of %i bytes buffer", size);
    } else if (length >= size) {
        Log::Notice("Com_sprintf: Output length %d too short, %d bytes required.", size, length + 1);
    }
    return length;
}

bool Com_WildcardMatch(const char* pattern, const char* text, bool caseSensitive) {
    const char* p = pattern;
    const char* t = text;
    while (*p) {
        switch (*p) {
        case '*': {
            p++;
            const char* run = p;
            while (*p && *p != '*' && *p != '?') p++;
            std::size_t n = p - run;
            // This leaves the switch, not the loop: a "*" at the end or before another "*" or "?"
            // takes no characters.
            if (n == 0) break;
            // No backtracking: only the first occurrence of the run is tried.
            const char* found = FindRun(t, run, n, caseSensitive);
            if (!found) return false;
            // "a*bc" on "abbc": the run "bc" is found at index 2, and matching goes on behind it.
            t = found + n;
            break;
        }
        case '?':
            if (!*t) return false;
            p++;
            t++;
            break;
        case '[':
            while (*p == '[') p++;
            // At the end of the text this fails, so t cannot move past the terminator.
            if (!MatchSet(p, *t, caseSensitive)) return false;
            t++;
            break;
        default:
            if (!*t || !CharsMatch(*p, *t, caseSensitive)) return false;
            p++;
            t++;
            break;
        }
    }
    // Text left over is accepted: "map" matches "maps", and an empty pattern matches everything.
    return true;
}
