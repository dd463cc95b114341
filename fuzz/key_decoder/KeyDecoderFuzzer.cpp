// Bytes typed at a terminal through the curses console's key decoder, as wgetch hands them over: a
// value of 0 in the input stands for "no further byte came in time".
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "application/CursesConsole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    Console::CursesByteDecoder decoder;
    size_t pos = 0;
    auto next = [&]() -> int {
        if (pos >= size || data[pos] == 0) {
            pos++;
            return -1;
        }
        return data[pos++];
    };
    size_t typed = 0;
    while (pos < size) {
        int byte = data[pos++];
        if (byte < 32) continue;
        decoder.Feed(byte, next, [&](char32_t c) {
            FuzzSupport::Check(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
            typed++;
        });
    }
    // Never more characters than bytes.
    FuzzSupport::Check(typed <= size);
    return 0;
}
