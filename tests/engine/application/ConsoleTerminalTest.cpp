// The terminal consoles seen from outside, in a real terminal (tmux) and through pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ostream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Deadline.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; a check that passes returns at once.
constexpr auto PATIENCE = 15s;

// One program under test; every test of the suite runs once for each instance.
struct Program {
    const char* name;
    std::string path;
    std::vector<std::string> args; // before the test's own options
};
// GoogleTest finds this through the argument's namespace and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const Program& program, std::ostream* out) {
    *out << program.name;
}

// Wraps text as one shell word. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns standard output alone. The exit status is dropped, and a command that cannot be started
// gives the same empty string as one that prints nothing.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A line break at the end of the text does not add an empty last line, so the count equals the
// number of screen rows or file lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// One tmux server of its own, with one window running a shell command.
class Terminal {
public:
    // The process id and the counter give each terminal its own server, so test processes running
    // side by side and several terminals in one process do not meet.
    Terminal(const std::string& command, int width, int height)
        : socket("vessar-console-" + std::to_string(getpid()) + "-" + std::to_string(counter++)) {
        Tmux("new-session -d -s t -x " + std::to_string(width) + " -y " + std::to_string(height) + " " + Quote(command));
        // Keeps the pane after its program has ended; otherwise the last screen and the pane_dead
        // flag would go with it.
        Tmux("set-option -t t remain-on-exit on");
        // Read once and stored, because the server can no longer be asked after Close.
        leader = std::atoi(Format("pane_pid").c_str());
    }
    // The pane's process leads a session of its own: whatever of it is left goes with the terminal.
    ~Terminal() {
        // The server goes first, then whatever of the session outlived its terminal.
        Tmux("kill-server");
        TestSupport::KillSession(leader);
    }

