/*
 * Checks how program arguments become settings, command text and an action, and what is logged
 * about bad ones. Most tests go through Parse, which captures the log during one call and returns
 * it with the results. Options are read until the first argument with a plus; from there on the
 * arguments are command text. The remaining tests cover the default settings, the banner and the
 * usage text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/Application.h"
#include "application/CommandLine.h"
#include "framework/CommandSystem.h"
#include "framework/Log.h"

namespace {

// Receives log events while it exists. The constructor puts it in the graphical console's slot and
// the destructor clears that slot, so the log keeps no pointer to a dead object. Two at once would
// displace each other.
class CapturedWarnings : public Log::Target {
public:
    CapturedWarnings() { Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, this); }
    ~CapturedWarnings() override { Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, nullptr); }
    bool Process(const std::vector<Log::Event>& events) override {
        for (const Log::Event& event : events) lines.push_back(event.text);
        return true;
    }
    std::vector<std::string> lines;
};

struct Parsed {
    Sys::CmdlineAction action;
    Sys::CmdlineArgs args;
    std::vector<std::string> log;
};

Parsed Parse(std::vector<std::string> arguments) {
    CapturedWarnings log;
    Parsed parsed;
    parsed.action = Sys::ParseCmdline(arguments, parsed.args);
    // The lines are copied out because the capturing object is gone once this function returns.
    parsed.log = log.lines;
    return parsed;
}

TEST(CommandLineTest, PlusArgumentsBecomeCommandText) {
    struct Case {
        std::vector<std::string> arguments;
        std::string commands;
    };
    // A plus starts a new line of command text, and later words join it with spaces, even "-set".
    // A lone "+" gives an empty command name, hence " x". Words with spaces or semicolons are
    // quoted so that they stay one argument. The connect options match in either case; after
    // -connect the "+quit" is dropped, while -connect-trusted lets "+echo" follow.
    const Case cases[] = {
        {{}, ""},
        {{"+map", "x", "-set", "a", "b"}, "map x -set a b"},
        {{"+set", "a", "1", "+set", "b", "2"}, "set a 1\nset b 2"},
        {{"+", "x", "+quit"}, " x\nquit"},
        {{"+echo", "two words", "a;b"}, "echo " + Cmd::QuoteArgument("two words") + " " + Cmd::QuoteArgument("a;b")},
        {{"-connect-trusted", "asg://host:1", "+echo", "hi"}, "connect " + Cmd::QuoteArgument("asg://host:1") + "\necho hi"},
        {{"-CONNECT", "asg://h"}, "connect " + Cmd::QuoteArgument("asg://h")},
        {{"-Connect-Trusted", "asg://h"}, "connect " + Cmd::QuoteArgument("asg://h")},
        {{"-connect", "asg://h", "+quit"}, "connect " + Cmd::QuoteArgument("asg://h")},
    };
    for (const Case& c : cases) {
        Parsed parsed = Parse(c.arguments);
        EXPECT_EQ(parsed.action, Sys::CmdlineAction::START);
        EXPECT_EQ(parsed.args.commands, c.commands) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
        // The "-set a b" that comes after "+map" must not set a variable as well.
        EXPECT_TRUE(parsed.args.cvars.empty());
    }
}

TEST(CommandLineTest, OptionsFillTheSettings) {
    // A repeated -set keeps the last value, so a ends as 2, while repeated -pakpath options add up
    // in the order given.
    Parsed parsed = Parse({"-set", "a", "1", "-pakpath", "/p1", "-set", "a", "2", "-pakpath", "/p2", "-homepath", "/h",
                           "-libpath", "/l", "-resetconfig", "-curses", "-set", "b", "3"});
    EXPECT_TRUE(parsed.log.empty());
    EXPECT_EQ(parsed.args.cvars, (std::unordered_map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
    EXPECT_EQ(parsed.args.pakPaths, (std::vector<std::string>{"/p1", "/p2"}));
    EXPECT_EQ(parsed.args.homePath, "/h");
    EXPECT_EQ(parsed.args.libPath, "/l");
    EXPECT_TRUE(parsed.args.resetConfig);
    EXPECT_TRUE(parsed.args.useCurses);
}

TEST(CommandLineTest, BadOptionsAreReported) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> log;
    };
    // Unlike the connect options, -set is case-sensitive, so "-SET" and its two values are
    // reported one by one. Everything after a -connect address gives a single warning, however
    // many arguments there are.
    const Case cases[] = {
        {{"-SET", "a", "b"},
         {"^3Warn: Ignoring unrecognized parameter \"-SET\"", "^3Warn: Ignoring unrecognized parameter \"a\"",
          "^3Warn: Ignoring unrecognized parameter \"b\""}},
        // The lone argument after -set is parsed as an option of its own.
        {{"-set", "-resetconfig"}, {"^3Warn: Missing argument for -set"}},
        {{"-homepath"}, {"^3Warn: Missing argument for -homepath"}},
        {{"-pakpath"}, {"^3Warn: Missing argument for -pakpath"}},
        {{"-libpath"}, {"^3Warn: Missing argument for -libpath"}},
        {{"-connect"}, {"Ignoring -connect parameter as no server was provided"}},
        {{"-connect", "asg://h", "-bogus", "+quit"}, {"^3Warn: Ignoring extraneous arguments after -connect URI"}},
        {{"-connect-trusted"}, {"^3Warn: Missing command line parameter for -connect-trusted"}},
    };
    for (const Case& c : cases) {
        Parsed parsed = Parse(c.arguments);
        EXPECT_EQ(parsed.log, c.log) << c.arguments[0];
    }
    EXPECT_TRUE(Parse({"-set", "-resetconfig"}).args.resetConfig);
}

TEST(CommandLineTest, HelpAndVersionStopTheParsing) {
    // The first help or version option decides, and an unknown option before it does not stop the
    // search. After a plus argument, "-h" is just command text.
    EXPECT_EQ(Parse({"-bogus", "-h", "-v"}).action, Sys::CmdlineAction::HELP);
    EXPECT_EQ(Parse({"-version", "--help"}).action, Sys::CmdlineAction::VERSION);
    EXPECT_EQ(Parse({"+echo", "-h"}).action, Sys::CmdlineAction::START);
}

TEST(CommandLineTest, DefaultsComeFromTheTraitsAndTheExecutable) {
    Application::Traits traits;
    traits.defaultHomepath = "/home/someone/.local/share/ashgrove";
    traits.useCurses = true;
    Sys::CmdlineArgs args = Sys::DefaultCmdlineArgs(traits);
    EXPECT_EQ(args.homePath, traits.defaultHomepath);
    EXPECT_TRUE(args.useCurses);
    // The folder this test program runs from.
    EXPECT_EQ(args.libPath, std::filesystem::canonical(testing::internal::GetArgvs()[0]).parent_path().string());
}

TEST(CommandLineTest, BannerAndUsage) {
    // __DATE__ is the day this test was compiled, so the banner matches when it carries the same
    // day.
    EXPECT_EQ(Sys::BuildBanner(), std::string("Ashgrove 0.54.1 Linux amd64 ") + __DATE__);
    std::string withoutUri = Sys::UsageText("prog", false);
    EXPECT_EQ(withoutUri.rfind("Usage: prog [-OPTION]... [+COMMAND...]\n", 0), 0u);
    // The first mention of -connect must be the one in this closing sentence, which means the list
    // of options before it leaves -connect out.
    EXPECT_EQ(withoutUri.find("-connect"), withoutUri.find("-connect option and the following URI."));
}

} // namespace
