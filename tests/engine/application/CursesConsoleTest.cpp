/*
 * Checks how typed bytes become characters while the decoder works out whether the terminal sends
 * UTF-8 or single-byte characters. Each case runs a list of steps through one decoder, since the
 * mode settled by earlier bytes changes how later ones are read. After every step both the typed
 * text and the mode are compared.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "application/CursesConsole.h"

namespace {

using Decoder = Console::CursesByteDecoder;

struct Typing {
    std::vector<int> bytes; // -1: nothing more arrived in time
    std::u32string typed;
    Decoder::Mode mode;
};

// Feeds the bytes as wgetch would deliver them: a byte starts a key, the decoder may ask for more.
void Check(Decoder& decoder, const Typing& t, const std::string& name) {
    std::deque<int> pending(t.bytes.begin(), t.bytes.end());
    std::u32string typed;
    // An empty queue answers -1, the same as a pause, so a sequence at the end of a step can't
    // wait for bytes of the next one.
    auto next = [&] {
        if (pending.empty()) return -1;
        int byte = pending.front();
        pending.pop_front();
        return byte;
    };
    while (!pending.empty()) {
        int byte = next();
        // A -1 met here fell between two keys and is skipped. One inside a sequence is taken by
        // the decoder through next.
        if (byte < 0) continue;
        decoder.Feed(byte, next, [&](char32_t c) { typed += c; });
    }
    EXPECT_EQ(typed, t.typed) << name;
    EXPECT_EQ(decoder.GetMode(), t.mode) << name;
}

TEST(CursesConsoleTest, TypedBytesFollowTheTerminalsEncoding) {
    struct Case {
        const char* name;
        std::vector<Typing> steps;
    };
    // 0xC3 0xA9 is U+00E9 in UTF-8 but two characters once single bytes are decided. 0xE9
    // announces three bytes and 0x41 can't continue them, so both are typed singly. 0xF4 0x9F 0x98
    // 0x80 would be U+11F600, past the last code point, and 0xED 0xA0 0x80 would be the surrogate
    // U+D800.
    const std::vector<Case> cases = {
        {"ASCII leaves the mode undecided", {{{'a', 'b'}, U"ab", Decoder::UNDECIDED}}},
        {"UTF-8 is decoded", {{{0xC3, 0xA9}, U"\u00e9", Decoder::UTF8}, {{0xE2, 0x82, 0xAC, 'x'}, U"\u20acx", Decoder::UTF8}}},
        {"a lone byte means single-byte characters",
         {{{0xE9, -1}, U"\u00e9", Decoder::SINGLE_BYTE}, {{0xC3, 0xA9}, U"\u00c3\u00a9", Decoder::SINGLE_BYTE}}},
        {"a malformed sequence drops UTF-8 for good",
         {{{0xC3, 0xA9}, U"\u00e9", Decoder::UTF8}, {{0xE9, 0x41}, U"\u00e9A", Decoder::SINGLE_BYTE},
          {{0xC3, 0xA9}, U"\u00c3\u00a9", Decoder::SINGLE_BYTE}}},
        {"a sequence cut short is dropped in UTF-8 mode",
         {{{0xC3, 0xA9}, U"\u00e9", Decoder::UTF8}, {{0xE2, 0x82, -1, 'z'}, U"z", Decoder::UTF8}}},
        {"stray bytes above 127 are ignored in UTF-8 mode",
         {{{0xC3, 0xA9}, U"\u00e9", Decoder::UTF8}, {{0xA9, 0xFF, 'q'}, U"q", Decoder::UTF8}}},
        {"sequences past U+10FFFF and surrogates type nothing",
         {{{0xF4, 0x9F, 0x98, 0x80, 'a'}, U"a", Decoder::UTF8}, {{0xED, 0xA0, 0x80, 'b'}, U"b", Decoder::UTF8},
          {{0xF4, 0x8F, 0xBF, 0xBF}, U"\U0010FFFF", Decoder::UTF8}}},
        {"a first byte above 127 that leads nothing decides single bytes", {{{0xA9, 0xC3, 0xA9}, U"\u00a9\u00c3\u00a9", Decoder::SINGLE_BYTE}}},
    };
    for (const Case& c : cases) {
        // A new decoder for each case starts undecided again.
        Decoder decoder;
        for (const Typing& step : c.steps) Check(decoder, step, c.name);
    }
}

} // namespace
