// Scripts from paks: both tokenizers in both line modes, and the skipping helpers, over any text.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "framework/Parse.h"

using FuzzSupport::Check;

namespace {

// Every call must move forward: the loop is bounded by the text's length.
void Drain(const std::string& text, char* (*parse)(const char**, bool), bool allowLineBreaks) {
    const char* cursor = text.c_str();
    const char* end = cursor + text.size();
    for (std::size_t calls = 0; cursor; calls++) {
        Check(calls <= 2 * text.size() + 2);
        const char* token = parse(&cursor, allowLineBreaks);
        Check(std::strlen(token) < MAX_TOKEN_CHARS);
        Check(!cursor || (cursor >= text.c_str() && cursor <= end));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    // The parsers read terminated texts: cut at the first NUL like a C string would be.
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    COM_BeginParseSession();
    Drain(text, COM_ParseExt, true);
    Drain(text, COM_ParseExt, false);
    Drain(text, COM_ParseWord, true);
    Drain(text, COM_ParseWord, false);

    const char* cursor = text.c_str();
    while (cursor && *cursor) {
        if (!SkipBracedSection(&cursor)) break;
        SkipRestOfLine(&cursor);
    }
    return 0;
}