    // Closes the terminal as closing its window would; the processes it ran are left to end by themselves.
    void Close() { Tmux("kill-server"); }
    int Leader() const { return leader; }
    // Takes tmux key names separated by blanks, so "C-u Up" sends two keys.
    void Keys(const std::string& keys) { Tmux("send-keys -t t " + keys); }
    // With -l the text is sent letter by letter, so a word that is also a key name is still typed.
    // Quoting keeps the shell from touching characters such as ^ and quotes.
    void Type(const std::string& text) { Tmux("send-keys -t t -l " + Quote(text)); }
    void Resize(int width, int height) {
        Tmux("resize-window -t t -x " + std::to_string(width) + " -y " + std::to_string(height));
    }
    // With escapes set, colours and attributes stay in the text as escape sequences; without it
    // the rows hold plain characters.
    std::vector<std::string> Screen(bool escapes = false) {
        return SplitLines(Tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t t"));
    }
    std::string Text(bool escapes = false) {
        std::string out;
        for (const std::string& line : Screen(escapes)) out += line + "\n";
        return out;
    }
    // Asks tmux for one of its format variables, such as pane_pid or pane_tty, and removes the
    // line break that ends the answer.
    std::string Format(const std::string& variable) {
        std::string out = Tmux("display-message -p -t t '#{" + variable + "}'");
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The raw answer still has its line break, hence "1\n". An empty answer from a failed call
    // counts as not exited.
    bool Exited() { return Tmux("display-message -p -t t '#{pane_dead}'") == "1\n"; }

    // Polls the screen until the check passes or patience runs out.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& check, bool escapes = false) {
        auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(PATIENCE);
        while (std::chrono::steady_clock::now() < deadline) {
            if (check(Screen(escapes))) return true;
            std::this_thread::sleep_for(50ms);
        }
        // One last look after the deadline, because the screen may have changed during the final
        // sleep.
        return check(Screen(escapes));
    }
    // Searches row by row, so text that wraps at the right edge is not found; the terminals have
    // to be wide enough for what is looked for.
    bool WaitForText(const std::string& part, bool escapes = false) {
        return WaitFor([&](const std::vector<std::string>& screen) {
            for (const std::string& line : screen) {
                if (line.find(part) != std::string::npos) return true;
            }
            return false;
        }, escapes);
    }
    bool WaitForExit() {
        auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(PATIENCE);
        while (std::chrono::steady_clock::now() < deadline && !Exited()) std::this_thread::sleep_for(50ms);
        return Exited();
    }

private:
    // Errors of tmux itself are discarded, so a failed call looks like empty output and shows up
    // as a check that does not pass.
    std::string Tmux(const std::string& arguments) { return Output("tmux -L " + socket + " " + arguments + " 2>/dev/null"); }

    static inline int counter = 0;
    std::string socket;
    int leader = 0;
};

// The engine says its initialisation is complete; curses shows its title at once.
bool WaitForStart(Terminal& terminal) {
    return terminal.WaitFor([](const std::vector<std::string>& screen) {
        for (const std::string& line : screen) {
            for (const char* mark : {"Common Initialization", "Ashgrove Console"}) {
                if (line.find(mark) != std::string::npos) return true;
            }
        }
        return false;
    });
}

// The TTY console's prompt follows its output and need not be on the bottom row, so it is looked
// for from below. A blank screen gives an empty string.
std::string LastNonEmpty(const std::vector<std::string>& screen) {
    for (auto line = screen.rbegin(); line != screen.rend(); ++line) {
        if (line->find_first_not_of(' ') != std::string::npos) return *line;
    }
    return "";
}

// The screen column where part starts (lines hold UTF-8 text), or -1.
int Column(const std::string& line, const std::string& part) {
    std::size_t at = line.find(part);
    if (at == std::string::npos) return -1;
    int column = 0;
    // Counts the bytes that start a character and skips continuation bytes (10xxxxxx): the three
    // bytes of a "─" add 1 to the column, not 3. Every character is taken to be one column wide.
    for (std::size_t i = 0; i < at; i++) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    return column;
}

std::string Trimmed(std::string line) {
    // For a line of blanks the search returns npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

class ConsoleTerminalTest : public ::testing::TestWithParam<Program> {
protected:
    // Builds the shell command with the fixture's home directory, the program's own arguments and
    // then the test's options. Callers put "exec " in front when the program should replace the
    // shell.
    std::string Command(const std::string& options) {
        std::string command = GetParam().path + " -homepath " + Quote(home.Path());
        for (const std::string& arg : GetParam().args) command += " " + Quote(arg);
        return command + " " + options;
    }
    // New for each test but shared by all program starts within it, so a later start finds the
    // history of an earlier one.
    TestSupport::TempDir home;
};

TEST_P(ConsoleTerminalTest, CursesConsoleDrawsEditsCompletesAndScrolls) {
    // With exec the pane's process is the program and not a shell, which the look into /proc below
    // depends on.
    Terminal terminal("exec " + Command("-curses"), 80, 12);
    // The title centred in the top frame, the clock and the prompt on the last row.
    ASSERT_TRUE(terminal.WaitFor([](const std::vector<std::string>& screen) {
        return screen.size() == 12 && screen[0].find("[ Ashgrove Console ]") != std::string::npos;
    })) << terminal.Text();
    std::vector<std::string> screen = terminal.Screen();
    // The title is 20 columns wide, so it starts at (80 - 20) / 2 = 30.
    EXPECT_EQ(Column(screen[0], "[ Ashgrove Console ]"), 30) << screen[0];
    EXPECT_NE(screen[10].find("\u2500\u2500\u2500"), std::string::npos) << screen[10];
    // Keeps the single characters and the substr below within the row.
    ASSERT_GE(screen[11].size(), 10u);
    EXPECT_EQ(screen[11][0], '[');
    // The clock takes the form [hh:mm], and a blank in place of the colon is accepted too.
    EXPECT_TRUE(screen[11][3] == ':' || screen[11][3] == ' ') << screen[11];
    EXPECT_EQ(screen[11].substr(6, 4), "] ->") << screen[11];

    // Standard error is kept open on /dev/null, so that no file or socket opened later takes its number.
    char target[256] = {};
    std::string fd2 = "/proc/" + terminal.Format("pane_pid") + "/fd/2";
    // readlink writes no terminating NUL; the zeroed array and the size reduced by one provide it.
    ASSERT_GT(readlink(fd2.c_str(), target, sizeof(target) - 1), 0) << fd2;
    EXPECT_STREQ(target, "/dev/null");

    terminal.Type("set x 5");
    terminal.Keys("Enter");
    // Entering a variable's name alone prints its value, which proves that the line before was
    // run.
    terminal.Type("x");
    terminal.Keys("Enter");
    EXPECT_TRUE(terminal.WaitForText("\"x\" - user created - default: \"5\"")) << terminal.Text();
    EXPECT_TRUE(terminal.WaitForText("-> set x 5")) << terminal.Text();

    terminal.Keys("Up");
    // The curses console keeps its prompt on the last row, so back() is the input line here.
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(s.back()).ends_with("-> x"); })) << terminal.Text();
    terminal.Keys("C-u");
    terminal.Type("listC");
    terminal.Keys("Tab");
    EXPECT_TRUE(terminal.WaitForText("   listCmds ")) << terminal.Text();
    EXPECT_TRUE(terminal.WaitForText("   listCvars ")) << terminal.Text();
    // Both matches share "listC", so the word cannot grow; only the slash is added.
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(s.back()).ends_with("-> /listC"); })) << terminal.Text();

    // More lines than the view holds: Page Up shows the mark, Page Down to the end removes it.
    terminal.Keys("C-u");
    terminal.Type("listCvars");
    terminal.Keys("Enter");
    // The list has to be on the screen before paging, or Page Up would have nothing to scroll back
    // through.
    ASSERT_TRUE(terminal.WaitForText(" cvars")) << terminal.Text();
    terminal.Keys("PPage");
    // "(more)" is 6 columns wide and starts at 73, so it ends one column before the right edge.
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return s.size() == 12 && Column(s[10], "(more)") == 73; })) << terminal.Text();
    // More presses than the list needs; those past the end must leave the view at the end.
    for (int i = 0; i < 40; i++) terminal.Keys("NPage");
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return s.size() == 12 && s[10].find("(more)") == std::string::npos; }))
        << terminal.Text();

    terminal.Resize(60, 15);
    // After the resize everything is laid out anew: the title starts at (60 - 20) / 2 = 20, the
    // line above the prompt moves to row 13 and the prompt to row 14.
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) {
        return s.size() == 15 && Column(s[0], "[ Ashgrove Console ]") == 20 && s[13].find("\u2500") == 0 && s[14].find("] ->") == 6;
    })) << terminal.Text();

    terminal.Keys("C-u");
    terminal.Type("quit");
    terminal.Keys("Enter");
    EXPECT_TRUE(terminal.WaitForExit()) << terminal.Text();
}

