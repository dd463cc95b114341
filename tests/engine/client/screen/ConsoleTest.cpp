// The graphical console: line intake and wrapping, rewrapping, scrolling, searching, the dump file,
// the input line's keys and the paste filter.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "FullDisk.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "client/ClientLocal.h"
#include "client/input/Input.h"
#include "client/screen/cl_console.h"
#include "filesystem/FileSystem.h"
#include "framework/Color.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"

namespace {

using namespace CL;
using namespace Keyboard;

// Both objects are built on first call and shared by all tests. Files that one test writes below
// Home() are still there for the next, while Terminal() is emptied in each SetUp.
TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

// Shows that a typed line has reached the command system. Join(1) leaves out the command's own
// name, so "/record hello" is stored as "hello". Run is const, hence the mutable list.
class RecordCmd : public Cmd::StaticCmd {
public:
    RecordCmd() : StaticCmd("record", Cmd::BASE, "test recorder") {}
    void Run(const Cmd::Args& args) const override { runs.push_back(args.Join(1)); }
    mutable std::vector<std::string> runs;
};
RecordCmd recorder;

class ConsoleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        // With suppression on, the log could hold back lines that the tests look for or count.
        Cvar::SetValue("logs.suppression.enabled", "0");
        FS::Initialize(Home().Path(), Home().Path(), {});
        Con_Init();
    }
    // Terminal() is a static that is destroyed at exit, so the log must let go of it before then.
    void TearDown() override {
        Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, nullptr);
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ConsoleEnvironment);

// Runs the text at once, together with whatever was already in the buffer, so its effects can be
// checked on return.
void Exec(const std::string& text) {
    Cmd::BufferCommandText(text);
    Cmd::ExecuteCommandBuffer();
}

// Sets only the state that key handling looks up for modifiers; no key event is sent. A test
// releases the key with a second call.
void Hold(int keynum, bool down) { GetKeyRecord(KeyNumKey(keynum)).down = down; }
void Press(int keynum) { Console_Key(KeyNumKey(keynum)); }

// Rewrapping repeats colour codes at the start of continued lines, so text from before and after
// compares equal only without them.
std::string Plain(const std::string& line) { return Color::StripColors(line); }

class ConsoleTest : public ::testing::Test {
protected:
    // The console state is global and outlives each test, so everything a test may change is put
    // back here. The cvars come first because the width set below depends on the margin.
    void SetUp() override {
        for (const char* name : {"con_scrollLock", "cl_noprint", "con_autoclear", "con_height", "con_margin",
                                 "con_animationType", "con_animationSpeed"}) {
            Cvar_Reset(name);
        }
        // A CTRL or ALT left down by a test that ended early would change what the next test's key
        // presses do.
        for (auto& [key, record] : GetKeyStore()) record.down = false;
        cls.keyCatchers = 0;
        cls.state = CA_DISCONNECTED;
        cls.realFrametime = 0;
        SetWidth(640);  // 80 legacy characters with no margin
        Exec("clear");
        con.field.Clear();
        con.overstrike = false;
        con.pageLines = 10;
        con.markerLine = 0;
        recorder.runs.clear();
        // Comes last, so that output from the steps above is not taken for the test's own.
        Terminal().Clear();
    }
    // The width in characters follows from the pixels at 8 to a character: 640 gives 80 and 240
    // gives 30. The old layout is dropped first so that nothing of the previous size remains.
    static void SetWidth(int pixels) {
        cls.glconfig.vidWidth = pixels;
        cls.glconfig.vidHeight = 480;
        con.layout = ConsoleLayout{};
        Con_Rewrap();
    }
    static void AddLines(int count, const std::string& prefix = "line") {
        for (int i = 0; i < count; i++) Con_AddLine(prefix + " " + std::to_string(i));
    }
    // Each byte is sent as one character, so the text must be ASCII.
    static void Type(const std::string& text) {
        for (char c : text) Con_FieldCharEvent(c);
    }
};

