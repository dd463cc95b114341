/*
 * Checks the console history as a list in memory, as the file conhistory in the home directory,
 * and as seen from an input field. Lines enter it through RunCommand, which also rewrites the
 * file, while Load replaces the list with what the file holds. The history is one global object,
 * so a test starts with a new Home or, on the full disk, with its own file system set-up and a
 * Load. Failures to read or write show up as captured log lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "application/ConsoleField.h"
#include "application/ConsoleHistory.h"

#include "ConsoleTestSupport.h"
#include "FullDisk.h"
#include "TempDir.h"

namespace {

using Console::Field;
using Console::history;

ConsoleTest::CaptureTarget capture;

// The line also lands in the command buffer, which these tests never execute; only its entry in
// the history matters here.
void RunLine(Field& field, const std::u32string& line) {
    // SetText wants a string it may take over, so the constant line is copied first.
    field.SetText(std::u32string(line));
    field.RunCommand("");
}

std::string Text(const Field& field) {
    return Str::EncodeUTF8(field.GetText());
}

TEST(ConsoleHistoryTest, RepeatedLinesAreAddedOnce) {
    ConsoleTest::Home home;
    Field field;
    // A line is compared with the one before it only: the second "a" is dropped, the "a" after "b"
    // is added.
    for (const char32_t* line : {U"a", U"a", U"b", U"a"}) RunLine(field, line);
    std::vector<std::string> expected = {"a", "b", "a"};
    EXPECT_EQ(history.Lines(), expected);
    EXPECT_EQ(home.dir.ReadFile("conhistory"), "a\nb\na\n");
}

TEST(ConsoleHistoryTest, FileKeepsTheLast512LinesAndLoadsThemAgain) {
    ConsoleTest::Home home;
    Field field;
    for (int i = 1; i <= 600; i++) RunLine(field, Str::DecodeUTF8(std::to_string(i)));
    // The limit applies to the file, not to the running list.
    EXPECT_EQ(history.Lines().size(), 600u);

    std::string expected;
    // 600 - 512 + 1 = 89 is the oldest line still in the file.
    for (int i = 89; i <= 600; i++) expected += std::to_string(i) + "\n";
    EXPECT_EQ(home.dir.ReadFile("conhistory"), expected);

    // Load replaces the 600 lines in memory instead of adding to them, hence 512 afterwards.
    history.Load();
    std::vector<std::string> lines = history.Lines();
    ASSERT_EQ(lines.size(), 512u);
    EXPECT_EQ(lines.front(), "89");
    EXPECT_EQ(lines.back(), "600");
}

TEST(ConsoleHistoryTest, LoadKeepsEmptyLinesAndDropsAnUnterminatedEnd) {
    ConsoleTest::Home home;
    home.dir.WriteFile("conhistory", "one\n\nthree\nunfinished");
    history.Load();
    std::vector<std::string> expected = {"one", "", "three"};
    EXPECT_EQ(history.Lines(), expected);
}

TEST(ConsoleHistoryTest, FailuresOnlyWarn) {
    ConsoleTest::Home home;
    Field field;
    RunLine(field, U"kept");

    // A missing file is the normal first start: silent, and the list stays.
    ASSERT_EQ(unlink((home.dir / "conhistory").c_str()), 0);
    capture.Start();
    history.Load();
    EXPECT_TRUE(capture.Take().empty());
    EXPECT_EQ(history.Lines(), std::vector<std::string>{"kept"});

    // A directory in the file's place can be neither read nor written.
    ASSERT_EQ(mkdir((home.dir / "conhistory").c_str(), 0700), 0);
    history.Load();
    std::vector<std::string> warnings = capture.Take();
    // Take empties the capture but leaves it running, so one Start serves the whole test.
    ASSERT_EQ(warnings.size(), 1u);
    // Only the start is compared; the rest is the system's own error text.
    EXPECT_EQ(warnings[0].rfind("^3Warn: Couldn't read conhistory: ", 0), 0u) << warnings[0];

    RunLine(field, U"new");
    warnings = capture.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("^3Warn: Couldn't write conhistory: ", 0), 0u) << warnings[0];
    // The failed read left "kept" in place and the failed write did not keep "new" out of the
    // list.
    std::vector<std::string> expected = {"kept", "new"};
    EXPECT_EQ(history.Lines(), expected);
}

TEST(ConsoleHistoryTest, AFullDiskKeepsTheOldFile) {
    TestSupport::TempDir parent;
    // Declared after parent, so it is destroyed before the directory that contains it.
    TestSupport::FullDisk disk(parent / "home");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Error();
    FS::Initialize(disk.Path(), disk.Path(), {});
    parent.WriteFile("home/conhistory", "old\n");
    history.Load();
    // The old file must exist before this, as there is no room to create it afterwards.
    ASSERT_TRUE(disk.Fill());
    Field field;
    capture.Start();
    RunLine(field, Str::DecodeUTF8(std::string(8192, 'n')));
    std::vector<std::string> warnings = capture.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "^3Warn: Couldn't write conhistory: No space left on device");
    EXPECT_EQ(parent.ReadFile("home/conhistory"), "old\n");
    // The failed write must not leave its temporary file behind.
    EXPECT_EQ(access((parent / "home/conhistory.tmp").c_str(), F_OK), -1);
}

TEST(ConsoleHistoryTest, FieldsWalkTheHistoryAndKeepTheTypedLine) {
    ConsoleTest::Home home;
    Field field;

    // Up on an empty list only moves the cursor to the end.
    field.SetText(std::u32string(U"typed"));
    // Moves the cursor away from the end so that the jump back can be seen.
    field.CursorHome();
    field.HistoryPrev();
    EXPECT_EQ(Text(field), "typed");
    EXPECT_EQ(field.GetCursor(), 5u);

    RunLine(field, U"first");
    RunLine(field, U"second");
    field.SetText(std::u32string(U"draft"));
    struct Step {
        void (Field::*move)();
        const char* shown;
    };
    // Up stops at the oldest line. Down past the newest entry brings back the draft, and one more
    // Down clears the line.
    const std::vector<Step> steps = {
        {&Field::HistoryPrev, "second"}, {&Field::HistoryPrev, "first"}, {&Field::HistoryPrev, "first"},
        {&Field::HistoryNext, "second"}, {&Field::HistoryNext, "draft"}, {&Field::HistoryNext, ""},
    };
    for (const Step& step : steps) {
        (field.*step.move)();
        EXPECT_EQ(Text(field), step.shown);
    }

    // An edited recalled line becomes the saved line, and Up shows the line before.
    field.HistoryPrev();
    field.AddChar(U'!');
    field.HistoryPrev();
    EXPECT_EQ(Text(field), "first");
    field.HistoryNext();
    field.HistoryNext();
    // The edit lives only in the saved line: the way down from "first" passes the entry "second"
    // and then reaches "second!".
    EXPECT_EQ(Text(field), "second!");
}

} // namespace
