/*
 * Turns text with inline colour codes into tokens, and a colour back into a code. NextToken holds
 * the whole grammar and keeps no state: it classifies the bytes at one position, and a caller
 * walks the text by passing each token's end back in until END. StripColors and PrintableLength
 * are two such loops, differing in what they do per kind. ToString goes the other way, through
 * ChannelByte.
 */
#include "framework/Color.h"

#include <cmath>
#include <cstdint>

#include "framework/LegacyString.h"
#include "framework/String.h"

namespace Color {

const std::array<Color, 32> IndexedColors = {{
    {0.2f, 0.2f, 0.2f, 1.0f},   {1.0f, 0.0f, 0.0f, 1.0f},   {0.0f, 1.0f, 0.0f, 1.0f},  {1.0f, 1.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 1.0f, 1.0f},   {0.0f, 1.0f, 1.0f, 1.0f},   {1.0f, 0.0f, 1.0f, 1.0f},  {1.0f, 1.0f, 1.0f, 1.0f},
    {1.0f, 0.5f, 0.0f, 1.0f},   {0.5f, 0.5f, 0.5f, 1.0f},   {0.75f, 0.75f, 0.75f, 1.0f}, {0.75f, 0.75f, 0.75f, 1.0f},
    {0.0f, 0.5f, 0.0f, 1.0f},   {0.5f, 0.5f, 0.0f, 1.0f},   {0.0f, 0.0f, 0.5f, 1.0f},  {0.5f, 0.0f, 0.0f, 1.0f},
    {0.5f, 0.25f, 0.0f, 1.0f},  {1.0f, 0.6f, 0.1f, 1.0f},   {0.0f, 0.5f, 0.5f, 1.0f},  {0.5f, 0.0f, 0.5f, 1.0f},
    {0.0f, 0.5f, 1.0f, 1.0f},   {0.5f, 0.0f, 1.0f, 1.0f},   {0.2f, 0.6f, 0.8f, 1.0f},  {0.8f, 1.0f, 0.8f, 1.0f},
    {0.0f, 0.4f, 0.2f, 1.0f},   {1.0f, 0.0f, 0.2f, 1.0f},   {0.7f, 0.1f, 0.1f, 1.0f},  {0.6f, 0.2f, 0.0f, 1.0f},
    {0.8f, 0.6f, 0.2f, 1.0f},   {0.6f, 0.6f, 0.2f, 1.0f},   {1.0f, 1.0f, 0.75f, 1.0f}, {1.0f, 1.0f, 0.5f, 1.0f},
}};

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the count characters from text on are all hexadecimal digits (stops at the terminator).
bool HexRun(const char* text, int count) {
    for (int i = 0; i < count; i++) {
        if (!IsHex(text[i])) return false;
    }
    return true;
}

Token Make(Token::Kind kind, const char* begin, int length, Color color = White) {
    return {kind, begin, begin + length, color};
}

// Channel byte: truncated toward zero, negatives (and NaN) as 0, low 8 bits only.
unsigned ChannelByte(float channel) {
    // The product is exact in double, so truncation sees the float's true value: 0.2f gives just
    // over 51 and becomes 51, while 0.5f gives 127.5 and becomes 127.
    double product = std::trunc(static_cast<double>(channel) * 255.0);
    if (!(product > 0.0)) return 0;
    // Wrapping before the cast keeps large values in range: 2.0 gives 510, then 254.
    return static_cast<unsigned>(std::fmod(product, 256.0));
}

} // namespace

Token NextToken(const Parser& parser, const char* p) {
    if (!p || !*p) return Make(Token::Kind::END, p, 0);
    if (*p == '^') {
        char c = p[1];
        if (c == '^') return Make(Token::Kind::ESCAPED_CARET, p, 2);
        if (c == '*') return Make(Token::Kind::COLOR, p, 2, parser.defaultColor);
        char upper = Str::ToUpper(c);
        // '0' to 'O' spans exactly 32 codes, punctuation such as ':' and '@' included, so "^a" is
        // 65 - 48 = entry 17. 'X' lies above the range and stays free for the hex form.
        if (upper >= '0' && upper <= 'O') return Make(Token::Kind::COLOR, p, 2, IndexedColors[(upper - '0') % 32]);
        if ((c == 'x' || c == 'X') && HexRun(p + 2, 3)) {
            const float scale = 1.0f / 15.0f;
            return Make(Token::Kind::COLOR, p, 5,
                        {static_cast<float>(Str::HexValue(p[2])) * scale, static_cast<float>(Str::HexValue(p[3])) * scale,
                         static_cast<float>(Str::HexValue(p[4])) * scale, 1.0f});
        }
        if (c == '#' && HexRun(p + 2, 6)) {
            const float scale = 1.0f / 255.0f;
            auto byte = [p](int i) { return static_cast<float>(Str::HexValue(p[i]) * 16 + Str::HexValue(p[i + 1])); };
            return Make(Token::Kind::COLOR, p, 8, {byte(2) * scale, byte(4) * scale, byte(6) * scale, 1.0f});
        }
        // Only the caret is consumed, so in "^xg" the 'x' comes out as the next token. A caret at
        // the very end also lands here.
        return Make(Token::Kind::CHARACTER, p, 1);
    }
    return Make(Token::Kind::CHARACTER, p, Br_UTF8Width(p));
}

std::string StripColors(std::string_view text) {
    // A view need not be terminated, and tokens point into this copy, so it must outlive the loop.
    // A zero byte inside the text ends it early.
    std::string terminated(text);
    std::string out;
    Parser parser;
    for (Token token = NextToken(parser, terminated.c_str()); token.kind != Token::Kind::END;
         token = NextToken(parser, token.end)) {
        if (token.kind == Token::Kind::CHARACTER) out.append(token.begin, token.end);
        else if (token.kind == Token::Kind::ESCAPED_CARET) out += '^';
    }
    return out;
}

int PrintableLength(std::string_view text) {
    std::string terminated(text);
    int length = 0;
    Parser parser;
    for (Token token = NextToken(parser, terminated.c_str()); token.kind != Token::Kind::END;
         token = NextToken(parser, token.end)) {
        if (token.kind != Token::Kind::COLOR) length++;
    }
    return length;
}

std::string ToString(const Color& color) {
    unsigned bytes[3] = {ChannelByte(color.red), ChannelByte(color.green), ChannelByte(color.blue)};
    std::string out = "^";
    // A byte with two equal hex digits is a multiple of 17 (51 is 3 * 17, digits 3 and 3), so one
    // digit per channel loses nothing. All three channels must qualify.
    if (bytes[0] % 17 == 0 && bytes[1] % 17 == 0 && bytes[2] % 17 == 0) {
        out += 'x';
        for (unsigned b : bytes) out += Str::HexDigit(b & 15);
    } else {
        out += '#';
        for (unsigned b : bytes) {
            out += Str::HexDigit(b >> 4);
            out += Str::HexDigit(b & 15);
        }
    }
    return out;
}

} // namespace Color