TEST_F(ConsoleTest, LinesBreakBeforeWordsAndCarryTheirColour) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // No two neighbours fit into 80 columns: 40 + 1 + 45 = 86, 45 + 1 + 60 = 106 and 60 + 1 + 50 =
    // 111. Each word gets its own line, and the space stays at the end of the line before the
    // break.
    std::string words = std::string(40, 'a') + " " + std::string(45, 'b') + " " + std::string(60, 'c') + " " +
                        std::string(50, 'd');
    // Without a space to break at, the word is cut at the width: 80 characters, then 20.
    std::string longWord(100, 'x');
    // In the coloured case the code takes no columns, but 70 + 1 + 20 = 91 is still too wide. The
    // second line starts with "^1" again, so it can be drawn without looking back.
    const Case cases[] = {
        {words, {std::string(40, 'a') + " ", std::string(45, 'b') + " ", std::string(60, 'c') + " ", std::string(50, 'd')}},
        {longWord, {std::string(80, 'x'), std::string(20, 'x')}},
        {"^1" + std::string(70, 'r') + " " + std::string(20, 'r'), {"^1" + std::string(70, 'r') + " ", "^1" + std::string(20, 'r')}},
        {"one\ntwo", {"one", "two"}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        Exec("clear");
        Con_AddLine(c.text);
        EXPECT_EQ(con.lines, c.lines) << c.text;
    }
}

TEST_F(ConsoleTest, ScrollLockDecidesWhetherNewOutputMovesTheView) {
    struct Case {
        const char* lock;
        bool scrolledUp;
        int expectedScroll;  // -1: the last line
    };
    // Lock 0 follows new output even when scrolled up, 1 and 2 follow it only from the last line,
    // and 3 never does: the view stays at 19 although that was the end.
    const Case cases[] = {{"0", true, -1}, {"1", false, -1}, {"1", true, 5}, {"2", true, 5}, {"2", false, -1}, {"3", false, 19}};
    for (const Case& c : cases) {
        Cvar_Set("con_scrollLock", c.lock);
        Exec("clear");
        AddLines(20);
        // The scroll position is a line index: 19 is the last of the 20 lines. After five more
        // lines the last one is 24.
        con.scroll = c.scrolledUp ? 5 : 19;
        AddLines(5, "more");
        int expected = c.expectedScroll < 0 ? static_cast<int>(con.lines.size()) - 1 : c.expectedScroll;
        EXPECT_EQ(con.scroll, expected) << "lock " << c.lock << " up " << c.scrolledUp;
    }
}

TEST_F(ConsoleTest, ResizeRewrapsEveryLineWithoutLoss) {
    std::string coloured = "^2" + std::string(70, 'g');
    Con_AddLine(coloured);
    AddLines(1000);
    std::ostringstream before;
    // Joined without separators, because rewrapping moves the line breaks and only the running
    // text must stay the same.
    for (const std::string& line : con.lines) before << Plain(line);

    SetWidth(8 * 30);
    EXPECT_EQ(con.width, 30);
    std::ostringstream after;
    for (const std::string& line : con.lines) {
        EXPECT_LE(Color::PrintableLength(line), 30) << line;
        after << Plain(line);
    }
    EXPECT_EQ(after.str(), before.str());
    // The 70 characters are cut into 30, 30 and 10, and the second piece repeats the colour code.
    EXPECT_EQ(con.lines[1], "^2" + std::string(30, 'g'));
    // The coloured line now takes three rows, so 1001 lines have become 1003 and the view must end
    // at index 1002.
    EXPECT_EQ(con.scroll, static_cast<int>(con.lines.size()) - 1);

    // Too narrow for one character: a fixed width, and the scrollback is kept.
    SetWidth(4);
    EXPECT_EQ(con.width, 78);
    EXPECT_FALSE(con.lines.empty());
    SetWidth(640);
    EXPECT_EQ(con.width, 80);
}

TEST_F(ConsoleTest, LogLinesArriveOncePerFrameWithTheirNotifyRules) {
    // Without a window width the console cannot finish its set-up, so the run below leaves it
    // uninitialized.
    con.initialized = false;
    cls.glconfig.vidWidth = 0;
    Con_RunConsole();
    // Handed straight to the target instead of through the log, so that the refusal can be seen as
    // the return value.
    std::vector<Log::Event> early{{"early"}};
    EXPECT_FALSE(Con_Target().Process(early)) << "kept by the log until the window has a size";

    cls.glconfig.vidWidth = 640;
    Con_RunConsole();
    Log::Notice("kept lines come along with this one");
    Con_RunConsole();
    EXPECT_EQ(Plain(con.lines.back()), "kept lines come along with this one");
    Exec("clear");
    // Three lines logged before a single run arrive together. The "[skipnotify]" mark is cut off,
    // while "EXCL:" remains part of the text.
    Log::Notice("[skipnotify]quiet line");
    Log::Notice("EXCL: excluded line");
    Log::Notice("plain line");
    Con_RunConsole();
    ASSERT_EQ(con.lines.size(), 3u) << ::testing::PrintToString(con.lines);
    EXPECT_EQ(con.lines[0], "quiet line");
    EXPECT_EQ(con.lines[1], "EXCL: excluded line");
    EXPECT_TRUE(con.initialized);

    // From here log lines must no longer reach the scrollback, so the count of three has to hold.
    Cvar_Set("cl_noprint", "1");
    Con_RunConsole();
    Log::Notice("dropped line");
    Con_RunConsole();
    EXPECT_EQ(con.lines.size(), 3u);
}