TEST_P(ConsoleTerminalTest, TTYConsoleKeepsThePromptBelowColouredLines) {
    Terminal terminal(Command(""), 80, 20);
    ASSERT_TRUE(WaitForStart(terminal)) << terminal.Text();
    // The colour code is part of the value, so printing the variable later shows how codes are
    // turned into colours.
    terminal.Type("set z ^1red");
    terminal.Keys("Enter");
    terminal.Type("z");
    terminal.Keys("Enter");
    ASSERT_TRUE(terminal.WaitForText("\"z\" - user created - default: \"red\"")) << terminal.Text();
    terminal.Type("ab");
    // The input line has to be the last one on the screen, with the printed answer above it.
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(LastNonEmpty(s)) == "]ab"; })) << terminal.Text();
    // Earlier lines keep what was typed, each below the lines logged before it.
    std::string text = terminal.Text();
    // set prints nothing, so the two prompts follow each other directly, and the typed ^1 is shown
    // as text.
    EXPECT_NE(text.find("]set z ^1red\n]z\n"), std::string::npos) << text;
    // The value's colour code arrives as an escape for red.
    EXPECT_TRUE(terminal.WaitForText("default: \"\033[31mred", true)) << terminal.Text(true);

    // Clears the "ab" left from above, which would otherwise become part of the next word.
    terminal.Keys("C-u");
    terminal.Type("listC");
    terminal.Keys("Tab");
    EXPECT_TRUE(terminal.WaitForText("   listCmds ")) << terminal.Text();
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(LastNonEmpty(s)) == "]/listC"; })) << terminal.Text();

    // Without ANSI colours the codes are written as they are.
    terminal.Keys("C-u");
    terminal.Type("set com_ansiColor off");
    terminal.Keys("Enter");
    terminal.Type("z");
    terminal.Keys("Enter");
    // The ^* codes around the value show up as well, although the earlier check with colours on
    // did not see them.
    EXPECT_TRUE(terminal.WaitForText("\"z\" - user created ^*- default: \"^1red^*\"")) << terminal.Text();
    terminal.Keys("C-u");
    terminal.Keys("Up");
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(LastNonEmpty(s)) == "]z"; })) << terminal.Text();
}

