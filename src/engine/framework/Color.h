// Inline colour codes: "^" followed by an index, "*", "x" and three hex digits, or "#" and six; "^^" is a caret.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace Color {

struct Color {
    float red, green, blue, alpha;
};

constexpr Color White{1.0f, 1.0f, 1.0f, 1.0f};

// The 32 colours chosen by "^0" to "^O" (letters in either case).
extern const std::array<Color, 32> IndexedColors;

struct Token {
    enum class Kind { END, CHARACTER, ESCAPED_CARET, COLOR };
    Kind kind;
    const char* begin;
    const char* end;
    Color color; // only for COLOR
};

// What "^*" selects: white for stripping and lengths; display code passes its own default.
struct Parser {
    Color defaultColor = White;
};

// The token at a position of a terminated text; never reads past the terminator. Malformed codes are characters.
Token NextToken(const Parser& parser, const char* position);

// The text without colour codes, each "^^" as one caret.
std::string StripColors(std::string_view text);
// UTF-8 characters plus escaped carets; codes count nothing.
int PrintableLength(std::string_view text);
// The shortest code for a colour ("^xRGB" or "^#RRGGBB"); alpha is ignored.
std::string ToString(const Color& color);

} // namespace Color
