/*
 * Drives the console's input field through its public calls and checks text, cursor, scroll
 * offset, printed candidates and the commands that result. Helper commands at namespace scope
 * stand in for real ones: one stores its arguments, one offers candidates a test has set, and one
 * only shares a name prefix. Running a line takes two stages, since the field puts it in the
 * command buffer and RunBuffer then executes that buffer. The helpers, the log capture and the
 * history outlive a single test, so each test sets what it depends on first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/ConsoleField.h"
#include "framework/CommandSystem.h"
#include "framework/Cvar.h"

#include "ConsoleTestSupport.h"

namespace {

using Console::Field;

ConsoleTest::CaptureTarget capture;

// Records the arguments of every run.
class RecordCmd : public Cmd::StaticCmd {
public:
    RecordCmd() : StaticCmd("fieldTestRecord", "records its arguments") {}
    void Run(const Cmd::Args& args) const override { runs.push_back(args.ArgVector()); }
    // Mutable because Run is const. RunBuffer clears it before executing, so it holds the runs of
    // one buffer only.
    mutable std::vector<std::vector<std::string>> runs;
};
RecordCmd record;

// Completes its first argument from a fixed list.
class PickCmd : public Cmd::StaticCmd {
public:
    PickCmd() : StaticCmd("fieldTestPick", "completes from a list") {}
    void Run(const Cmd::Args&) const override {}
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        Cmd::CompletionResult result;
        // Only the first argument has candidates; AddToCompletion gets the prefix along with the
        // list.
        if (argNum == 1) Cmd::AddToCompletion(result, prefix, candidates);
        return result;
    }
    // Set by the test before AutoComplete, and kept until the next test or row replaces it.
    Cmd::CompletionResult candidates;
};
PickCmd pick;
// Its name is the other command's name plus a "y", which makes "fieldTestPick" ambiguous while
// "fieldTestPicky" has a single match.
class PickOtherCmd : public Cmd::StaticCmd {
public:
    PickOtherCmd() : StaticCmd("fieldTestPicky", "a second command of the family") {}
    void Run(const Cmd::Args&) const override {}
};
PickOtherCmd pickOther;

Cvar::Cvar<std::string> fieldTestValue("fieldTestValue", "substituted in typed lines", 0, "sub");

// Goes through AddChar for each code point instead of SetText, so the field is built as by typing
// and the cursor ends behind the last character.
Field Typed(std::u32string text) {
    Field field;
    for (char32_t c : text) field.AddChar(c);
    return field;
}

// Clears the record first, so a command that had run before the buffer was executed would be
// missing from the result.
std::vector<std::vector<std::string>> RunBuffer() {
    record.runs.clear();
    Cmd::ExecuteCommandBuffer();
    return record.runs;
}

void Repeat(int times, void (Field::*move)(), Field& field) {
    for (int i = 0; i < times; i++) (field.*move)();
}

TEST(ConsoleFieldTest, ScrollFollowsTheCursorWithTheMargin) {
    struct Step {
        const char* name;
        std::function<void(Field&)> action;
        std::size_t cursor;
        std::size_t scroll;
    };
    // Width 10, margin 16: the cursor may stand at scroll + width; one more scrolls so that it stands
    // width - 1 columns before the edge; going left of the view scrolls back by the margin, to 0 here.
    const std::vector<Step> steps = {
        {"ten typed", [](Field& f) { for (int i = 0; i < 10; i++) f.AddChar(U'a' + i); }, 10, 0},
        {"eleventh typed", [](Field& f) { f.AddChar(U'k'); }, 11, 10},
        {"two left", [](Field& f) { Repeat(2, &Field::CursorLeft, f); }, 9, 0},
        {"end", [](Field& f) { f.CursorEnd(); }, 11, 10},
        {"right past the end", [](Field& f) { f.CursorRight(); }, 11, 10},
        {"home", [](Field& f) { f.CursorHome(); }, 0, 0},
        {"left at the start", [](Field& f) { f.CursorLeft(); }, 0, 0},
        {"delete next keeps both", [](Field& f) { f.DeleteNext(3); }, 0, 0},
        {"end after deleting", [](Field& f) { f.CursorEnd(); }, 8, 0},
        {"width 0 becomes 1", [](Field& f) { f.SetWidth(0); }, 8, 7},
        {"negative width becomes 1", [](Field& f) { f.SetWidth(-4); }, 8, 7},
    };
    Field field;
    field.SetWidth(10);
    // The steps share one field and build on each other, so their order matters: "end after
    // deleting" expects 8 because 3 of the 11 typed characters were removed before it.
    for (const Step& step : steps) {
        step.action(field);
        EXPECT_EQ(field.GetCursor(), step.cursor) << step.name;
        EXPECT_EQ(field.GetScroll(), step.scroll) << step.name;
        // A scroll offset beyond the cursor would put the cursor left of the visible part.
        EXPECT_LE(field.GetScroll(), field.GetCursor()) << step.name;
    }
    // The last step asked for -4; the width is raised to 1 rather than stored as given.
    EXPECT_EQ(field.GetWidth(), 1);
}

TEST(ConsoleFieldTest, LongDeletesAndSetTextKeepTheCursorInView) {
    Field field;
    field.SetWidth(10);
    std::u32string text(50, U'x');
    field.SetText(std::move(text));
    // SetText takes over the caller's string and leaves it empty.
    EXPECT_TRUE(text.empty());
    // Longer than the width: the cursor stands min(margin, width - 1) columns before the right edge.
    EXPECT_EQ(field.GetCursor(), 50u);
    // The margin of 16 is cut to width - 1 = 9, so the offset is 50 + 9 - 10 = 49.
    EXPECT_EQ(field.GetScroll(), 50u + 9u - 10u);

    // Removes far more than one view's width, so the old offset of 49 would lie behind the new
    // cursor at 5.
    field.DeletePrev(45);
    EXPECT_EQ(field.GetCursor(), 5u);
    EXPECT_EQ(field.GetText().size(), 5u);
    EXPECT_LE(field.GetScroll(), field.GetCursor());

    // Only 5 characters are left; a larger count stops at the start of the line.
    field.DeletePrev(100);
    EXPECT_EQ(field.GetCursor(), 0u);
    EXPECT_TRUE(field.GetText().empty());

    std::u32string shortText = U"abc";
    field.SetText(std::move(shortText));
    EXPECT_EQ(field.GetScroll(), 0u);
}

TEST(ConsoleFieldTest, EditsWorkOnCodePointsOfUTF8Text) {
    // "é", "€" and "𝄞" take two, three and four bytes in UTF-8 but one position each.
    Field field = Typed(U"a\u00e9\u20ac\U0001D11Eb");
    EXPECT_EQ(field.GetCursor(), 5u);
    field.CursorLeft();
    field.CursorLeft();
    // Two steps left of 5 put the cursor at 3, so this removes the three-byte "€" as one character
    // and leaves the cursor at 2.
    field.DeletePrev(1);
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(Str::EncodeUTF8(field.GetText()), "a\xc3\xa9\xf0\x9d\x84\x9e" "b");
    field.DeleteNext(1);
    EXPECT_EQ(Str::EncodeUTF8(field.GetText()), "a\xc3\xa9" "b");
    // Swaps the characters on both sides of the cursor and steps over them: with the cursor at 2,
    // "é" and "b" change places and it moves to 3.
    field.Transpose();
    EXPECT_EQ(Str::EncodeUTF8(field.GetText()), "ab\xc3\xa9");
    EXPECT_EQ(field.GetCursor(), 3u);
    // At the end of the line nothing follows the cursor, so the last two characters are swapped
    // instead.
    field.Transpose();
    EXPECT_EQ(Str::EncodeUTF8(field.GetText()), "a\xc3\xa9" "b");

    field.SetWidth(2);
    field.CursorHome();
    field.CursorRight();
    // The view starts at the scroll offset and is one column wider than the width.
    EXPECT_EQ(field.VisibleText(), "a\xc3\xa9" "b");
    field.SetText(std::u32string(U"\u00e9\u00e9\u00e9\u00e9\u00e9"));
    // With width 2 the margin is cut to 1, so the offset is 5 + 1 - 2 = 4 and only the fifth
    // character is visible.
    EXPECT_EQ(field.GetScroll(), 4u);
    EXPECT_EQ(field.VisibleText(), "\xc3\xa9");
}

TEST(ConsoleFieldTest, RunCommandBuffersTheLineAndRecordsItAsTyped) {
    ConsoleTest::Home home;
    struct Case {
        std::u32string typed;
        const char* defaultCommand;
        std::vector<std::vector<std::string>> runs;
    };
    // A leading slash or backslash makes the line a command whatever the default is. Without one,
    // the default command gets the whole line as a single argument, so ";" and quotes stay text;
    // with an empty default the line itself is run and ";" separates commands.
    const std::vector<Case> cases = {
        {U"/fieldTestRecord a b", "fieldTestRecord", {{"fieldTestRecord", "a", "b"}}},
        {U"\\fieldTestRecord $fieldTestValue$", "", {{"fieldTestRecord", "sub"}}},
        {U"hello; world \"x\"", "fieldTestRecord", {{"fieldTestRecord", "hello; world \"x\""}}},
        {U"fieldTestRecord c;fieldTestRecord d", "", {{"fieldTestRecord", "c"}, {"fieldTestRecord", "d"}}},
    };
    std::vector<std::string> expectedHistory;
    for (const Case& c : cases) {
        Field field = Typed(c.typed);
        field.RunCommand(c.defaultCommand);
        EXPECT_TRUE(field.GetText().empty());
        EXPECT_EQ(field.GetCursor(), 0u);
        EXPECT_EQ(RunBuffer(), c.runs) << Str::EncodeUTF8(c.typed);
        expectedHistory.push_back(Str::EncodeUTF8(c.typed));
    }
    // The history holds the lines as typed, with the slash and before $fieldTestValue$ is
    // replaced.
    EXPECT_EQ(Console::history.Lines(), expectedHistory);

    // An empty line neither runs the default command nor enters the history.
    Field empty;
    empty.RunCommand("fieldTestRecord");
    EXPECT_TRUE(RunBuffer().empty());
    EXPECT_EQ(Console::history.Lines().size(), cases.size());
}

TEST(ConsoleFieldTest, AutoCompleteCompletesTheWordAtTheCursor) {
    struct Case {
        std::u32string typed;
        Cmd::CompletionResult candidates;
        std::string completed;
        std::size_t listed; // candidate lines printed
    };
    // A single match gets a blank after it, but "maps/" does not, so a path can be typed on.
    // Several matches extend the word to their common start, "alp" for alpha and alps, and are
    // listed; the doubled alpha is listed once.
    const std::vector<Case> cases = {
        // The '/' is added; two commands share "fieldTestPick", in any case.
        {U"FIELDTESTP", {}, "/fieldTestPick", 2},
        {U"fieldTestPicky", {}, "/fieldTestPicky ", 0},
        {U"/fieldTestPick m", {{"maps/", ""}}, "/fieldTestPick maps/", 0},
        {U"/fieldTestPick ", {{"alpha", "first"}, {"alpha", "first"}, {"alps", ""}}, "/fieldTestPick alp", 2},
        // A shared lead byte alone would be typed as a replacement character.
        {U"/fieldTestPick ", {{"\xc3\xa9t\xc3\xa9", ""}, {"\xc3\xa8re", ""}}, "/fieldTestPick ", 2},
        {U"/x; fieldTestPick b", {{"beta", "second"}}, "/x; fieldTestPick beta ", 0},
        {U"/fieldTestPick zz", {{"alpha", ""}}, "/fieldTestPick zz", 0},
    };
    for (const Case& c : cases) {
        pick.candidates = c.candidates;
        Field field = Typed(c.typed);
        capture.Start();
        field.AutoComplete();
        EXPECT_EQ(Str::EncodeUTF8(field.GetText()), c.completed) << Str::EncodeUTF8(c.typed);
        EXPECT_EQ(field.GetCursor(), field.GetText().size()) << Str::EncodeUTF8(c.typed);
        std::vector<std::string> printed = capture.Take();
        if (c.listed == 0) {
            EXPECT_TRUE(printed.empty()) << Str::EncodeUTF8(c.typed);
            continue;
        }
        // One line more than the candidates: the first repeats the completed input behind an
        // arrow.
        ASSERT_EQ(printed.size(), c.listed + 1) << Str::EncodeUTF8(c.typed);
        EXPECT_EQ(printed[0], "^3-> ^*" + c.completed);
    }

    pick.candidates = {{"alpha", "first"}, {"alps", ""}};
    Field field = Typed(U"/fieldTestPick ");
    field.AutoComplete();
    // The capture was started in the loop and Take does not end it, so no new Start is needed.
    std::vector<std::string> printed = capture.Take();
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[1], "   alpha first");
    // Names are padded to the longest one: "alps" gets one blank to match "alpha", then the
    // separating blank before its empty description.
    EXPECT_EQ(printed[2], "   alps  ");
}

TEST(ConsoleFieldTest, AutoCompleteInTheMiddleOfTheLine) {
    pick.candidates = {{"beta", ""}};
    Field field = Typed(U"/fieldTestPick b rest");
    // The line has 21 characters, so five steps left put the cursor at 16, right behind "b".
    for (int i = 0; i < 5; i++) field.CursorLeft();
    field.AutoComplete();
    // A blank already follows the cursor, so none is added.
    EXPECT_EQ(Str::EncodeUTF8(field.GetText()), "/fieldTestPick beta rest");
    // "/fieldTestPick beta" has 19 characters; the cursor stays in front of the blank that was
    // already there.
    EXPECT_EQ(field.GetCursor(), 19u);
}

TEST(ConsoleFieldTest, CompletingAnEmptyLineListsTheCommands) {
    Field field;
    capture.Start();
    field.AutoComplete();
    EXPECT_EQ(Str::EncodeUTF8(field.GetText()), "/");
    std::vector<std::string> printed = capture.Take();
    // The header and the three commands defined above are the least that can be printed.
    ASSERT_GE(printed.size(), 4u);
    EXPECT_EQ(printed[0], "^3-> ^*/");
    bool listsRecord = false;
    for (const std::string& line : printed) {
        // Only the start and end are compared, because the padding between them depends on the
        // longest command name listed.
        listsRecord |= Str::StartsWith(line, "   fieldTestRecord ") && Str::EndsWith(line, " records its arguments");
    }
    EXPECT_TRUE(listsRecord) << ::testing::PrintToString(printed);
}

} // namespace