TEST_P(ConsoleTerminalTest, TerminalIsRestoredAfterQuitAndFatalErrors) {
    // Both consoles are left in both ways, by a normal quit and by a fatal error, which makes four
    // runs.
    for (const char* options : {"", "-curses"}) {
        for (const char* command : {"quit", "testError boom"}) {
            // New for each run, so a record from the run before cannot make the comparison pass.
            TestSupport::TempDir files;
            // The shell records the terminal settings before and after the program.
            std::string script = "stty -g > " + Quote(files / "before") + "; " + Command(options) + "; stty -g > " +
                                 Quote(files / "after") + "; echo done";
            // There is no exec here: the shell has to outlive the program to write the second
            // record.
            Terminal terminal("sh -c " + Quote(script), 80, 20);
            ASSERT_TRUE(WaitForStart(terminal)) << terminal.Text();
            terminal.Type(command);
            terminal.Keys("Enter");
            // The pane ends with the shell, so by now "after" has been written.
            ASSERT_TRUE(terminal.WaitForExit()) << options << " " << command << "\n" << terminal.Text();
            EXPECT_EQ(files.ReadFile("after"), files.ReadFile("before")) << options << " " << command;
        }
    }
}

TEST_P(ConsoleTerminalTest, TTYConsoleComesBackAfterTheProcessIsContinued) {
    Terminal terminal("exec " + Command(""), 80, 20);
    ASSERT_TRUE(WaitForStart(terminal)) << terminal.Text();
    terminal.Type("set w 1");
    terminal.Keys("Enter");
    // The empty prompt shows that the line was taken, so the stop does not fall in the middle of
    // its input.
    ASSERT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(LastNonEmpty(s)) == "]"; })) << terminal.Text();
    // What a shell does to the terminal while the job is stopped, then the job is continued. Job
    // control signals the whole process group (the engine runs below its crash server).
    std::string group = "-" + terminal.Format("pane_pid");
    // "stty sane" turns line editing and echo back on before the stop. The negative number
    // addresses the process group, and "--" keeps kill from reading it as an option.
    ASSERT_EQ(std::system(("stty -F " + terminal.Format("pane_tty") + " sane && /bin/kill -s STOP -- " + group + " && /bin/kill -s CONT -- " + group).c_str()), 0);
    // Raw mode again: the arrow key reaches the console (in cooked mode the terminal would echo it).
    EXPECT_TRUE(terminal.WaitFor([&](const auto& s) {
        // Sent again on every poll, as keys that arrive before the console is back in raw mode
        // have no effect on it. C-u first clears what an earlier try left. The screen in s was
        // captured before these keys, so success is seen one poll later.
        terminal.Keys("C-u Up");
        std::this_thread::sleep_for(100ms);
        return Trimmed(LastNonEmpty(s)) == "]set w 1";
    })) << terminal.Text();
}

TEST_P(ConsoleTerminalTest, QuitSignalsRestoreTheTerminal) {
    for (const char* options : {"", "-curses"}) {
        TestSupport::TempDir files;
        // The program runs as a child of the shell, which waits for it and then records the
        // settings, so the signal can go to the program alone.
        std::string script = "stty -g > " + Quote(files / "before") + "; " + Command(options) + " & wait $!; stty -g > " +
                             Quote(files / "after") + "; echo done";
        Terminal terminal("sh -c " + Quote(script), 80, 20);
        ASSERT_TRUE(WaitForStart(terminal)) << terminal.Text();
        // "pid=" leaves out the header, so the output is just the number of the shell's child.
        std::string pid = Output("ps -o pid= --ppid " + terminal.Format("pane_pid"));
        // Without a child the number is missing and kill fails, so the test stops here instead of
        // waiting for an exit.
        ASSERT_EQ(std::system(("kill -TERM " + pid).c_str()), 0) << pid;
        ASSERT_TRUE(terminal.WaitForExit()) << options << "\n" << terminal.Text();
        EXPECT_EQ(files.ReadFile("after"), files.ReadFile("before")) << options;
    }
}

