// Arbitrary UTF-8 and colour codes through the console's line intake, a rewrap, the search rule and the
// paste filter. Input: two bytes choose the console width before and after the resize (in characters),
// the rest is log text, one log line per line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/ClientLocal.h"
#include "client/screen/cl_console.h"
#include "framework/Color.h"
#include "framework/String.h"

namespace {

void SetWidth(int characters) {
    CL::cls.glconfig.vidWidth = characters * 8;
    CL::Con_Rewrap();
}

// What a reader sees: each display line without its codes, joined.
std::string Shown() {
    std::string shown;
    for (const std::string& line : CL::con.lines) shown += Color::StripColors(line);
    return shown;
}

void CheckWidth(int width) {
    for (const std::string& line : CL::con.lines) {
        if (Color::PrintableLength(line) > width) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int before = data[0] % 120 + 1, after = data[1] % 120 + 1;
    std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    CL::con.layout = CL::ConsoleLayout{};
    CL::con.lines.clear();
    CL::con.width = -1;
    SetWidth(before);

    std::string expected;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        CL::Con_AddLine(line);
        // The intake reads a line up to its first NUL; an embedded line feed was split off above.
        expected += Color::StripColors(line.c_str());
        start = end + 1;
    }
    if (Shown() != expected) std::abort();
    CheckWidth(before);

    SetWidth(after);
    if (Shown() != expected) std::abort();
    CheckWidth(after);

    for (const std::string& line : CL::con.lines) CL::Con_LineMatches(line, text);

    std::string pasted = CL::Con_CleanPasteText(text);
    if (pasted.size() > 1023) std::abort();
    if (Str::EncodeUTF8(Str::DecodeUTF8(pasted)) != pasted) std::abort();
    return 0;
}
