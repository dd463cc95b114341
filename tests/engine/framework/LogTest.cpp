/*
 * Follows log lines from a logger through level filtering and suppression of repeats to the
 * targets that receive them. Recording targets take over the slots of the global log, so each test
 * that installs one must give the slot back before the target dies. A target that returns false
 * from Process makes the dispatcher keep the lines and offer them again, and the log file target
 * uses this until its file is open. The suppression table is also tested alone, with times passed
 * in, so those results don't depend on the clock.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"
#include "framework/LogFileTarget.h"
#include "framework/LogSuppression.h"

namespace {

// A target that records what it is handed; it can be told to refuse.
class RecordingTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>& lines) override {
        // Guards the recorded lines, since Process and Take may be called from different threads.
        std::lock_guard<std::mutex> lock(mutex);
        calls++;
        // The batch is noted before the decision to refuse, so a test can see what was offered
        // even when nothing was accepted.
        lastBatch.clear();
        for (const Log::Event& line : lines) lastBatch.push_back(line.text);
        if (!accept) return false;
        received.insert(received.end(), lastBatch.begin(), lastBatch.end());
        return true;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        // Handing out the lines and emptying the list in one step means each call returns only
        // what arrived since the last one.
        return std::exchange(received, {});
    }

    std::mutex mutex;
    bool accept = true;
    int calls = 0;
    std::vector<std::string> lastBatch;
    std::vector<std::string> received;
};

// Owns the terminal slot while it lives; earlier pending lines are flushed away first.
class TerminalCapture : public RecordingTarget {
public:
    TerminalCapture() {
        // The slot must be taken first, because the flush line below has to arrive here. Lines
        // still waiting for this slot come along with it, and Take then throws them all away.
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, this);
        Log::Dispatch({"(flush)"}, 1 << static_cast<int>(Log::TargetId::TTY_CONSOLE));
        Take();
    }
    // Clears the slot so that the log doesn't keep a pointer to a destroyed target.
    ~TerminalCapture() override { Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr); }
};

TEST(LogTest, LevelCvarParsesItsNamesCaseSensitively) {
    Log::Logger logger("test.levels");
    struct Case {
        const char* text;
        Log::Level level; // what the logger then lets through, at the lowest
    };
    // The cvar carries over from row to row, so "bogus" is tried while "debug" is in force, and
    // the level is still DEBUG afterwards. Keep this in mind when moving rows.
    const Case cases[] = {
        {"warning", Log::Level::WARNING}, {"Warning", Log::Level::WARNING}, {"warn", Log::Level::WARNING},
        {"info", Log::Level::NOTICE},     {"notice", Log::Level::NOTICE},   {"NOTICE", Log::Level::NOTICE},
        {"verbose", Log::Level::VERBOSE}, {"debug", Log::Level::DEBUG},     {"bogus", Log::Level::DEBUG},
        {"all", Log::Level::DEBUG},
    };
    for (const Case& c : cases) {
        Cvar::SetValue("logs.level.test.levels", c.text);
        for (Log::Level level : {Log::Level::DEBUG, Log::Level::VERBOSE, Log::Level::NOTICE, Log::Level::WARNING}) {
            // Levels are ordered from DEBUG up to WARNING, and a logger lets through its own level
            // and those above it.
            EXPECT_EQ(logger.Enabled(level), level >= c.level) << c.text << " at level " << static_cast<int>(level);
        }
    }
    EXPECT_EQ(Cvar::GetValue("logs.level.test.levels"), "all");
}

TEST(LogTest, LevelCvarDefaultsToTheLoggersLevel) {
    Log::Logger quiet("test.quiet", "", Log::Level::WARNING);
    EXPECT_EQ(Cvar::GetValue("logs.level.test.quiet"), "warning");
    EXPECT_FALSE(quiet.Enabled(Log::Level::NOTICE));
    EXPECT_TRUE(quiet.Enabled(Log::Level::WARNING));
    // A copy shares the cvar.
    Log::Logger copy = quiet.Unsuppressed();
    // Set after the copy was made, so the copy can only follow it by reading the same cvar.
    Cvar::SetValue("logs.level.test.quiet", "debug");
    EXPECT_TRUE(copy.Enabled(Log::Level::DEBUG));
}

TEST(LogTest, LinesCarryLevelAndLoggerPrefixes) {
    TerminalCapture terminal;
    Log::Logger fs("test.fs", "[FS]", Log::Level::DEBUG);
    fs.Warn("missing %s", "pak");
    fs.Notice("plain %d", 1);
    fs.Verbose("verbose");
    fs.Debug("deep %s", "down");
    Log::Logger bare("test.bare");
    bare.Warn("100% literal");
    bare.Debug("filtered out");
    Log::PrintCommandOutput("]echo hi");
    // Only warnings and debug lines name their level. The logger's own prefix follows it, and
    // command output gets neither. The debug line of the second logger is missing because its
    // default level stops it.
    std::vector<std::string> expected = {
        "^3Warn: [FS] missing pak", "[FS] plain 1", "[FS] verbose", "^5Debug: [FS] deep down", "^3Warn: 100% literal", "]echo hi",
    };
    EXPECT_EQ(terminal.Take(), expected);
}

TEST(LogTest, RepeatedFormatIsSuppressedAfterTheCount) {
    TerminalCapture terminal;
    Log::Logger logger("test.suppress");
    // The numbers differ in each line, so the repeats are recognized by the format string and not
    // by the finished text. The tenth line carries the notice and the last two are dropped.
    for (int i = 0; i < 12; i++) logger.Warn("disk %d is full", i);
    std::vector<std::string> lines = terminal.Take();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[8], "^3Warn: disk 8 is full");
    EXPECT_EQ(lines[9], "^3Warn: disk 9 is full [further messages like this will be suppressed]");

    // Debug lines, command output and an unsuppressed copy are never counted.
    Log::Logger unsuppressed = logger.Unsuppressed();
    Cvar::SetValue("logs.level.test.suppress", "debug");
    for (int i = 0; i < 15; i++) {
        logger.Debug("debug repeat");
        Log::PrintCommandOutput("output repeat");
        unsuppressed.Warn("disk %d is full", i);
    }
    // 15 rounds with 3 lines each. The unsuppressed copy prints even the format that its original
    // had already exhausted.
    EXPECT_EQ(terminal.Take().size(), 45u);
}

TEST(LogTest, SuppressionCanBeTurnedOff) {
    TerminalCapture terminal;
    Cvar::SetValue("logs.suppression.enabled", "off");
    for (int i = 0; i < 20; i++) Log::Warn("unsuppressed %d", i);
    // The cvar is global, so it is switched back on for the tests that follow.
    Cvar::SetValue("logs.suppression.enabled", "on");
    EXPECT_EQ(terminal.Take().size(), 20u);
}

TEST(LogSuppressionTest, CountsWithinTheIntervalOnly) {
    Log::SuppressionTable table;
    using V = Log::SuppressionVerdict;
    const int N = 3, I = 2000, B = 4;
    // Repeats one interval and a millisecond apart never build up.
    for (int i = 0; i < 10; i++) EXPECT_EQ(table.Check("slow", 1000 + i * (I + 1), N, I, B), V::PRINT) << i;

    EXPECT_EQ(table.Check("fast", 100000, N, I, B), V::PRINT);
    EXPECT_EQ(table.Check("fast", 100001, N, I, B), V::PRINT);
    // The third check reaches N = 3: that line is still printed, with the notice, and the next one
    // is dropped.
    EXPECT_EQ(table.Check("fast", 100002, N, I, B), V::PRINT_LAST);
    EXPECT_EQ(table.Check("fast", 100003, N, I, B), V::DROP);
    // Still dropped much later: an entry that reached the count stays live.
    EXPECT_EQ(table.Check("fast", 10000000, N, I, B), V::DROP);
}

TEST(LogSuppressionTest, CountOfOneDropsEveryRepeatWithoutNotice) {
    Log::SuppressionTable table;
    using V = Log::SuppressionVerdict;
    // The first line is already the last one allowed, yet the verdict is PRINT and not PRINT_LAST,
    // so no notice is added.
    EXPECT_EQ(table.Check("once", 0, 1, 2000, 10), V::PRINT);
    for (int i = 1; i < 5; i++) EXPECT_EQ(table.Check("once", i, 1, 2000, 10), V::DROP);
}

TEST(LogSuppressionTest, SuppressedKeyIsEvictedByEnoughNewKeys) {
    Log::SuppressionTable table;
    using V = Log::SuppressionVerdict;
    const int N = 2, I = 1000, B = 3;
    int now = 50000;
    table.Check("spam", now++, N, I, B);
    EXPECT_EQ(table.Check("spam", now++, N, I, B), V::PRINT_LAST);
    EXPECT_EQ(table.Check("spam", now++, N, I, B), V::DROP);
    // Two new keys fill the other entries; the spam entry is the least recently touched only after them.
    table.Check("a", now++, N, I, B);
    table.Check("b", now++, N, I, B);
    // The table has 3 entries, so spam, a and b fit together and spam is still remembered as
    // suppressed.
    EXPECT_EQ(table.Check("spam", now++, N, I, B), V::DROP);
    table.Check("c", now++, N, I, B);
    table.Check("d", now++, N, I, B);
    // Each new key replaces the least recently touched entry. After three of them none of the old
    // entries is left, so spam starts again from one and prints.
    table.Check("e", now++, N, I, B);
    EXPECT_EQ(table.Check("spam", now++, N, I, B), V::PRINT);
}

TEST(LogSuppressionTest, ShrinkingTheTableForgetsItsLastEntries) {
    Log::SuppressionTable table;
    using V = Log::SuppressionVerdict;
    const int N = 2, I = 1000;
    // "first" takes entry 0, "second" entry 1 (the oldest free entry).
    table.Check("first", 10, N, I, 2);
    table.Check("second", 11, N, I, 2);
    // The table now has a single entry. It still holds the count of "first", so this second check
    // reaches N = 2.
    EXPECT_EQ(table.Check("first", 12, N, I, 1), V::PRINT_LAST);
    EXPECT_EQ(table.Check("second", 13, N, I, 1), V::PRINT); // its entry was dropped: counted anew
    // Growing appends fresh entries, so the two keys no longer evict each other.
    EXPECT_EQ(table.Check("third", 14, N, I, 3), V::PRINT);
    EXPECT_EQ(table.Check("third", 15, N, I, 3), V::PRINT_LAST);
}

TEST(LogDispatchTest, MaskSelectsTargetsAndRefusingTargetsKeepLines) {
    RecordingTarget console, file;
    Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, &console);
    Log::SetTarget(Log::TargetId::LOGFILE, &file);
    // Bit n of the mask stands for the target with id n: 1 is the graphical console, 4 the log
    // file, and 5 reaches both. The line draws out whatever was still waiting, and the two calls
    // below discard it.
    Log::Dispatch({"flush"}, 5);
    console.Take();
    file.Take();

    // A module line with mask 4 reaches only the log file, exactly as sent; bits above 2 are ignored.
    Log::Dispatch({"^1module line"}, 4 | 8 | 16);
    EXPECT_TRUE(console.Take().empty());
    EXPECT_EQ(file.Take(), std::vector<std::string>{"^1module line"});

    // Refused lines wait and arrive together with the next accepted one.
    console.accept = false;
    Log::Dispatch({"one"}, 1);
    Log::Dispatch({"two"}, 1);
    // The second dispatch offered the refused line again, in front of the new one.
    EXPECT_EQ(console.lastBatch, (std::vector<std::string>{"one", "two"}));
    console.accept = true;
    Log::Dispatch({"three"}, 1);
    EXPECT_EQ(console.Take(), (std::vector<std::string>{"one", "two", "three"}));

    // The 513th refused line empties the buffer.
    console.accept = false;
    // Up to 512 refused lines are held. The next one clears them all, itself included, which is
    // why only "after" arrives once the target accepts again.
    for (int i = 0; i < 513; i++) Log::Dispatch({std::to_string(i)}, 1);
    console.accept = true;
    Log::Dispatch({"after"}, 1);
    EXPECT_EQ(console.Take(), std::vector<std::string>{"after"});

    // Nothing is dispatched once the process exits.
    Log::exiting = true;
    Log::Dispatch({"late"}, 7);
    // The flag is global, and leaving it set would silence the log for the remaining tests.
    Log::exiting = false;
    EXPECT_TRUE(console.Take().empty());
    EXPECT_TRUE(file.Take().empty());

    // Both recorders are locals, so their slots must be released before they go out of scope. The
    // log file slot returns to its regular target.
    Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, nullptr);
    Log::SetTarget(Log::TargetId::LOGFILE, &Log::GetLogFileTarget());
}

// The text lives in a string owned by the test, because the target takes ownership of this object
// and the test still needs to read what was written. The string must therefore outlive the target.
class MemoryLogFile : public Log::LogFile {
public:
    explicit MemoryLogFile(std::string& contents) : contents(contents) {}
    int Write(std::string_view text) override {
        // Mimics a failed write: a nonzero errno value is returned and nothing is stored.
        if (error) return error;
        contents += text;
        return 0;
    }
    bool Flush() override { return true; }
    int error = 0;

private:
    std::string& contents;
};

TEST(LogFileTargetTest, KeepsLinesUntilOpenedThenWritesThemInOrder) {
    Log::LogFileTarget target;
    std::vector<Log::Event> early = {{"^3Warn: early"}, {"second"}};
    // Without an open file the target refuses, so the dispatcher would hold these lines and bring
    // them again. Here the test itself offers them a second time after Open.
    EXPECT_FALSE(target.Process(early));

    std::string contents;
    target.Open(std::make_unique<MemoryLogFile>(contents));
    EXPECT_TRUE(target.Process(early));
    EXPECT_EQ(contents, "^3Warn: early\nsecond\n");
    EXPECT_TRUE(target.Flush());

    Cvar::SetValue("logs.logFile.active", "off");
    // A switched-off target claims success, so its lines are discarded instead of piling up in the
    // dispatcher.
    EXPECT_TRUE(target.Process({{"dropped"}}));
    Cvar::SetValue("logs.logFile.active", "on");
    EXPECT_EQ(contents, "^3Warn: early\nsecond\n");
}

TEST(LogFileTargetTest, FailedWritesAreCountedAndReportedOnceOnTheTerminal) {
    TestSupport::CapturedLog terminal;
    Log::LogFileTarget target;
    std::string contents;
    auto file = std::make_unique<MemoryLogFile>(contents);
    // Ownership moves to the target on the next line. This pointer stays usable while the target
    // keeps the file, and it lets the test switch the error on and off.
    MemoryLogFile* open = file.get();
    target.Open(std::move(file));
    open->error = ENOSPC;
    // Failed writes still count as processed, so the lines are lost and not offered again.
    EXPECT_TRUE(target.Process({{"one"}, {"two"}}));
    EXPECT_TRUE(target.Process({{"three"}}));
    // Lines are counted, not calls: two from the first batch and one from the second. The report
    // on the terminal still appears just once.
    EXPECT_EQ(target.FailedWrites(), 3u);
    EXPECT_EQ(terminal.Lines(), std::vector<std::string>{"^3Warn: Error writing to the log file: No space left on device"});

    // The failure does not stop later lines once the file takes them again.
    open->error = 0;
    EXPECT_TRUE(target.Process({{"four"}}));
    EXPECT_EQ(contents, "four\n");
    EXPECT_EQ(terminal.Lines().size(), 1u);
}

} // namespace
