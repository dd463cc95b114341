// The graphical console's drawing: layout, the console font's measurements, the version lines, the
// input line, the scrollback and the scrollbar.
#include <algorithm>
#include <cmath>

#include "client/ClientLocal.h"
#include "client/screen/cl_console.h"
#include "framework/Color.h"
#include "framework/CvarSystem.h"
#include "framework/LegacyString.h"
#include "framework/String.h"
#include "framework/SystemServices.h"
#include "renderer/Font.h"

#if __has_include(<ft2build.h>)
#include <ft2build.h>
#include FT_FREETYPE_H
// Turns on the branch of Con_FontDescender that looks inside FT_Face. Where the headers are not
// found, that branch is left out and the descender counts as 0.
#define CONSOLE_HAS_FREETYPE 1
#endif

namespace CL {

namespace {

constexpr const char VERSION_LINE[] = "Ashgrove 0.54.1";
constexpr const char ENGINE_LINE[] = "Vessar Engine 0.54.1";
constexpr const char DEBUG_ANIMATION[] = "Animation: target %d current fraction %f alpha %f";
constexpr const char DEBUG_BUFFER[] = "Buffer (lines): ScrollbackLength %d";
constexpr const char DEBUG_DISPLAY[] = "Display (lines): From %d to %d (%d a %i px)";
constexpr const char DEBUG_SCROLLBAR[] = "Scrollbar (px): Size %d HandleSize %d Position %d";
// The arguments must be hour, a separator character, minute and prompt text, in that order. The
// separator is passed in because Con_DrawInput blinks it.
constexpr const char PROMPT_FORMAT[] = "^0[^3%02d%c%02d^0]^* %s";
constexpr int LEGACY_CHAR_WIDTH = 8;
constexpr int LEGACY_LINE_HEIGHT = 16;
constexpr int GLYPH_RING = 8;

using Rgba = Color::Color;

// Drawing may come before the registration; an unregistered cvar reads as zero.
const legacyCvar_t* Var(const legacyCvar_t* cvar) {
    // Static, so the returned pointer outlives the call. Its text pointer is null, which is why
    // Con_DrawInput checks the text before formatting it.
    static const legacyCvar_t empty{};
    return cvar ? cvar : &empty;
}

float Float(const legacyCvar_t* cvar) { return Var(cvar)->floatValue; }
int Int(const legacyCvar_t* cvar) { return Var(cvar)->intValue; }

// Code that dereferences cls.consoleFont through Glyph, Con_LineHeight or Con_FontDescender must
// first take the other path when this is true, because a null font counts as legacy too.
bool LegacyFont() {
    return cls.useLegacyConsoleFont || !cls.consoleFont;
}

// A record stays valid for GLYPH_RING further queries.
const glyphInfo_t& Glyph(int codePoint) {
    static glyphInfo_t ring[GLYPH_RING];
    static int next = 0;
    glyphInfo_t& glyph = ring[next];
    next = (next + 1) % GLYPH_RING;
    // The slot still holds an older glyph; clearing it means that anything the renderer leaves
    // unset reads as zero.
    glyph = glyphInfo_t{};
    re.GlyphChar(cls.consoleFont, codePoint, &glyph);
    return glyph;
}

void SetColor(const Rgba& color) {
    float rgba[4] = {color.red, color.green, color.blue, color.alpha};
    re.SetColor(rgba);
}

void ResetColor() {
    re.SetColor(nullptr);
}

// Leaves the renderer's colour reset, so a caller that draws text afterwards must set its own
// colour again. The texture coordinates are all zero because only the colour matters on the white
// shader.
void Con_FillRect(const Rgba& color, float x, float y, float w, float h) {
    SetColor(color);
    re.DrawStretchPic(x, y, w, h, 0, 0, 0, 0, cls.whiteShader);
    ResetColor();
}

// Draws one character with y as its baseline and uses the current renderer colour. It does not
// move x; callers add Con_CharWidth themselves, also for the blanks skipped here.
void Con_DrawChar(int c, float x, float y) {
    if (c == ' ') return;
    if (LegacyFont()) {
        if (y < -LEGACY_LINE_HEIGHT) return;
        if (c < 0 || c > 255) c = 0;
        // The character set is a 16 by 16 grid: 'A' (65) lies in column 1, row 4, so its cell
        // starts at 1/16 and 4/16 of the texture.
        float column = static_cast<float>(c % 16) / 16, row = static_cast<float>(c / 16) / 16;
        // Of the 16 pixels of a cell, 12 go above the baseline and 4 below it.
        re.DrawStretchPic(x, y - 12, LEGACY_CHAR_WIDTH, LEGACY_LINE_HEIGHT, column, row, column + 1.0f / 16,
                          row + 1.0f / 16, cls.charSetShader);
        return;
    }
    float width = Con_CharWidth(c);
    const glyphInfo_t& glyph = Glyph(c);
    // The width is xSkip plus the kerning, so the offset is half the kerning: the extra space is
    // split evenly on both sides of the glyph.
    re.DrawStretchPic(x + (width - static_cast<float>(glyph.xSkip)) / 2, y - static_cast<float>(glyph.top),
                      static_cast<float>(glyph.imageWidth), static_cast<float>(glyph.imageHeight), glyph.s, glyph.t,
                      glyph.s2, glyph.t2, glyph.glyph);
}

int TokenCodePoint(const Color::Token& token) {
    if (token.kind == Color::Token::Kind::ESCAPED_CARET) return '^';
    return Br_UTF8CodePoint(token.begin);
}

// Returns the x after the text.
float Con_DrawString(float x, float y, const std::string& text, const Rgba& color, bool showCodes) {
    SetColor(color);
    Color::Parser parser;
    parser.defaultColor = color;
    for (Color::Token token = Color::NextToken(parser, text.c_str()); token.kind != Color::Token::Kind::END;
         token = Color::NextToken(parser, token.end)) {
        if (token.kind == Color::Token::Kind::COLOR) {
            if (!showCodes) {
                Rgba next = token.color;
                // Codes choose only the hue; the caller's alpha stays, so coloured text fades
                // together with the rest of the console.
                next.alpha = color.alpha;
                SetColor(next);
                continue;
            }
        }
        // Colour codes and escaped carets are both spelt out byte by byte, so an escaped caret
        // keeps its full typed width here instead of shrinking to one character.
        if (showCodes && token.kind != Color::Token::Kind::CHARACTER) {
            for (const char* p = token.begin; p < token.end; p++) {
                Con_DrawChar(static_cast<unsigned char>(*p), x, y);
                x += Con_CharWidth(static_cast<unsigned char>(*p));
            }
            continue;
        }
        int c = TokenCodePoint(token);
        Con_DrawChar(c, x, y);
        x += Con_CharWidth(c);
    }
    ResetColor();
    return x;
}

// Right-aligned text in numbered rows counted from the top of the console. Colour codes are not
// interpreted. The byte length passed as the count is never below the number of characters, so the
// whole text is measured.
void Con_DrawDebugText(int line, const Rgba& color, const std::string& text) {
    const ConsoleLayout& l = con.layout;
    float x = static_cast<float>(cls.glconfig.vidWidth - (l.hMargin + l.hPadding)) -
              Con_TextWidth(text, static_cast<int>(text.size()));
    // The extra line is there because y is a baseline: row 0 sits one line height below the
    // padding.
    float y = static_cast<float>(l.vBorder + l.vMargin + l.vPadding + Con_LineHeight() * (line + 1));
    SetColor(color);
    std::u32string codePoints = Str::DecodeUTF8(text);
    for (char32_t c : codePoints) {
        Con_DrawChar(static_cast<int>(c), x, y);
        x += Con_CharWidth(static_cast<int>(c));
    }
    ResetColor();
}

// Fades a line in proportion to how far it has slid past an edge. With a line height of 16 and
// bottom 400, a baseline of 404 gives 12/16 of alpha; with top 20, a baseline of 24 gives 4/16. A
// line height of zero returns early to avoid the division.
float Con_AnimationClip(float top, float bottom, float lineHeight, float alpha, float y) {
    if (lineHeight <= 0) return alpha;
    if (y > bottom && y <= bottom + lineHeight) return alpha * (bottom + lineHeight - y) / lineHeight;
    if (y >= top && y < top + lineHeight) return alpha * (y - top) / lineHeight;
    return alpha;
}

void Con_DrawInput(float y, float lineAlpha) {
    const ConsoleLayout& l = con.layout;
    localTime_t now{};
    Com_LocalTime(&now);
    std::string prompt = Str::Sprintf(PROMPT_FORMAT, now.tm_hour, now.tm_sec % 2 ? ':' : ' ', now.tm_min,
                                      Var(conCvars.prompt)->text ? Var(conCvars.prompt)->text : "");
    float x = static_cast<float>(l.hMargin + l.hPadding);
    Rgba white{1, 1, 1, l.alpha * lineAlpha};
    float textX = Con_DrawString(x, y, prompt, white, false);

    const Console::Field& field = con.field;
    // The scroll offset is capped at the text length because substr throws when it starts beyond
    // the end.
    std::u32string visible = field.GetText().substr(std::min(field.GetScroll(), field.GetText().size()));
    // One column of the field is kept free for a cursor behind the last character. The clamp to 0
    // keeps a field without width from turning into a huge unsigned count.
    std::size_t shown = std::min<std::size_t>(visible.size(), static_cast<std::size_t>(std::max(field.GetWidth() - 1, 0)));
    visible.resize(shown);
    std::string visibleText = Str::EncodeUTF8(visible);
    float end = Con_DrawString(textX, y, visibleText, white, true);
    float drawnWidth = end - textX;

    std::size_t length = field.GetText().size();
    // A thin bar under the text shows which part of a longer input is visible. With 100
    // characters, 40 of them shown from offset 30 and 320 pixels drawn, it starts at 96 and is 128
    // wide.
    if (length > shown && length > 0) {
        float start = drawnWidth * static_cast<float>(field.GetScroll()) / static_cast<float>(length);
        float width = drawnWidth * static_cast<float>(shown) / static_cast<float>(length);
        Con_FillRect({1, 1, 0, 0.25f}, textX + start, y + 3, width, 2);
    }

    // The cursor blinks: 256 ms on, 256 ms off.
    if (cls.realtime % 512 < 256) {
        std::size_t before = field.GetCursor() > field.GetScroll() ? field.GetCursor() - field.GetScroll() : 0;
        std::string toCursor = Str::EncodeUTF8(field.GetText().substr(std::min(field.GetScroll(), length), before));
        float cursorX = textX + Con_TextWidth(toCursor, static_cast<int>(before));
        float height = con.overstrike ? 12.307693f : 2.0f;
        // Both cursor shapes end 2 pixels below the baseline, so overstrike grows upwards into a
        // block while insert mode stays an underline.
        Con_FillRect({1, 1, 1, l.alpha * 0.66f}, cursorX, y + 2 - height, 8, height);
    }
}

void ResetCvar(const char* name) { Cvar_Reset(name); }

// Resets what would not fit the window, then lays the console out.
void CheckLayout() {
    int height = Int(conCvars.height);
    if (height < 1 || height > 100) ResetCvar("con_height");
    if (Float(conCvars.animationSpeed) <= 0) ResetCvar("con_animationSpeed");
    Con_UpdateLayout();
    // The page is only judged once the console is fully open, since an opening animation that
    // grows the height passes through pages of less than one line.
    if (Int(conCvars.height) < Int(conCvars.margin) || (con.pageLines < 1 && con.fraction >= 1)) {
        ResetCvar("con_height");
        ResetCvar("con_margin");
        Con_UpdateLayout();
    }
    const ConsoleLayout& l = con.layout;
    if (2 * Int(conCvars.horizontalPadding) >= cls.glconfig.vidWidth - 2 * (l.hMargin + l.hPadding)) {
        ResetCvar("con_horizontalPadding");
        ResetCvar("con_borderWidth");
        ResetCvar("con_margin");
        Con_UpdateLayout();
    }
    // Comes last, so that lines are wrapped only after any cvar resets and the layout that follows
    // them.
    Con_Rewrap();
}

void DrawFrame() {
    const ConsoleLayout& l = con.layout;
    int W = cls.glconfig.vidWidth;
    Rgba border{Float(conCvars.borderColorRed), Float(conCvars.borderColorGreen), Float(conCvars.borderColorBlue),
                Float(conCvars.borderColorAlpha) * l.alpha};
    float iw = static_cast<float>(W - 2 * l.hMargin);
    // The four strips form a pinwheel: top, right, bottom and left each own one corner and none
    // overlap, so a translucent border is not blended twice. A negative margin has zero hBorder
    // and vBorder, which leaves only the bottom strip visible, inside the window's lower edge.
    if (Float(conCvars.margin) != 0) {
        Con_FillRect(border, static_cast<float>(l.hMargin - l.hBorder), static_cast<float>(l.vMargin - l.vBorder),
                     iw + static_cast<float>(l.hBorder), static_cast<float>(l.vBorder));
        Con_FillRect(border, static_cast<float>(l.hMargin - l.hBorder), static_cast<float>(l.vMargin),
                     static_cast<float>(l.hBorder), static_cast<float>(l.height + l.borderWidth));
        Con_FillRect(border, static_cast<float>(W - l.hMargin), static_cast<float>(l.vMargin - l.vBorder),
                     static_cast<float>(l.hBorder), static_cast<float>(l.vBorder + l.height));
        Con_FillRect(border, static_cast<float>(l.hMargin),
                     static_cast<float>(l.vMargin + l.height + l.vBorder - l.borderWidth),
                     iw + static_cast<float>(l.hBorder), static_cast<float>(l.borderWidth));
    } else {
        Con_FillRect(border, 0, static_cast<float>(l.height), iw, static_cast<float>(l.borderWidth));
    }
}

// Every display line starts in white; no colour carries over from the line drawn before it, so a
// wrapped line has to bring its own code.
void DrawLine(const std::string& line, float x, float y, float alpha) {
    Color::Parser parser;
    SetColor({1, 1, 1, alpha});
    for (Color::Token token = Color::NextToken(parser, line.c_str()); token.kind != Color::Token::Kind::END;
         token = Color::NextToken(parser, token.end)) {
        if (token.kind == Color::Token::Kind::COLOR) {
            Rgba next = token.color;
            next.alpha = alpha;
            SetColor(next);
            continue;
        }
        int c = TokenCodePoint(token);
        Con_DrawChar(c, x, y);
        x += Con_CharWidth(c);
    }
}

// Draws upwards from the baseline y, newest visible line first, until top or the first line is
// reached. A scrollPos of -1, as before any line exists, draws nothing.
void DrawScrollback(float y, float top) {
    const ConsoleLayout& l = con.layout;
    int W = cls.glconfig.vidWidth;
    float L = static_cast<float>(Con_LineHeight());
    int d = Con_FontDescender();
    int count = static_cast<int>(con.lines.size());
    if (L <= 0) return;
    float y0 = y;
    float p = con.scrollPos;
    float whole = std::floor(p);
    int i = static_cast<int>(whole);
    if (p != whole) {
        i = static_cast<int>(whole) + 1;
        y += L * (whole + 1 - p);
    }
    for (; y > top && i >= 0; i--, y -= L) {
        // Rows past the end are skipped but still take their space, so the remaining lines keep
        // their positions.
        if (i >= count) continue;
        // The red rule goes below the line before markerLine. It is left out while markerLine is
        // still the newest line, as nothing has arrived since.
        if (i + 1 == con.markerLine && con.markerLine != count - 1) {
            Con_FillRect({0.8f, 0, 0, l.alpha * 0.5f},
                         static_cast<float>(l.hMargin + l.hBorder) + static_cast<float>(l.hPadding) / 2.0f,
                         std::trunc(y) + static_cast<float>(d),
                         static_cast<float>(W - 2 * l.hMargin - 4 * l.hBorder - 2 * l.hPadding) -
                             static_cast<float>(l.hPadding) / 2.0f,
                         1);
        }
        float lineAlpha = Con_AnimationClip(top, y0, L, l.alpha, y);
        // Text is rounded to whole pixels, while the fade above uses the exact position and so
        // stays smooth.
        DrawLine(con.lines[i], static_cast<float>(l.hMargin + l.hPadding), std::floor(y + 0.5f), lineAlpha);
    }
    ResetColor();
}

void DrawScrollbar(bool debug) {
    const ConsoleLayout& l = con.layout;
    int W = cls.glconfig.vidWidth;
    float area = static_cast<float>(l.height - l.vPadding - l.vPaddingMin3);
    float th = area * 0.8f;
    float ty = static_cast<float>(l.vPadding + l.vMargin + l.vBorder) + 0.1f * area;
    float x = static_cast<float>(W - 2 * l.hBorder - l.hPadding - l.hMargin);
    float width = static_cast<float>(2 * l.hBorder);
    int n = static_cast<int>(con.lines.size());
    // Distance of the view from its first full page, in lines; negative when scrolled above that
    // page.
    float k = con.scrollPos - static_cast<float>(std::min(con.pageLines, n));
    Con_FillRect({0.2f, 0.2f, 0.2f, l.alpha * 0.75f}, x, ty, width, th);
    float c = 0, b = 0;
    if (n > 0) {
        c = std::min(static_cast<float>(con.pageLines) / static_cast<float>(n), 1.0f) * th;
        // A scrollback no longer than a page leaves nothing to move through.
        b = n > con.pageLines ? (th - c) / static_cast<float>(n - con.pageLines) * k : -1;
        if (c > 0 && b >= 0) Con_FillRect({0.5f, 0.5f, 0.5f, l.alpha}, x, ty + b, width, c);
        else Con_FillRect({-b / 2, 0.5f, 0.5f, l.alpha}, x, ty, width, c);
    }
    if (debug) {
        Con_DrawDebugText(6, Color::White, Str::Sprintf(DEBUG_SCROLLBAR, static_cast<int>(th), static_cast<int>(c),
                                                        static_cast<int>(b)));
    }
}

} // namespace

float Con_CharWidth(int codePoint) {
    if (LegacyFont()) return LEGACY_CHAR_WIDTH;
    return static_cast<float>(Glyph(codePoint).xSkip) + Float(conCvars.fontKerning);
}

// Measures at most count characters and does not treat colour codes specially, which suits text
// drawn with its codes showing. The legacy face counts bytes instead of code points.
float Con_TextWidth(std::string_view text, int count) {
    if (LegacyFont()) {
        int units = cls.useLegacyConsoleFace ? static_cast<int>(text.size())
                                             : static_cast<int>(Str::DecodeUTF8(std::string(text)).size());
        return static_cast<float>(LEGACY_CHAR_WIDTH * std::min(units, std::max(count, 0)));
    }
    float width = 0;
    int n = 0;
    for (char32_t c : Str::DecodeUTF8(std::string(text))) {
        if (n++ >= count) break;
        width += Con_CharWidth(static_cast<int>(c));
    }
    return width;
}

int Con_LineHeight() {
    if (LegacyFont()) return LEGACY_LINE_HEIGHT;
    // A FreeType face keeps its height at the 64-point scale of its glyph metrics; a .dat font in pixels.
    const Font& font = *cls.consoleFont;
    int pixels = font.face && font.glyphScale > 0
                     ? static_cast<int>(std::ceil(static_cast<float>(font.height) / font.glyphScale))
                     : font.height;
    return pixels + static_cast<int>(0.3f * Float(conCvars.fontSize));
}

int Con_FontDescender() {
    if (LegacyFont()) return 0;
#ifdef CONSOLE_HAS_FREETYPE
    FT_Face face = cls.consoleFont->face;
    // FreeType gives the descender in 1/64 pixel and normally negative, so it is negated and
    // shifted: -256 becomes 4 pixels.
    if (face && face->size) return std::max(static_cast<int>(-face->size->metrics.descender) >> 6, 0);
#endif
    return 0;
}

// Derives the whole layout from the cvars, the window size and con.fraction. Margins and padding
// are in units of a 640 by 480 screen: a margin of 10 becomes 20 pixels at 1280 by 960. A negative
// margin keeps the side margins but drops the top margin and the frame.
void Con_UpdateLayout() {
    ConsoleLayout& l = con.layout;
    float W = static_cast<float>(cls.glconfig.vidWidth), H = static_cast<float>(cls.glconfig.vidHeight);
    float margin = Float(conCvars.margin);
    l.borderWidth = std::max(Int(conCvars.borderWidth), 0);
    l.hBorder = l.vBorder = margin > 0 ? l.borderWidth : 0;
    l.vMargin = static_cast<int>(H / 480 * std::max(margin, 0.0f));
    l.hMargin = static_cast<int>(W / 640 * std::fabs(margin));
    l.vPadding = static_cast<int>(std::floor(0.3f * H / 480 * std::max(margin, 0.0f)));
    l.vPaddingMin3 = std::max(l.vPadding, 3);
    float hPadding = Float(conCvars.horizontalPadding);
    l.hPadding = hPadding != 0 ? static_cast<int>(W / 640 * hPadding) : static_cast<int>(std::floor(0.3f * W / 640 * std::fabs(margin)));
    int animation = Int(conCvars.animationType);
    // Bit 2 of the animation type fades the console and bit 1 below slides its height; both may be
    // set.
    l.alpha = (animation & 2) ? con.fraction : 1;

    int L = Con_LineHeight(), d = Con_FontDescender();
    int o = l.vPadding + l.vPaddingMin3;
    int h = static_cast<int>((cls.glconfig.vidHeight - l.borderWidth - l.vBorder - 2 * l.vMargin) * Int(conCvars.height) * 0.01);
    if (L == 0) h = d + o;
    else h -= (h - d - o) % L;
    // Three lines are the least that leaves a page of one, given the two rows taken off below.
    h = std::max(h, o + 3 * L);
    if (animation & 1) h = static_cast<int>(static_cast<float>(h) * con.fraction);
    l.height = std::min(h, cls.glconfig.vidHeight);
    // The two rows taken off are the input line and the row of carets above it. During a height
    // animation the result can fall below 1.
    con.pageLines = L > 0 ? (l.height - o) / L - 2 : 0;
}

void Con_DrawConsole() {
    // A console that is closing is no longer opened but stays visible until its fraction reaches
    // 0.
    if (!con.opened && con.fraction <= 0) return;
    if (cls.glconfig.vidWidth <= 0 || cls.glconfig.vidHeight <= 0) return;
    CheckLayout();
    const ConsoleLayout& l = con.layout;
    int W = cls.glconfig.vidWidth;
    bool debug = Int(conCvars.debug) != 0;

    Con_FillRect({Float(conCvars.colorRed), Float(conCvars.colorGreen), Float(conCvars.colorBlue), Float(conCvars.colorAlpha) * l.alpha},
                 static_cast<float>(l.hMargin), static_cast<float>(l.vMargin), static_cast<float>(W - 2 * l.hMargin),
                 static_cast<float>(l.height));
    DrawFrame();

    // Left, top, right and bottom edges, not a size. The region is set after the frame, which lies
    // partly outside it, and must be lifted at the end or later drawing would be cut off too.
    float clip[4] = {static_cast<float>(l.hMargin + l.hBorder), static_cast<float>(l.vBorder + l.vMargin),
                     static_cast<float>(W - l.hMargin - l.hBorder), static_cast<float>(l.vBorder + l.vMargin + l.height)};
    re.SetClipRegion(clip);

    // Uses the fraction instead of the layout's alpha, so the version lines fade in even when the
    // animation type has no fading.
    Rgba version{1, 1, 1, con.fraction * 0.66f};
    Con_DrawDebugText(0, version, VERSION_LINE);
    Con_DrawDebugText(1, version, ENGINE_LINE);
    if (debug) Con_DrawDebugText(8, Color::White, Str::Sprintf(DEBUG_ANIMATION, con.opened ? 1 : 0, con.fraction, l.alpha));

    float L = static_cast<float>(Con_LineHeight());
    int d = Con_FontDescender();
    float top = static_cast<float>(l.vPadding + l.vMargin + l.vBorder - d - 1);
    float y = static_cast<float>(l.vMargin + l.height - 1 - d - l.vPaddingMin3 - l.vBorder);
    if (y > top) {
        // The bottom edge equals y here, so only the top edge can fade the input line, while the
        // console is barely open.
        Con_DrawInput(y, Con_AnimationClip(top, y, L, 1, y));
        y -= L;
    }
    if (y > top) {
        int count = static_cast<int>(con.lines.size());
        if (debug) {
            Con_DrawDebugText(3, Color::White, Str::Sprintf(DEBUG_BUFFER, count));
            Con_DrawDebugText(4, Color::White, Str::Sprintf(DEBUG_DISPLAY, 0, con.scroll, con.pageLines, static_cast<int>(L)));
        }
        // A row of carets, one every fourth column, tells that newer lines exist below the view.
        if (std::floor(con.scrollPos) < static_cast<float>(count - 1)) {
            float caretWidth = Con_CharWidth('^');
            SetColor({1, 1, 1, l.alpha * 0.66f});
            for (int k = 0; k < con.width; k += 4) {
                float x = static_cast<float>(l.hMargin + l.hPadding) + (static_cast<float>(k) + 1.5f) * caretWidth;
                Con_DrawChar('^', x, y);
            }
            ResetColor();
        }
        // The caret row is reserved even when empty, so the scrollback does not jump when the
        // carets appear.
        y -= L;
        DrawScrollback(y, top);
    }
    DrawScrollbar(debug);

    ResetColor();
    re.SetClipRegion(nullptr);
}

} // namespace CL