TEST_F(ConsoleTest, SearchGrepAndTheirMatchingRule) {
    // Set directly, past the wrapping, so that the indices expected below are those of this list.
    con.lines = {"alpha", "^1Red^7 word", "beta gamma", "ÄRGER", "plain ^^caret", "", "alpha again"};
    con.scroll = 6;
    struct Match {
        const char* line;
        const char* text;
        bool matches;
    };
    // The line loses its colour codes before the comparison but the search text does not, so
    // "^1red" finds nothing. Case is ignored for ASCII letters only, and an empty text matches any
    // line.
    const Match matches[] = {
        {"^1Red^7 word", "red word", true}, {"^1Red^7 word", "^1red", false}, {"ÄRGER", "ärger", false},
        {"ÄRGER", "ÄRGER", true},           {"plain ^^caret", "^c", true},    {"anything", "", true},
    };
    for (const Match& m : matches) EXPECT_EQ(Con_LineMatches(m.line, m.text), m.matches) << m.line << " / " << m.text;

    // The words are alternatives: going up from 6, "beta gamma" at 2 is the first line with
    // either. Downwards from 0, "gamma" at 2 likewise comes before "again" at 6. A search without
    // a hit leaves the view alone.
    Exec("search nothing BETA");
    EXPECT_EQ(con.scroll, 2);
    Exec("search alpha");
    EXPECT_EQ(con.scroll, 0);
    Exec("searchDown gamma again");
    EXPECT_EQ(con.scroll, 2);
    Exec("searchDown absent");
    EXPECT_EQ(con.scroll, 2);

    Terminal().Clear();
    Exec("grep alpha");
    EXPECT_EQ(Terminal().Count("alpha"), 2);
    Exec("grep");
    EXPECT_TRUE(Terminal().Contains("<string>"));
}

TEST_F(ConsoleTest, CondumpWritesTheScrollbackBelowItsFolder) {
    con.lines = {"^3first", "second ^^"};
    Exec("condump c.txt");
    std::ifstream file(Home().Path() + "/condump/c.txt");
    std::stringstream text;
    text << file.rdbuf();
    // Colour codes are removed, an escaped "^^" becomes a single "^", and every line ends in a
    // newline.
    EXPECT_EQ(text.str(), "first\nsecond ^\n");
    EXPECT_TRUE(Terminal().Contains("Dumped console text to condump/c.txt."));

    Terminal().Clear();
    // A name that leads out of the folder is refused with a message, and nothing is written.
    Exec("condump ../x");
    EXPECT_FALSE(std::filesystem::exists(Home().Path() + "/x"));
    EXPECT_FALSE(Terminal().Contains("Dumped"));
    EXPECT_FALSE(Terminal().Lines().empty());
    Exec("condump a b");
    EXPECT_TRUE(Terminal().Contains("[<filename>]"));

    // Without a name the local time names the file.
    Exec("condump");
    int dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Home().Path() + "/condump")) {
        // Adds 1 for each text file except the c.txt written above.
        dumps += entry.path().filename() != "c.txt" && entry.path().extension() == ".txt";
    }
    EXPECT_EQ(dumps, 1);
}

TEST_F(ConsoleTest, CondumpFailuresNameTheFileAndTheSystemsReason) {
    con.lines = {"a line", "another"};
    // The folder does not exist yet when this test runs alone.
    std::filesystem::create_directories(Home().Path() + "/condump");
    Home().WriteFile("condump/blocked", "a file where a folder should be");
    Exec("condump blocked/d");
    EXPECT_TRUE(Terminal().Contains("couldn't open. Failed to open 'condump/blocked/d' for writing: Not a directory"));

    TestSupport::FullDisk disk(Home().Path() + "/condump/full");
    // Mounting may not be possible here; the check above has already run by then.
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Error();
    ASSERT_TRUE(disk.Fill());
    Terminal().Clear();
    Exec("condump full/d");
    EXPECT_TRUE(Terminal().Contains("Failed to replace file " + Home().Path() + "/condump/full/d: No space left on device"));
    EXPECT_FALSE(Terminal().Contains("Dumped"));
    EXPECT_FALSE(std::filesystem::exists(Home().Path() + "/condump/full/d"));
    // Neither the file nor its temporary neighbour may be left after a failed write.
    EXPECT_FALSE(std::filesystem::exists(Home().Path() + "/condump/full/d.tmp"));
}

