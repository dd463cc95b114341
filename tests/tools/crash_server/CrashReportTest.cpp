/*
 * Checks the crash report code on fixed data, from raw bytes through the memory map text to the
 * finished dump. ValidReport supplies the report that the first test alters one field at a time
 * and the last one prints, so its numbers come back in the expected text and both must change
 * together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CrashDump.h"
#include "CrashReportReader.h"

namespace {

using CrashServer::CrashReport;

CrashReport ValidReport() {
    CrashReport report;
    // Gives the unused frames and padding a known value, since the whole struct is later compared
    // with memcmp.
    std::memset(&report, 0, sizeof(report));
    report.magic = CrashServer::REPORT_MAGIC;
    report.version = CrashServer::REPORT_VERSION;
    report.signal = 11;
    report.code = 1;
    report.faultAddress = 0x10;
    report.programCounter = 0x401234;
    report.processId = 4242;
    // Differs from the process id, so that mixing up the two would show in the dump.
    report.threadId = 4243;
    report.timeSeconds = 1798459200;  // 2026-12-28 12:00:00 UTC
    report.timeNanoseconds = 5;
    report.frameCount = 3;
    // The frames cover three cases against the maps of the dump test: inside a mapped file, inside
    // a mapping without a path, and outside the mappings.
    report.frames[0] = 0x401234;
    report.frames[1] = 0x7f0000001010;
    report.frames[2] = 0x999;
    return report;
}

TEST(CrashReportTest, OnlyAWellFormedReportIsRead) {
    struct Case {
        const char* name;
        std::function<void(CrashReport&)> change;
        // Unsigned addition wraps around, so adding the converted -1 gives sizeof(CrashReport) -
        // 1, and the "empty" case comes to 0.
        std::size_t sizeChange;  // added to sizeof(CrashReport), as a signed step
        const char* error;       // null: accepted
    };
    // The limits are tried from both sides where it matters: 64 frames pass and 65 do not, signals
    // 0 and 65 lie just outside 1 to 64, and 1000000000 nanoseconds is one more than a second's
    // fraction can hold.
    const Case cases[] = {
        {"valid", [](CrashReport&) {}, 0, nullptr},
        {"most frames", [](CrashReport& r) { r.frameCount = CrashServer::MAX_STACK_FRAMES; }, 0, nullptr},
        {"short", [](CrashReport&) {}, static_cast<std::size_t>(-1), "wrong size"},
        {"empty", [](CrashReport&) {}, static_cast<std::size_t>(-static_cast<long>(sizeof(CrashReport))), "wrong size"},
        {"magic", [](CrashReport& r) { r.magic = 0x12345678; }, 0, "bad magic 0x12345678"},
        {"version", [](CrashReport& r) { r.version = 2; }, 0, "unknown version 2"},
        {"signal 0", [](CrashReport& r) { r.signal = 0; }, 0, "bad signal number 0"},
        {"signal 65", [](CrashReport& r) { r.signal = 65; }, 0, "bad signal number 65"},
        {"frames", [](CrashReport& r) { r.frameCount = CrashServer::MAX_STACK_FRAMES + 1; }, 0, "65 stack frames (at most 64)"},
        {"nanoseconds", [](CrashReport& r) { r.timeNanoseconds = 1000000000; }, 0, "bad time"},
    };
    for (const Case& c : cases) {
        CrashReport report = ValidReport();
        c.change(report);
        std::vector<unsigned char> bytes(sizeof(report) + 1);
        std::memcpy(bytes.data(), &report, sizeof(report));
        std::string error;
        auto read = CrashServer::ReadCrashReport(bytes.data(), sizeof(report) + c.sizeChange, error);
        if (!c.error) {
            ASSERT_TRUE(read) << c.name << ": " << error;
            // Every byte must come through unchanged, not just the fields that are checked.
            EXPECT_EQ(std::memcmp(&*read, &report, sizeof(report)), 0) << c.name;
        } else {
            EXPECT_FALSE(read) << c.name;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
}

TEST(CrashReportTest, MapsLinesParseAndMalformedOnesAreSkipped) {
    // Three lines are good. The others have no address range, an end below the start, and a start
    // that is not hexadecimal. The last line has no newline and must still be read.
    const std::string maps =
        "00400000-00452000 r-xp 00001000 08:02 173521      /usr/bin/engine\n"
        "7f0000001000-7f0000002000 rw-p 00000000 00:00 0 \n"
        "garbage line\n"
        "00500000-00400000 r-xp 00000000 08:02 1 /backwards\n"
        "zz-00600000 r-xp 00000000 08:02 1 /badhex\n"
        "7ffc0000-7ffd0000 rw-p 00000000 00:00 0      [stack]";
    std::vector<CrashServer::Mapping> mappings = CrashServer::ParseMemoryMaps(maps);
    ASSERT_EQ(mappings.size(), 3u);
    EXPECT_EQ(mappings[0].start, 0x400000u);
    EXPECT_EQ(mappings[0].end, 0x452000u);
    EXPECT_EQ(mappings[0].offset, 0x1000u);
    EXPECT_EQ(mappings[0].path, "/usr/bin/engine");
    // An anonymous mapping ends after the inode number and a space, which leaves an empty path.
    EXPECT_EQ(mappings[1].path, "");
    EXPECT_EQ(mappings[2].path, "[stack]");
}

TEST(CrashReportTest, TheDumpNamesTheCrashAndResolvesFramesAgainstTheMaps) {
    const std::string maps =
        "00400000-00452000 r-xp 00001000 08:02 173521      /usr/bin/engine\n"
        "7f0000001000-7f0000002000 rw-p 00000000 00:00 0 \n";
    const std::string dump = CrashServer::FormatCrashDump(ValidReport(), "/usr/bin/engine", maps);
    // Frame 0 resolves to its offset in the file: 0x401234 - 0x400000 + 0x1000 = 0x2234. Frame 1
    // lies in a mapping without a path and frame 2 in none, so both show "?". The 5 nanoseconds
    // are padded to nine digits, and the maps follow word for word.
    const std::string expected =
        "Vessar crash dump, format 1\n"
        "signal: 11 (Segmentation fault)\n"
        "code: 1\n"
        "fault address: 0x0000000000000010\n"
        "program counter: 0x0000000000401234\n"
        "process: 4242\n"
        "thread: 4243\n"
        "time: 2026-12-28 12:00:00.000000005 UTC\n"
        "executable: /usr/bin/engine\n"
        "\n"
        "stack (innermost first):\n"
        "  #0 0x0000000000401234 /usr/bin/engine+0x2234\n"
        "  #1 0x00007f0000001010 ?\n"
        "  #2 0x0000000000000999 ?\n"
        "\n"
        "memory maps:\n" + maps;
    EXPECT_EQ(dump, expected);

    // An empty executable name and empty maps are replaced by fixed words, so the headings never
    // stand without a value.
    const std::string bare = CrashServer::FormatCrashDump(ValidReport(), "", "");
    EXPECT_NE(bare.find("executable: unknown\n"), std::string::npos);
    EXPECT_NE(bare.find("memory maps:\nunavailable\n"), std::string::npos);
    // The stem is made of the UTC date, the time and the process id.
    EXPECT_EQ(CrashServer::DumpFileStem(ValidReport()), "crash-20261228-120000-4242");
}

} // namespace
