/*
 * Checks the conversion of RGB colours to sixteen terminal colour numbers and of ^ colour codes to
 * ANSI escapes, each from a table whose failing rows print their input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/ConsoleColor.h"

namespace {

TEST(ConsoleColorTest, ColorsMapToTheSixteenTerminalColors) {
    struct Case {
        float r, g, b;
        int expected;
    };
    // Weakly tinted colours count as grey: 0.5/0.45/0.45 gives 7, not a red. Mixing in white picks
    // the bright variant, so 1/0/0 is 1 but 1/0.5/0.5 is 9.
    const std::vector<Case> cases = {
        {0.0f, 0.0f, 0.0f, 0},   {0.2f, 0.2f, 0.2f, 0},   {0.4f, 0.4f, 0.4f, 8},   {0.6f, 0.6f, 0.6f, 7},
        {1.0f, 1.0f, 1.0f, 15},  {1.0f, 0.0f, 0.0f, 1},   {1.0f, 0.5f, 0.5f, 9},   {1.0f, 1.0f, 0.0f, 3},
        {0.0f, 1.0f, 0.0f, 2},   {0.0f, 1.0f, 1.0f, 6},   {0.0f, 0.0f, 1.0f, 4},   {1.0f, 0.0f, 1.0f, 5},
        {1.0f, 0.0f, 0.2f, 1},   {1.0f, 0.5f, 0.0f, 1},   {0.5f, 0.45f, 0.45f, 7}, {0.9f, 0.8f, 0.8f, 15},
        {0.5f, 1.0f, 0.5f, 10},  {0.6f, 0.2f, 0.0f, 1},   {0.4f, 0.35f, 0.35f, 0}, {1.0f, 1.0f, 0.5f, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CON_ColorToTerminal(c.r, c.g, c.b), c.expected) << c.r << " " << c.g << " " << c.b;
    }
}

TEST(ConsoleColorTest, ColorCodesBecomeAnsiEscapes) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Bright colours add 1 and the others 22, which ends an earlier bold. A line break gets a
    // reset before it, so no colour runs into the next line.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"^1red^*back", "\033[31;22mred\033[0mback"},
        {"^7white ^3Warn: x", "\033[37;1mwhite \033[33;22mWarn: x"},
        {"^xf80orange^#0000ffblue", "\033[33;22morange\033[34;22mblue"},
        {"a^^b ^", "a^b ^"},
        {"one\ntwo", "one\033[0;49;37m\ntwo"},
        {"^zno code", "^zno code"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(Console::AnsiColorText(c.text), c.expected) << c.text;
}

} // namespace
