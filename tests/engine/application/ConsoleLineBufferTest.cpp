/*
 * Feeds chunks of console input to a line buffer and checks which complete lines it appends to the
 * caller's list, including lines split over reads, input ending without a line break and lines
 * over the limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/ConsoleLineBuffer.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ConsoleLineBufferTest, ReadsBecomeWholeLines) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        Lines expected;
    };
    const std::string longLine(300, 'l');
    // The NUL case passes its length of 9, since a plain literal would end at the NUL. The rest of
    // that line is lost, but "ef" after the break is kept.
    const std::vector<Case> cases = {
        {"several lines in one read", {"set x 1\nx\n"}, {"set x 1", "x"}},
        {"a line over several reads", {longLine.substr(0, 255), longLine.substr(255), "\n"}, {longLine}},
        {"only the line break is stripped", {"  a b \r\n\n", "last\n"}, {"  a b ", "", "last"}},
        {"cut at a NUL byte", {std::string("ab\0cd\nef\n", 9)}, {"ab", "ef"}},
        {"an unterminated end waits", {"done\npartial"}, {"done"}},
    };
    for (const Case& c : cases) {
        Console::LineBuffer buffer;
        Lines lines;
        for (const std::string& read : c.reads) buffer.Feed(read, lines);
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST(ConsoleLineBufferTest, EndOfInputDeliversTheLastLine) {
    Console::LineBuffer buffer;
    Lines lines;
    buffer.Feed("a\nlast", lines);
    buffer.Finish(lines);
    // The first call emptied the buffer, so the second adds nothing.
    buffer.Finish(lines);
    EXPECT_EQ(lines, (Lines{"a", "last"}));
}

TEST(ConsoleLineBufferTest, OverlongLineIsDroppedWhole) {
    Console::LineBuffer buffer;
    Lines lines;
    std::string chunk(Console::LineBuffer::MAX_LINE / 2 + 1, 'x');
    buffer.Feed("before\n" + chunk, lines);
    buffer.Feed(chunk, lines);
    // Two chunks already exceed MAX_LINE, so the third one must be dropped up to its line break
    // and not be taken for a new line.
    buffer.Feed(chunk + "\nafter\n", lines);
    EXPECT_EQ(lines, (Lines{"before", "after"}));
}

} // namespace