TEST_F(ConsoleTest, EnterRunsTheTypedLineAndHistoryBringsItBack) {
    cls.keyCatchers = Application::KEYCATCH_CONSOLE;
    Type("/record hello");
    Press(K_ENTER);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(recorder.runs, std::vector<std::string>{"hello"});
    EXPECT_TRUE(Terminal().Contains("]/record hello"));
    EXPECT_TRUE(con.field.GetText().empty());

    Press(K_UPARROW);
    EXPECT_EQ(Str::EncodeUTF8(con.field.GetText()), "/record hello");

    // Editing keys and overstrike.
    Press(K_HOME);
    // Overstrike was off, so this turns it on, and "#" replaces the "/" under the cursor instead
    // of moving it along.
    Press(K_INS);
    Type("#");
    EXPECT_EQ(Str::EncodeUTF8(con.field.GetText()), "#record hello");
    Press(K_END);
    Press(K_BACKSPACE);
    EXPECT_EQ(Str::EncodeUTF8(con.field.GetText()), "#record hell");
    Hold(K_CTRL, true);
    Console_Key(CharacterKey('u'));
    Hold(K_CTRL, false);
    EXPECT_TRUE(con.field.GetText().empty());

    // Nothing happens while ALT is held.
    Type("x");
    Hold(K_ALT, true);
    Press(K_BACKSPACE);
    Hold(K_ALT, false);
    EXPECT_EQ(Str::EncodeUTF8(con.field.GetText()), "x");
}

TEST_F(ConsoleTest, PagingAndTheMarkerJump) {
    AddLines(100);
    // The last of the first 100 lines; the 50 that follow have the indices 100 to 149.
    con.markerLine = 99;  // the console was opened here
    AddLines(50, "new");
    int last = static_cast<int>(con.lines.size()) - 1;
    con.scroll = last;
    Hold(K_CTRL, true);
    Press(K_HOME);
    EXPECT_EQ(con.scroll, 99 + con.pageLines);
    Press(K_HOME);
    EXPECT_EQ(con.scroll, con.pageLines - 1);
    Press(K_END);
    EXPECT_EQ(con.scroll, last);
    Hold(K_CTRL, false);

    Press(K_PGUP);
    // A page key moves by half a page, here from 149 to 144. The first K_PGDN returns to 149 and
    // the second is stopped there.
    EXPECT_EQ(con.scroll, last - con.pageLines / 2);
    Press(K_PGDN);
    Press(K_PGDN);
    EXPECT_EQ(con.scroll, last);
}

TEST_F(ConsoleTest, ToggleOpensClosesAndEditbindFillsTheLine) {
    Type("typed");
    Con_ToggleConsole_f();
    EXPECT_TRUE(cls.keyCatchers & Application::KEYCATCH_CONSOLE);
    EXPECT_TRUE(con.field.GetText().empty()) << "con_autoclear empties the line";
    Press(K_ESCAPE);
    EXPECT_FALSE(cls.keyCatchers & Application::KEYCATCH_CONSOLE);

    SetBinding(StringToKey("F5"), -1, "echo hi");
    Exec("editbind F5");
    EXPECT_TRUE(cls.keyCatchers & Application::KEYCATCH_CONSOLE);
    // The line is a complete command that would set the same binding again, with the value in
    // quotes because of its space.
    EXPECT_EQ(Str::EncodeUTF8(con.field.GetText()), "/bind F5 \"echo hi\"");
    EXPECT_EQ(con.field.GetCursor(), con.field.GetText().size());
    // SetUp does not reset bindings, so the test removes its own.
    SetBinding(StringToKey("F5"), -1, "");
}

TEST_F(ConsoleTest, PasteKeepsWellFormedTextOnly) {
    struct Case {
        std::string clipboard;
        std::string kept;
    };
    // Tabs and newlines become spaces. Malformed sequences and control characters are dropped
    // while the text around them stays, and the result is cut to 1023 bytes.
    const Case cases[] = {
        {"a\tb\nc", "a b c"},
        {"\xEF\xBB\xBFx", "x"},                  // byte-order mark
        {"\xC0\xAFy", "y"},                      // overlong
        {"\xED\xA0\x80z", "z"},                  // surrogate
        {"\xC2\x85w", "w"},                      // C1 control
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"cut \xE2\x82", "cut "},                // ends inside a sequence
        {std::string(2000, 'q'), std::string(1023, 'q')},
    };
    for (const Case& c : cases) EXPECT_EQ(Con_CleanPasteText(c.clipboard), c.kept);
}

} // namespace