TEST_P(ConsoleTerminalTest, ClosingTheTerminalEndsTheProgram) {
    for (const char* options : {"", "-curses"}) {
        Terminal terminal("exec " + Command(options), 80, 20);
        ASSERT_TRUE(WaitForStart(terminal)) << options << "\n" << terminal.Text();
        // Without this check, a session that was empty all along would pass the test below.
        ASSERT_FALSE(TestSupport::SessionMembers(terminal.Leader()).empty());
        // Ends the terminal but, unlike the destructor, not the session, so the program has to
        // notice the loss and end by itself.
        terminal.Close();
        auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(PATIENCE);
        while (!TestSupport::SessionMembers(terminal.Leader()).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(TestSupport::SessionMembers(terminal.Leader()).empty()) << options;
    }
}

TEST_P(ConsoleTerminalTest, HistoryFileKeepsTheLast512LinesForTheNextStart) {
    std::string old;
    // Writes more lines than the file limit, so the first start also has to cope with a file that
    // is too long.
    for (int i = 1; i <= 600; i++) old += "echo " + std::to_string(i) + "\n";
    home.WriteFile("conhistory", old);
    {
        Terminal terminal(Command("-curses"), 80, 12);
        ASSERT_TRUE(terminal.WaitForText("[ Ashgrove Console ]")) << terminal.Text();
        terminal.Keys("Up");
        EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(s.back()).ends_with("-> echo 600"); })) << terminal.Text();
        // Removes the recalled line; otherwise "quit" would be appended to "echo 600".
        terminal.Keys("C-u");
        terminal.Type("quit");
        terminal.Keys("Enter");
        ASSERT_TRUE(terminal.WaitForExit()) << terminal.Text();
    }
    std::vector<std::string> lines = SplitLines(home.ReadFile("conhistory"));
    ASSERT_EQ(lines.size(), 512u);
    // Of 600 lines the last 512 start at "echo 89"; "quit" adds one more and pushes that line out.
    EXPECT_EQ(lines.front(), "echo 90");
    EXPECT_EQ(lines.back(), "quit");

    // The second start uses the TTY console, so both kinds of console read the same file.
    Terminal terminal(Command(""), 80, 12);
    ASSERT_TRUE(WaitForStart(terminal)) << terminal.Text();
    // One key at a time: the TTY console drops input still pending after an arrow key.
    terminal.Keys("Up");
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(LastNonEmpty(s)) == "]quit"; })) << terminal.Text();
    terminal.Keys("Up");
    EXPECT_TRUE(terminal.WaitFor([](const auto& s) { return Trimmed(LastNonEmpty(s)) == "]echo 600"; })) << terminal.Text();
}

TEST_P(ConsoleTerminalTest, LineModeRunsEveryPipedLineInOrder) {
    // Input from a pipe selects line mode whatever TERM says, even for a terminal type that could
    // do more.
    for (const char* term : {"dumb", "xterm"}) {
        TestSupport::ProcessOptions options;
        options.program = GetParam().path;
        options.args = {"-homepath", home.Path()};
        options.args.insert(options.args.end(), GetParam().args.begin(), GetParam().args.end());
        options.env["TERM"] = term;
        // The long value has to come back whole, however the reads split it.
        std::string longValue(1000, 'v');
        // Lines with and without a slash both run as commands, and the final quit ends the program
        // with status 0.
        options.stdinText = "set x 1\nx\nset long " + longValue + "\nlong\n/set c ^1red\nc\nquit\n";
        TestSupport::ProcessResult result = TestSupport::RunProcess(options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.err.find("tty console mode disabled"), std::string::npos) << result.err;
        // With the output in a pipe the ^* codes are not converted, so they appear in the expected
        // text.
        std::size_t x = result.err.find("\"x\" - user created ^*- default: \"1^*\"");
        EXPECT_NE(x, std::string::npos) << result.err;
        EXPECT_NE(result.err.find("default: \"" + longValue + "^*\""), std::string::npos) << result.err;
        // Colour codes reach a pipe as they are.
        EXPECT_NE(result.err.find("\"c\" - user created ^*- default: \"^1red^*\""), std::string::npos) << result.err;
        // The answer to x has to come before the message that quit logs.
        EXPECT_LT(x, result.err.find("Quitting")) << result.err;
    }
}

// Becomes the last part of the test name, where GoogleTest accepts only letters, digits and
// underscores, so a program's name must keep to these.
std::string ProgramName(const ::testing::TestParamInfo<Program>& info) {
    return info.param.name;
}

// The engine itself: its entry with the error commands, finding the base pak beside the client.
INSTANTIATE_TEST_SUITE_P(Engine, ConsoleTerminalTest,
                         ::testing::Values(Program{"Ashgrove", ERROR_PROGRAM, {"-libpath", VESSAR_BIN_DIR}}), ProgramName);

} // namespace
