// Text in the console font: 8 x 16 glyphs of the 16 x 16 character sheet, with the inline colour codes
// of shown texts ("^" and an index, "^*", "^xRGB", "^#RRGGBB"; "^^" is a caret) drawn as colours.
#include <array>
#include <cctype>

#include "modules/cgame/CGameLocal.h"

namespace CGame {

namespace {

constexpr float GLYPH_WIDTH = 8.0f;
constexpr float GLYPH_HEIGHT = 16.0f;
constexpr float SHADOW_OFFSET = 1.0f;

// The 32 colours of "^0" to "^O" ("^a" to "^o" as their capitals).
constexpr std::array<std::array<float, 3>, 32> INDEXED_COLORS = {{
    {0.2f, 0.2f, 0.2f}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1},
    {1, 0.5f, 0}, {0.5f, 0.5f, 0.5f}, {0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.75f}, {0, 0.5f, 0}, {0.5f, 0.5f, 0}, {0, 0, 0.5f}, {0.5f, 0, 0},
    {0.5f, 0.25f, 0}, {1, 0.6f, 0.1f}, {0, 0.5f, 0.5f}, {0.5f, 0, 0.5f}, {0, 0.5f, 1}, {0.5f, 0, 1}, {0.2f, 0.6f, 0.8f}, {0.8f, 1, 0.8f},
    {0, 0.4f, 0.2f}, {1, 0, 0.2f}, {0.7f, 0.1f, 0.1f}, {0.6f, 0.2f, 0}, {0.8f, 0.6f, 0.2f}, {0.6f, 0.6f, 0.2f}, {1, 1, 0.75f}, {1, 1, 0.5f},
}};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool HexDigits(const std::string& text, size_t at, size_t count) {
    if (at + count > text.size()) return false;
    for (size_t i = 0; i < count; i++) {
        if (HexValue(text[at + i]) < 0) return false;
    }
    return true;
}

// The colour code at text[at] (a caret): its length, and the colour it selects; 0 when it is none.
size_t ColorCode(const std::string& text, size_t at, const Color& base, Color& color) {
    if (at + 1 >= text.size()) return 0;
    char c = text[at + 1];
    color = base;
    if (c == '*') return 2;
    if (c == 'x' && HexDigits(text, at + 2, 3)) {
        for (int k = 0; k < 3; k++) color[k] = float(HexValue(text[at + 2 + k])) / 15.0f;
        return 5;
    }
    if (c == '#' && HexDigits(text, at + 2, 6)) {
        for (int k = 0; k < 3; k++) color[k] = float(HexValue(text[at + 2 + 2 * k]) * 16 + HexValue(text[at + 3 + 2 * k])) / 255.0f;
        return 8;
    }
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper >= '0' && upper <= 'O') {
        const auto& rgb = INDEXED_COLORS[static_cast<size_t>(upper - '0')];
        for (int k = 0; k < 3; k++) color[k] = rgb[k];
        return 2;
    }
    return 0;
}

void DrawGlyph(float x, float y, unsigned char c) {
    if (c == ' ') return;
    float s = float(c % 16) / 16.0f, t = float(c / 16) / 16.0f;
    Write<DrawStretchPicMsg>(x, y, GLYPH_WIDTH, GLYPH_HEIGHT, s, t, s + 1.0f / 16, t + 1.0f / 16, state.charsShader);
}

// One pass over the text; with a shadow colour every glyph takes it and the codes only count.
void DrawPass(float x, float y, const std::string& text, const Color& base, const Color* shadow) {
    Write<SetColorMsg>(shadow ? *shadow : base);
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == '^') {
            DrawGlyph(x, y, '^');
            x += GLYPH_WIDTH;
            i += 2;
            continue;
        }
        Color color;
        if (size_t length = text[i] == '^' ? ColorCode(text, i, base, color) : 0) {
            if (!shadow) Write<SetColorMsg>(color);
            i += length;
            continue;
        }
        DrawGlyph(x, y, static_cast<unsigned char>(text[i]));
        x += GLYPH_WIDTH;
        i++;
    }
}

} // namespace

void DrawText(float x, float y, const std::string& text, const Color& color, bool shadow) {
    if (shadow) {
        const Color black = {0, 0, 0, color[3]};
        DrawPass(x + SHADOW_OFFSET, y + SHADOW_OFFSET, text, color, &black);
    }
    DrawPass(x, y, text, color, nullptr);
}

} // namespace CGame
