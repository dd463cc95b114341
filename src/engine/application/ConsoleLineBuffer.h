// Shared by the TTY console and its tests: bytes read in line mode gathered into whole lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Console {

class LineBuffer {
public:
    // A longer line is dropped whole, with a warning.
    static constexpr std::size_t MAX_LINE = 65536;

    // Appends the bytes; each line they complete is added to lines without its line break ("\n" or "\r\n"),
    // cut at its first NUL byte.
    void Feed(std::string_view bytes, std::vector<std::string>& lines);
    // End of input: an unterminated last line is added too.
    void Finish(std::vector<std::string>& lines);

private:
    void Complete(std::vector<std::string>& lines);

    std::string pending;
    bool dropping = false;
};

} // namespace Console
