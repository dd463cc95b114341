/*
 * Implements the out-of-line text helpers: ASCII case folding, prefix and suffix tests, number
 * parsing and UTF-8 conversion. The functions share no state and return their results by value.
 * Number parsing reports bad input as an empty optional, while the UTF-8 functions replace what
 * they cannot represent with U+FFFD and carry on.
 */
#include "framework/String.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Str {

namespace {
constexpr char32_t REPLACEMENT = 0xFFFD;
} // namespace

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

// No length check is needed: substr clamps to the text, and a shorter piece then compares unequal.
bool StartsWith(StringRef text, StringRef prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithNoCase(StringRef text, StringRef prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWith(StringRef text, StringRef suffix) {
    // The size test must come first, since the unsigned subtraction would wrap for a suffix longer
    // than the text and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool EndsWithNoCase(StringRef text, StringRef suffix) {
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

char HexDigit(int value) {
    // The mask keeps the index inside the table, so only the low four bits count: 0x1f gives 'f'.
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
            // Division truncates towards zero, which makes this bound exact. With value
            // -214748364, digit 8 gives the bound -214748364 and passes, yielding INT_MIN; digit 9
            // gives -214748363 and is refused.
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
    // strtof needs a terminator, which a view need not have, hence the copy.
    std::string terminated(text);
    const char* start = terminated.c_str();
    char* end = nullptr;
    // strtof does not clear errno on success, so a stale ERANGE would reject a good number.
    errno = 0;
    float value = std::strtof(start, &end);
    if (end == start || errno == ERANGE) return std::nullopt;
    return value;
}

std::string EncodeUTF8(char32_t codePoint) {
    std::string out;
    // Replaced before the length is chosen, so an invalid code point is written as the three bytes
    // of U+FFFD.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = REPLACEMENT;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        // Four bits, then six and six: U+20AC becomes E2 82 AC.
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
    // Exact for pure ASCII; longer sequences make the string grow.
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
            // A stray continuation byte, or a lead of F8 and above, costs one replacement and one
            // byte.
            out += REPLACEMENT;
            continue;
        }
        bool broken = false;
        for (int n = 1; n < length; n++) {
            // A sequence cut off by the end of the text gives a single replacement, however many
            // of its bytes were present.
            if (i >= text.size()) {
                out += REPLACEMENT;
                return out;
            }
            unsigned char next = static_cast<unsigned char>(text[i]);
            // Continuation bytes have the form 10xxxxxx. For E2 41 the test fails at 41, so the
            // result is U+FFFD followed by 'A'.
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
        // Smallest value that needs each length, indexed by length. C0 80 decodes to 0, below
        // 0x80, so this overlong form becomes U+FFFD.
        static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < minimum[length] || value > 0x10FFFF) value = REPLACEMENT;
        out += value;
    }
    return out;
}

} // namespace Str
