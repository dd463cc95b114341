/*
 * Maps RGB colours to the 16 terminal colours and rewrites colour codes in text as ANSI escapes.
 */
#include "application/ConsoleColor.h"

#include <algorithm>

namespace {
constexpr const char ANSI_LINE_END[] = "\33[0;49;37m\n";
constexpr const char ANSI_DEFAULT[] = "\033[0m";
} // namespace

int CON_ColorToTerminal(float r, float g, float b) {
    float max = std::max({r, g, b});
    float min = std::min({r, g, b});
    float d = max - min;
    int color;
    // Greys are settled by brightness alone, which also keeps d and max from being zero in the
    // divisions below.
    if (d <= 0.0f) {
        if (max > 0.8f) return 15;
        if (max > 0.53f) return 7;
        if (max > 0.27f) return 8;
        return 0;
    }
    float saturation = d / max;
    if (saturation < 0.3f) {
        color = max >= 0.5f ? 7 : 0;
    } else {
        float hue;
        // Hue runs from 0 to 6 with red at 0, green at 2 and blue at 4. Magenta (1, 0, 1) gives
        // -1, which wraps to 5 and selects colour 5.
        if (r == max) hue = (g - b) / d;
        else if (g == max) hue = (b - r) / d + 2.0f;
        else hue = (r - g) / d + 4.0f;
        if (hue < 0.0f) hue += 6.0f;
        if (hue <= 0.5f) color = 1;
        else if (hue <= 1.5f) color = 3;
        else if (hue <= 2.5f) color = 2;
        else if (hue <= 3.5f) color = 6;
        else if (hue <= 4.5f) color = 4;
        else if (hue <= 5.5f) color = 5;
        else color = 1;
    }
    // Light colours take the bright variant: (1, 0.5, 0.5) has hue 0 and lightness 0.75, so red 1
    // becomes 9.
    if ((max + min) / 2.0f >= 0.64f) color += 8;
    return color;
}

namespace Console {

std::string AnsiColorText(std::string_view text) {
    // The parser needs a terminated string, which a string_view does not promise. Tokens point
    // into this copy, so it must outlive the loop.
    std::string terminated(text);
    std::string out;
    Color::Parser parser;
    parser.defaultColor = DEFAULT_COLOR;
    for (Color::Token token = Color::NextToken(parser, terminated.c_str()); token.kind != Color::Token::Kind::END;
         token = Color::NextToken(parser, token.end)) {
        switch (token.kind) {
        case Color::Token::Kind::CHARACTER:
            if (*token.begin == '\n') out += ANSI_LINE_END;
            else out.append(token.begin, token.end);
            break;
        case Color::Token::Kind::ESCAPED_CARET:
            out += '^';
            break;
        case Color::Token::Kind::COLOR:
            if (IsDefaultColor(token.color)) {
                out += ANSI_DEFAULT;
            } else {
                int color = CON_ColorToTerminal(token.color.red, token.color.green, token.color.blue);
                // The low three bits pick the colour and bit 8 the intensity, so 9 becomes "31;1".
                // The 22 is needed to switch off boldness left by an earlier bright colour.
                out += "\033[3" + std::to_string(color & 7) + ";" + ((color & 8) ? "1" : "22") + "m";
            }
            break;
        case Color::Token::Kind::END:
            break;
        }
    }
    return out;
}

} // namespace Console
