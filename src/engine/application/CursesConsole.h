// Shared by the curses console and its tests: the rule by which typed bytes become characters.
#pragma once

#include <functional>

namespace Console {

// Terminals send either UTF-8 or single-byte characters; the first byte above 127 decides for good,
// except that a malformed sequence drops UTF-8 for single bytes.
class CursesByteDecoder {
public:
    enum Mode { UNDECIDED = 0, SINGLE_BYTE = 1, UTF8 = 2 };

    // A byte from 32 to 255: nextByte reads one more byte of a sequence, -1 when none came in time;
    // type receives each resulting code point.
    void Feed(int byte, const std::function<int()>& nextByte, const std::function<void(char32_t)>& type);
    Mode GetMode() const { return mode; }

private:
    Mode mode = UNDECIDED;
};

} // namespace Console
