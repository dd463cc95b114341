#include "framework/String.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Str {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

constexpr uint64_t ONES = 0x0101010101010101ull;

uint64_t Load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The count (1..8) bytes at i of the text as one little-endian word, zero-filled.
uint64_t LoadWord(StringRef text, std::size_t i, std::size_t count) {
    if (count == 8) return Load8(text.data() + i);
    // The last bytes of a text of eight or more: one load ending at its end, shifted down.
    if (text.size() >= 8) return Load8(text.data() + text.size() - 8) >> (8 * (8 - count));
    uint64_t word = 0;
    for (std::size_t k = 0; k < count; k++) word |= static_cast<uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
    return word;
}

// The word with its ASCII capitals made lower case, eight bytes at a time.
uint64_t LowerWord(uint64_t word) {
    const uint64_t low7 = word & (0x7f * ONES);
    // Bit 7 of a byte ends up set exactly for the bytes 'A'..'Z' (bytes above 127 are left alone).
    const uint64_t aboveA = low7 + (0x80 - 'A') * ONES;
    const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ONES;
    const uint64_t capital = aboveA & ~aboveZ & ~word & (0x80 * ONES);
    return word | (capital >> 2);
}

} // namespace

std::size_t HashNoCase(StringRef text) {
    // Word-wise over the lower-cased bytes; names are short, so the mix is kept cheap.
    uint64_t hash = 14695981039346656037ull ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        hash = (hash ^ LowerWord(Load8(text.data() + i))) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    if (i < text.size()) {
        hash = (hash ^ LowerWord(LoadWord(text, i, text.size() - i))) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    // Names often differ only in their last bytes: spread those over every bit.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

bool EqualsNoCase(StringRef a, StringRef b) {
    if (a.size() != b.size()) return false;
    // Eight bytes at a time, folded only where they differ: the cvar registry compares every
    // value it sets and every name it looks up.
    for (std::size_t i = 0; i < a.size(); i += 8) {
        const std::size_t count = std::min<std::size_t>(8, a.size() - i);
        const uint64_t x = LoadWord(a, i, count);
        const uint64_t y = LoadWord(b, i, count);
        if (x != y && LowerWord(x) != LowerWord(y)) return false;
    }
    return true;
}


char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToLower(StringRef text) {
    std::string result(text);
    for (char& c : result) c = ToLower(c);
    return result;
}

bool CharEqualsNoCase(char a, char b) {
    return ToLower(a) == ToLower(b);
}

bool StartsWith(StringRef text, StringRef prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithNoCase(StringRef text, StringRef prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWith(StringRef text, StringRef suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool EndsWithNoCase(StringRef text, StringRef suffix) {
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

char HexDigit(int value) {
    return "0123456789abcdef"[value & 15];
}

int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return 0;
}

std::optional<int> ParseInt(StringRef text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the sign so INT_MIN parses without ever overflowing.
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (negative) {
            if (value < (INT_MIN + digit) / 10) return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (INT_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<float> ParseFloat(StringRef text) {
    std::string terminated(text);
    const char* start = terminated.c_str();
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(start, &end);
    if (end == start || errno == ERANGE) return std::nullopt;
    return value;
}

std::string EncodeUTF8(char32_t codePoint) {
    std::string out;
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = REPLACEMENT;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

std::string EncodeUTF8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t codePoint : codePoints) out += EncodeUTF8(codePoint);
    return out;
}

std::u32string DecodeUTF8(StringRef text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i++]);
        if (lead < 0x80) {
            out += lead;
            continue;
        }
        int length;
        char32_t value;
        if (lead >= 0xC0 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            length = 4;
            value = lead & 0x07;
        } else {
            out += REPLACEMENT;
            continue;
        }
        bool broken = false;
        for (int n = 1; n < length; n++) {
            if (i >= text.size()) {
                out += REPLACEMENT;
                return out;
            }
            unsigned char next = static_cast<unsigned char>(text[i]);
            if ((next & 0xC0) != 0x80) {
                // Not consumed: the byte starts the next character.
                broken = true;
                break;
            }
            value = (value << 6) | (next & 0x3F);
            i++;
        }
        if (broken) {
            out += REPLACEMENT;
            continue;
        }
        static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < minimum[length] || value > 0x10FFFF) value = REPLACEMENT;
        out += value;
    }
    return out;
}

} // namespace Str
