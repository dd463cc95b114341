// String views, ASCII case rules, UTF-8 conversion and overflow-safe number parsing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace Str {

// A non-owning view (pointer and length), passed by value; it need not be terminated.
template <typename T> using BasicStringRef = std::basic_string_view<T>;
using StringRef = BasicStringRef<char>;

// Case rules are ASCII only: bytes outside A-Z/a-z compare only to themselves.
char ToLower(char c);
char ToUpper(char c);
std::string ToLower(StringRef text);
bool CharEqualsNoCase(char a, char b);
// Inline below: the registries compare and hash every name they look up.
inline bool EqualsNoCase(StringRef a, StringRef b);
// The same for every spelling of a text that EqualsNoCase holds equal.
inline std::size_t HashNoCase(StringRef text);
// Byte for byte, inline and a word at a time: for the short names and values of every script line.
inline bool EqualsBytes(StringRef a, StringRef b);

bool StartsWith(StringRef text, StringRef prefix);
bool StartsWithNoCase(StringRef text, StringRef prefix);
bool EndsWith(StringRef text, StringRef suffix);
bool EndsWithNoCase(StringRef text, StringRef suffix);

// Lower-case digit for 0-15.
char HexDigit(int value);
// 0-15 for a hexadecimal digit; callers pass hexadecimal digits only.
int HexValue(char digit);

// Whole text: optional sign then decimal digits; empty on anything else or on int overflow.
std::optional<int> ParseInt(StringRef text);
// strtof: leading spaces skipped, trailing text ignored; empty when nothing converts or out of range.
std::optional<float> ParseFloat(StringRef text);

// Out-of-range and surrogate code points become U+FFFD.
std::string EncodeUTF8(std::u32string_view codePoints);
std::string EncodeUTF8(char32_t codePoint);
// Never fails: malformed, overlong or cut-off sequences become U+FFFD.
std::u32string DecodeUTF8(StringRef text);

// Eight bytes at a time, for EqualsNoCase and HashNoCase.
namespace NoCaseWords {

inline constexpr uint64_t ONES = 0x0101010101010101ull;

inline uint64_t Load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The count (1..8) bytes at i of the text as one little-endian word, zero-filled.
inline uint64_t LoadWord(StringRef text, std::size_t i, std::size_t count) {
    if (count == 8) return Load8(text.data() + i);
    // The last bytes of a text of eight or more: one load ending at its end, shifted down.
    if (text.size() >= 8) return Load8(text.data() + text.size() - 8) >> (8 * (8 - count));
    // Shorter texts: two loads that may overlap, since or-ing a byte with itself changes nothing.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data() + i);
    if (count >= 4) {
        uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + count - 4, 4);
        return low | (static_cast<uint64_t>(high) << (8 * (count - 4)));
    }
    return p[0] | (static_cast<uint64_t>(p[count / 2]) << (8 * (count / 2))) | (static_cast<uint64_t>(p[count - 1]) << (8 * (count - 1)));
}

// The word with its ASCII capitals made lower case, eight bytes at a time.
inline uint64_t LowerWord(uint64_t word) {
    const uint64_t low7 = word & (0x7f * ONES);
    // Bit 7 of a byte ends up set exactly for the bytes 'A'..'Z' (bytes above 127 are left alone).
    const uint64_t aboveA = low7 + (0x80 - 'A') * ONES;
    const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ONES;
    const uint64_t capital = aboveA & ~aboveZ & ~word & (0x80 * ONES);
    return word | (capital >> 2);
}

} // namespace NoCaseWords

inline std::size_t HashNoCase(StringRef text) {
    // Word-wise over the lower-cased bytes; names are short, so the mix is kept cheap.
    uint64_t hash = 14695981039346656037ull ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        hash = (hash ^ NoCaseWords::LowerWord(NoCaseWords::Load8(text.data() + i))) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    if (i < text.size()) {
        hash = (hash ^ NoCaseWords::LowerWord(NoCaseWords::LoadWord(text, i, text.size() - i))) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    // Names often differ only in their last bytes: spread those over every bit.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

inline bool EqualsNoCase(StringRef a, StringRef b) {
    if (a.size() != b.size()) return false;
    // Eight bytes at a time, folded only where they differ: the cvar registry compares every
    // value it sets and every name it looks up.
    for (std::size_t i = 0; i < a.size(); i += 8) {
        const std::size_t count = std::min<std::size_t>(8, a.size() - i);
        const uint64_t x = NoCaseWords::LoadWord(a, i, count);
        const uint64_t y = NoCaseWords::LoadWord(b, i, count);
        if (x != y && NoCaseWords::LowerWord(x) != NoCaseWords::LowerWord(y)) return false;
    }
    return true;
}

inline bool EqualsBytes(StringRef a, StringRef b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i += 8) {
        const std::size_t count = std::min<std::size_t>(8, a.size() - i);
        if (NoCaseWords::LoadWord(a, i, count) != NoCaseWords::LoadWord(b, i, count)) return false;
    }
    return true;
}

} // namespace Str
