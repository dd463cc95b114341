// String views, ASCII case rules, UTF-8 conversion and overflow-safe number parsing.
#pragma once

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
bool EqualsNoCase(StringRef a, StringRef b);
// The same for every spelling of a text that EqualsNoCase holds equal.
std::size_t HashNoCase(StringRef text);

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

} // namespace Str
