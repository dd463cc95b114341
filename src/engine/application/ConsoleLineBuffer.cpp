/*
 * Cuts console input into lines: Feed splits its bytes at each newline and keeps the unfinished
 * tail in pending for the next call, while Finish hands over what is left at the end of input.
 */
#include "application/ConsoleLineBuffer.h"

#include "framework/Log.h"

namespace {
constexpr const char OVERLONG_LINE[] = "CON_Input: dropped a typed line longer than %d bytes";
} // namespace

namespace Console {

void LineBuffer::Feed(std::string_view bytes, std::vector<std::string>& lines) {
    while (!bytes.empty()) {
        std::size_t lineBreak = bytes.find('\n');
        std::string_view piece = bytes.substr(0, lineBreak);
        if (!dropping) {
            // Tested before the append, so pending never grows past MAX_LINE. A trailing '\r'
            // still counts here, since Complete strips it later.
            if (pending.size() + piece.size() > MAX_LINE) {
                Log::Warn(OVERLONG_LINE, static_cast<int>(MAX_LINE));
                pending.clear();
                dropping = true;
            } else {
                pending.append(piece);
            }
        }
        if (lineBreak == std::string_view::npos) return;
        if (!dropping) Complete(lines);
        // The line break ends the dropped line; the next one is gathered normally.
        dropping = false;
        bytes.remove_prefix(lineBreak + 1);
    }
}

void LineBuffer::Finish(std::vector<std::string>& lines) {
    if (!dropping && !pending.empty()) Complete(lines);
    pending.clear();
    dropping = false;
}

void LineBuffer::Complete(std::vector<std::string>& lines) {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    lines.emplace_back(pending.c_str());
    pending.clear();
}

} // namespace Console
