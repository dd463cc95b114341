/*
 * Starts the engine as a child process with various command lines and judges it by its exit status
 * and by what it prints. Version and help go to standard output and end the program early; the
 * other tests read the log on standard error. Arguments with a plus are commands that run after
 * start-up, and +quit among them lets a run end by itself. Each test works in a temporary folder,
 * so that no user's configuration plays a part.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

// A newline at the end of the text adds no empty element, so back() is the last line printed.
// Empty text gives an empty vector, which callers have to rule out before they index it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Looks only after the "cmdline:" line, which repeats the arguments.
bool Contains(const std::string& text, const std::string& part) {
    // Without a "cmdline:" line the whole text is searched. If that line is the last and has no
    // newline, nothing follows it and the answer is false.
    std::size_t cmdline = text.find("cmdline:");
    std::size_t start = cmdline == std::string::npos ? 0 : text.find('\n', cmdline);
    return start != std::string::npos && text.find(part, start) != std::string::npos;
}

// Runs the client with only the given arguments (no -homepath), HOME pointing into a temporary folder.
TestSupport::ProcessResult RunBare(const TestSupport::TempDir& home, std::vector<std::string> args) {
    TestSupport::ProcessOptions options;
    options.args = std::move(args);
    options.env["HOME"] = home.Path();
    options.env["XDG_DATA_HOME"] = "";
    return TestSupport::RunProcess(options);
}

TEST(ProgramEntryTest, VersionOptionsPrintTheVersionAndExit) {
    TestSupport::TempDir home;
    for (const char* option : {"--version", "-version", "-v"}) {
        auto result = TestSupport::RunEngine(home.Path(), {option, "+quit"});
        EXPECT_EQ(result.exitStatus, 0) << option;
        EXPECT_EQ(result.out, "Ashgrove 0.54.1\n") << option;
        // +quit was passed as well, so the missing "Quitting" shows that the option ended the
        // program before commands were run.
        EXPECT_FALSE(Contains(result.err, "Quitting")) << option;
    }
}

TEST(ProgramEntryTest, HelpOptionsPrintTheUsageAndExit) {
    TestSupport::TempDir home;
    // The usage line repeats the path by which the program was started, so the expected text is
    // built from that path.
    const std::string program = TestSupport::BinPath("ashgrove");
    for (const char* option : {"--help", "-help", "-h"}) {
        auto result = RunBare(home, {option});
        EXPECT_EQ(result.exitStatus, 0) << option;
        std::vector<std::string> lines = Lines(result.out);
        ASSERT_EQ(lines.size(), 18u) << result.out;
        EXPECT_EQ(lines[0], "Usage: " + program + " [-OPTION]... [-connect <uri> | +COMMAND...]");
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], "Possible options are:");
        EXPECT_EQ(lines[3], "  -h, -help                print this help and exit");
        EXPECT_EQ(lines[10], "  -set <variable> <value>  set the value of a cvar");
        EXPECT_EQ(lines[11], "  -connect asg://<address>[:<port>]>");
        EXPECT_EQ(lines[12], "                           connect to server at startup");
        EXPECT_EQ(lines[13], "  +<command> <args>        execute an ingame command after startup");
        EXPECT_EQ(lines[17], "If another instance is already running, commands will be forwarded to it.");
    }
}

TEST(ProgramEntryTest, UnrecognizedParameterIsReportedAndStartUpGoesOn) {
    TestSupport::TempDir home;
    auto result = RunBare(home, {"-bogus", "+quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> lines = Lines(result.err);
    ASSERT_GE(lines.size(), 4u) << result.err;
    // rfind with position 0 matches at the start only; what follows the platform name is left
    // open.
    EXPECT_EQ(lines[0].rfind("Ashgrove 0.54.1 Linux amd64 ", 0), 0u) << lines[0];
    std::string cmdline = "cmdline:";
    // Built from EngineArgs rather than from the two literals, because the logged line has to list
    // each argument the process received.
    for (const std::string& arg : TestSupport::EngineArgs({"-bogus", "+quit"})) cmdline += " " + arg;
    EXPECT_EQ(lines[1], cmdline);
    EXPECT_EQ(lines[2], "^3Warn: Ignoring unrecognized parameter \"-bogus\"");
    // The warning alone would not prove that start-up went on; a quit command that ran does.
    EXPECT_EQ(lines.back(), "Quitting");
}

TEST(ProgramEntryTest, CommandsRunAfterStartUp) {
    TestSupport::TempDir home;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // A command takes the words up to the next argument with a plus, so "+quit see you" passes two
    // words, which appear in the closing message. A cvar's name used as a command prints the cvar,
    // and "+set" directly before "+quit" has no arguments and prints its usage.
    const Case cases[] = {
        {{"+set", "a", "5", "+a", "+quit"}, {"\"a\" - user created"}},
        {{"+listCvars", "logs.suppression", "+quit"},
         {"logs.suppression.enabled", "logs.suppression.interval", "logs.suppression.count", "logs.suppression.bufferSize", "4 cvars"}},
        {{"+set", "+quit"}, {"usage: set"}},
        {{"+nosuchcmd", "+-release", "+quit"}, {"Unknown command \"nosuchcmd\""}},
        {{"+quit", "see", "you"}, {"Quitting: see you"}},
    };
    for (const Case& c : cases) {
        auto result = TestSupport::RunEngine(home.Path(), c.args);
        EXPECT_EQ(result.exitStatus, 0) << c.args[0] << "\n" << result.err;
        for (const std::string& part : c.expected) EXPECT_TRUE(Contains(result.err, part)) << part << "\n" << result.err;
    }
}

TEST(ProgramEntryTest, InitCvarFromTheCommandLineTakesEffectBeforeConfiguration) {
    TestSupport::TempDir home;
    // The cvar is set twice and the later value has to win. The old name may not appear anywhere
    // after the "cmdline:" line, which itself contains both names.
    auto result = TestSupport::RunEngine(home.Path(), {"-set", "logs.logFile.filename", "first.log", "-set", "logs.logFile.filename",
                                                       "second.log", "+logs.logFile.filename", "+quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "\"second.log^*\"")) << result.err;
    EXPECT_FALSE(Contains(result.err, "first.log")) << result.err;
    // Applied once, forced, before the configuration: the late ordinary set would refuse an init-only cvar.
    EXPECT_FALSE(Contains(result.err, "can only be set")) << result.err;
}

TEST(ProgramEntryTest, SetValuesWinOverConfiguration) {
    TestSupport::TempDir home;
    auto result = TestSupport::RunEngine(home.Path(), {"-set", "myvar", "fromcmdline", "+myvar", "+quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // No code declares myvar, so it is listed as user created, and the value from the command line
    // is shown as its default.
    EXPECT_TRUE(Contains(result.err, "\"myvar\" - user created ^*- default: \"fromcmdline^*\"")) << result.err;
}

TEST(ProgramEntryTest, NoUsableDefaultHomePathCreatesNothing) {
    TestSupport::TempDir cwd;
    // Neither value is an absolute path. A relative one would be resolved against the working
    // directory, so that is set to an empty temporary folder in which anything created would show.
    for (const char* home : {"", "relative/home"}) {
        TestSupport::ProcessOptions options;
        options.args = {"+quit"};
        options.env["HOME"] = home;
        options.env["XDG_DATA_HOME"] = home;
        options.workingDirectory = cwd.Path();
        auto result = TestSupport::RunProcess(options);
        EXPECT_EQ(result.exitStatus, 1) << home << "\n" << result.err;
        // The message has to name the option with which the user can supply a path.
        EXPECT_TRUE(Contains(result.err, "-homepath")) << result.err;
        EXPECT_TRUE(std::filesystem::is_empty(cwd.Path())) << home;
    }
}

TEST(ProgramEntryTest, PedanticShutdownExitsCleanly) {
    TestSupport::TempDir home;
    auto result = TestSupport::RunEngine(home.Path(), {"-set", "common.pedanticShutdown", "on", "+quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The exit runs the leak checker of a sanitizer build, which may note the thread that the crash
    // server's fork left behind in its books ("==pid==..."); that line is not the engine's.
    std::vector<std::string> lines = Lines(result.err);
    while (!lines.empty() && lines.back().rfind("==", 0) == 0) lines.pop_back();
    // The client's last disconnect loads the base paks again; nothing else follows the quit.
    while (!lines.empty() && lines.back().rfind("[FS] Loading pak ", 0) == 0) lines.pop_back();
    // back() on an empty vector is undefined, so the test ends here if everything was peeled off.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Quitting");
}

} // namespace
