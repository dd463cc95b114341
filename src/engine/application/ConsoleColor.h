// Colour codes in log text turned into the terminal's 16 colours.
#pragma once

#include <string>
#include <string_view>

#include "framework/Color.h"

// 0-7 the base colours (black, red, green, yellow, blue, magenta, cyan, white), plus 8 for bright.
int CON_ColorToTerminal(float red, float green, float blue);

namespace Console {

// What "^*" selects for the consoles: alpha 0 tells the terminal's default colour from the others.
constexpr Color::Color DEFAULT_COLOR{0.0f, 0.0f, 0.0f, 0.0f};
inline bool IsDefaultColor(const Color::Color& color) { return color.alpha == 0.0f; }

// The text with colour codes as ANSI escapes; each line break resets the colours first.
std::string AnsiColorText(std::string_view text);

} // namespace Console
