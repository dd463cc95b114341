/*
 * Tests the command registry, the direct execution of a line and the buffer that queues text until
 * it is drained. Two global commands do the observing: rec stores the arguments and environment of
 * each run, and test.hook runs a function set by the test, which can queue text or throw in the
 * middle of a drain. A typical test queues text, calls ExecuteCommandBuffer and compares the order
 * returned by Recorded, which also empties the record. Buffer, registry and both commands are
 * shared by the tests, so the fixture drains and clears before each one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "CommandTestSupport.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"

namespace {

using Strings = std::vector<std::string>;

// Records every run; registered while global objects are constructed, like the engine's commands.
class Recorder : public Cmd::StaticCmd {
public:
    explicit Recorder(std::string name) : StaticCmd(std::move(name), Cmd::SYSTEM, "records its arguments") {}
    void Run(const Cmd::Args& args) const override {
        calls.push_back(args.ArgVector());
        // The pointers are kept only for comparison; the environments are locals of the tests and
        // may be gone later.
        environments.push_back(Cmd::GetEnv());
    }
    // Run is const in the base class, so what it records has to be mutable.
    mutable std::vector<Strings> calls;
    mutable std::vector<Cmd::Environment*> environments;
};
Recorder rec("rec");

// Runs a function given by the test.
class Hook : public Cmd::StaticCmd {
public:
    explicit Hook(std::string name) : StaticCmd(std::move(name), "runs the test's function") {}
    void Run(const Cmd::Args& args) const override { action(args); }
    // Must be set before the command runs, since calling an empty std::function throws. The hook
    // outlives each test, so a captured local would dangle; the tests use functions without
    // captures, and static variables where state is needed.
    mutable std::function<void(const Cmd::Args&)> action;
};
Hook hook("test.hook");

// The first words of each recorded call, for order checks.
Strings Recorded() {
    Strings words;
    // A run without arguments still adds an entry, an empty string, so it cannot go unnoticed.
    for (const Strings& call : rec.calls) words.push_back(call.size() > 1 ? call[1] : "");
    rec.calls.clear();
    rec.environments.clear();
    return words;
}

class CommandSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // Text left by an earlier test runs first, and only then are the records cleared, because
        // that text may itself call rec.
        Cmd::ExecuteCommandBuffer();
        Recorded();
        Cmd::SetUnhandledCommandHandler([this](const Cmd::Args& args) { unhandled.push_back(args.ArgVector()); });
    }
    // The handler holds a pointer to this fixture and must be gone before the fixture is
    // destroyed.
    void TearDown() override { Cmd::SetUnhandledCommandHandler(nullptr); }
    std::vector<Strings> unhandled;
};

TEST_F(CommandSystem, NamesCompareIgnoringCaseAndKeepTheFirstRegistration) {
    struct Other : Cmd::CmdBase {
        Other() : CmdBase(0) {}
        void Run(const Cmd::Args&) const override { ran = true; }
        mutable bool ran = false;
    } other;
    TestSupport::CapturedLog log;
    // The name differs from rec only in case, so it counts as taken: the call is logged and the
    // first command stays.
    Cmd::AddCommand("REC", other, "second");
    EXPECT_TRUE(log.Contains("Cmd::AddCommand: REC already defined"));
    EXPECT_TRUE(Cmd::CommandExists("rEc"));
    // The lookup ignores case, but the stored key keeps its first spelling.
    EXPECT_EQ(Cmd::GetCommandMap().find("REC")->first, "rec");
    Cmd::ExecuteCommand("ReC x");
    EXPECT_FALSE(other.ran);
    EXPECT_EQ(Recorded(), Strings({"x"}));

    Cmd::AddCommand("bad name", other, "");
    EXPECT_TRUE(log.Contains("Cmd::AddCommand: Invalid command name 'bad name'"));
    EXPECT_FALSE(Cmd::CommandExists("bad name"));

    Cmd::AddCommand("test.Removable", other, "old");
    Cmd::ChangeDescription("TEST.REMOVABLE", "new");
    EXPECT_EQ(Cmd::GetCommandMap().find("test.removable")->second.description, "new");
    // The registry refers to a local object, so the entry has to go before the test ends.
    Cmd::RemoveCommand("test.removable");
    EXPECT_FALSE(Cmd::CommandExists("test.Removable"));
    // Removing a name that is no longer there must do nothing.
    Cmd::RemoveCommand("test.removable");
}

// A name run again after its command was removed, or replaced under the same name (also by an
// erase straight on the map), runs what is registered now.
TEST_F(CommandSystem, RunningANameAgainFindsTheCommandRegisteredNow) {
    struct Counter : Cmd::CmdBase {
        Counter() : CmdBase(0) {}
        void Run(const Cmd::Args&) const override { runs++; }
        mutable int runs = 0;
    };
    auto first = std::make_unique<Counter>();
    Counter second;
    Cmd::AddCommand("test.again", *first, "");
    Cmd::ExecuteCommand("test.again");
    // Running the name twice, in two spellings, gives a remembered lookup the chance to go stale
    // in the steps below.
    Cmd::ExecuteCommand("TEST.AGAIN");
    EXPECT_EQ(first->runs, 2);

    Cmd::RemoveCommand("test.again");
    // The command object is destroyed here, so reaching it through a remembered pointer would use
    // freed memory. The name must now go to the unhandled handler.
    first.reset();
    Cmd::ExecuteCommand("test.again");
    EXPECT_EQ(unhandled, std::vector<Strings>({{"test.again"}}));

    Cmd::AddCommand("test.again", second, "");
    Cmd::ExecuteCommand("test.again");
    EXPECT_EQ(second.runs, 1);
    Cmd::CommandMap& map = Cmd::GetCommandMap();
    map.erase(map.find("test.again"));
    Counter third;
    Cmd::AddCommand("test.again", third, "");
    Cmd::ExecuteCommand("test.again");
    // Still 1: the run went to the third command and not to the one erased from the map.
    EXPECT_EQ(second.runs, 1);
    EXPECT_EQ(third.runs, 1);
    Cmd::RemoveCommand("test.again");
}

TEST_F(CommandSystem, NameComparisonFoldsOnlyAsciiCapitals) {
    // Letters differ from their capitals by 0x20, but so do @ and the backquote, [ and {, and the
    // bytes c1 and e1. Folding by that bit alone would wrongly make those pairs equal.
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"Set", "sET", true},
        {"bench.Script.CVAR17", "BENCH.script.cvar17", true},
        {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
        {"a@b[c`d{", "a@b[c`d{", true},
        {"@", "`", false},   // just below 'A' and 'a'
        {"[", "{", false},   // just above 'Z' and 'z'
        {"\xc1", "\xe1", false},  // bytes above 127 are not letters
        {"name123456789", "name123456788", false},
        {"ab", "abc", false},
    };
    const Cmd::NoCaseEqual equal;
    const Cmd::NoCaseHash hash;
    for (const auto& c : cases) {
        EXPECT_EQ(equal(c.a, c.b), c.equal) << c.a << " " << c.b;
        // Equal names must hash alike or a lookup would miss them; unequal names may collide, so
        // they are not checked.
        if (c.equal) { EXPECT_EQ(hash(c.a), hash(c.b)) << c.a; }
    }
}

TEST_F(CommandSystem, CommandNameRule) {
    // One leading plus or minus is accepted, even on its own, and so is the empty name.
    for (const char* good : {"", "+", "-", "+attack", "-attack", "a.b_c9"}) EXPECT_TRUE(Cmd::IsValidCommandName(good)) << good;
    for (const char* bad : {"a+b", "++a", "a b", "caf\xc3\xa9", "a;b", "$a"}) EXPECT_FALSE(Cmd::IsValidCommandName(bad)) << bad;
}

TEST_F(CommandSystem, EmptyLinesDoNothingButClearTheCurrentArguments) {
    Cmd::ExecuteCommand("rec something");
    EXPECT_EQ(Cmd::GetCurrentArgs().Argc(), 2);
    for (const char* line : {"", "   ", "// only a comment"}) {
        Cmd::ExecuteCommand(line);
        EXPECT_EQ(Cmd::GetCurrentArgs().Argc(), 0) << line;
    }
    EXPECT_TRUE(unhandled.empty());

    Cmd::ExecuteCommand("noSuchCommand \"two words\"");
    EXPECT_EQ(unhandled, std::vector<Strings>({{"noSuchCommand", "two words"}}));
    // The current arguments are set even when no command has that name.
    EXPECT_EQ(Cmd::GetCurrentArgs().Argv(0), "noSuchCommand");
}

TEST_F(CommandSystem, EnvironmentHoldsOnlyWhileTheCommandRuns) {
    RecordingEnvironment env;
    Cmd::ExecuteCommand("rec a", false, &env);
    EXPECT_EQ(rec.environments.at(0), &env);
    EXPECT_NE(Cmd::GetEnv(), &env);

    hook.action = [](const Cmd::Args&) { throw Sys::DropErr{true, "dropped"}; };
    // The environment has to be restored when the command throws as well, or later output would go
    // to an object that no longer exists.
    EXPECT_THROW(Cmd::ExecuteCommand("test.hook", false, &env), Sys::DropErr);
    EXPECT_NE(Cmd::GetEnv(), &env);
    Recorded();
}

TEST_F(CommandSystem, PrintsGoThroughTheEnvironment) {
    struct Usage : Cmd::CmdBase {
        Usage() : CmdBase(0) {}
        void Run(const Cmd::Args& args) const override {
            // The usage line repeats the name as it was typed, hence TEST.usage in the expected
            // output. Each print arrives as one entry of its own.
            PrintUsage(args, "<a>");
            PrintUsage(args, "<a> <b>", "does things");
            Print("%d %s", 7, "done");
        }
    } usage;
    Cmd::AddCommand("test.usage", usage, "");
    EXPECT_EQ(RunLine("TEST.usage"), Strings({"usage: TEST.usage <a>", "usage: TEST.usage <a> <b> \u2014 does things", "7 done"}));
    Cmd::RemoveCommand("test.usage");
}

TEST_F(CommandSystem, BufferKeepsOrderForFrontAndEndInsertions) {
    Cmd::BufferCommandText("rec 1; rec 2");
    // The inserted text goes in front as a block and keeps its inner order; a newline separates
    // commands just as a semicolon does.
    Cmd::InsertCommandText("rec a;rec b\nrec c", false, nullptr, false);
    Cmd::BufferCommandText("rec 3");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Recorded(), Strings({"a", "b", "c", "1", "2", "3"}));

    Cmd::BufferCommandText(";;rec x;");
    Cmd::BufferCommandText("");
    Cmd::ExecuteCommandBuffer();
    // A separator is cut off only when more text follows it in the same piece. The last semicolon
    // ends its piece and stays in the argument.
    EXPECT_EQ(Recorded(), Strings({"x;"}));
    EXPECT_TRUE(unhandled.empty());
}

TEST_F(CommandSystem, ExecuteAfterRunsLaterCallsFirst) {
    hook.action = [](const Cmd::Args&) {
        // Each call puts its text at the very front, so the second call overtakes the first while
        // "second; third" keeps its order. Both run before the rest of the hook's own line, and
        // buffered text waits at the end.
        Cmd::ExecuteAfter("rec first");
        Cmd::ExecuteAfter("rec second; rec third");
        Cmd::BufferCommandText("rec last");
    };
    Cmd::BufferCommandText("test.hook; rec rest");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Recorded(), Strings({"second", "third", "first", "rest", "last"}));
}

TEST_F(CommandSystem, FollowUpTextKeepsTheEnvironment) {
    RecordingEnvironment env;
    hook.action = [](const Cmd::Args&) { Cmd::ExecuteAfter("rec follow"); };
    Cmd::ExecuteCommand("test.hook", false, &env);
    // The follow-up runs only now, after ExecuteCommand has returned, so env must live until this
    // drain is done.
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(rec.environments.at(0), &env);
    Recorded();
}

TEST_F(CommandSystem, ExceptionLeavesTheRestQueued) {
    hook.action = [](const Cmd::Args&) { throw Sys::DropErr{true, "dropped"}; };
    Cmd::BufferCommandText("rec before; test.hook; rec after");
    // The throwing command has already left the queue, so the next drain goes on with "after" and
    // does not throw again.
    EXPECT_THROW(Cmd::ExecuteCommandBuffer(), Sys::DropErr);
    EXPECT_EQ(Recorded(), Strings({"before"}));
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Recorded(), Strings({"after"}));
}

TEST_F(CommandSystem, TextFromAnotherThreadRunsInTheSameDrain) {
    hook.action = [](const Cmd::Args&) {
        std::thread writer([] { Cmd::BufferCommandText("rec threaded"); });
        // Waiting for the writer inside the command would deadlock if the drain held the buffer's
        // lock while running commands.
        writer.join();
    };
    Cmd::BufferCommandText("test.hook");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Recorded(), Strings({"threaded"}));
}

TEST_F(CommandSystem, EmptyCommandsDoNotCountAgainstTheDrain) {
    // Far more empty commands than one drain runs, at the end and at the front, then real ones.
    const std::string separators(300000, ';');
    Cmd::BufferCommandText(separators + "rec end" + std::string(300000, '\n'));
    Cmd::InsertCommandText("rec front" + separators + "\n\n;rec second" + separators, false, nullptr, false);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Recorded(), Strings({"front", "second", "end"}));

    // An empty command still clears the current arguments when it runs.
    Cmd::BufferCommandText("rec x;;;\n");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cmd::GetCurrentArgs().Argc(), 0);
    Recorded();
}

TEST_F(CommandSystem, ACommandLeftForTheNextDrainIsNotTheCurrentOne) {
    std::string text;
    for (int i = 0; i < 65536; i++) text += "rec a\n";
    // This makes one command more than a single drain runs, so "left" stays queued.
    Cmd::BufferCommandText(text + "rec left");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(rec.calls.size(), 65536u);
    // A command that has been looked at but not run must not show up as the current one.
    EXPECT_EQ(Cmd::GetCurrentArgs().ArgVector(), Strings({"rec", "a"}));
    Recorded();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Recorded(), Strings({"left"}));
}

// A command may drain the buffer itself (the server does after a remote command): the rest of
// its own text runs there, also when it was the last command of that text.
TEST_F(CommandSystem, DrainInsideACommandRunsTheRestOfItsText) {
    hook.action = [](const Cmd::Args&) { Cmd::ExecuteCommandBuffer(); };
    Cmd::BufferCommandText("rec before; test.hook; rec a; rec b");
    Cmd::BufferCommandText("rec x; test.hook");
    Cmd::BufferCommandText("rec y");
    Cmd::ExecuteCommandBuffer();
    // The nested drains must not change the order: nothing runs twice, is skipped or overtakes.
    EXPECT_EQ(Recorded(), Strings({"before", "a", "b", "x", "y"}));
}

TEST_F(CommandSystem, UrgentTextRunsAtTheNextBoundary) {
    // A command that keeps putting itself in front of everything, until told to stop.
    static int runs;
    static bool stopped;
    runs = 0;
    stopped = false;
    hook.action = [](const Cmd::Args&) {
        if (stopped) return;
        // On the fifth run the urgent text is queued and then the hook puts itself in front once
        // more. The urgent text still comes first and sets stopped, so the count stays at 5.
        if (++runs == 5) Cmd::BufferUrgentCommandText("rec urgent; test.stop");
        Cmd::ExecuteAfter("test.hook");
    };
    Hook stop("test.stop");
    stop.action = [](const Cmd::Args&) { stopped = true; };
    Cmd::BufferCommandText("test.hook; rec later");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(Recorded(), Strings({"urgent", "later"}));
    // stop is a local object, so its name leaves the registry before it is destroyed.
    Cmd::RemoveCommand("test.stop");
}

TEST_F(CommandSystem, ScriptTextNestsOneLevelDeeper) {
    static std::vector<int> depths;
    depths.clear();
    hook.action = [](const Cmd::Args& args) {
        depths.push_back(Cmd::ScriptDepth());
        if (args.Argc() > 1) return;
        // Plain follow-up text stays at the same level; script text goes one deeper.
        Cmd::ExecuteAfter("test.hook plain");
        // The script text is inserted last and so runs before the plain text of its level. The
        // runs go down through depths 0, 1 and 2, where the third run adds no script, and the
        // waiting plain texts then run at 2, 1 and 0.
        if (depths.size() < 3) Cmd::ExecuteScriptAfter("test.hook", false);
    };
    Cmd::BufferCommandText("test.hook");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(Cmd::ScriptDepth(), 0);

    // Text queued at the end is never nested, whoever queues it.
    depths.clear();
    hook.action = [](const Cmd::Args& args) {
        depths.push_back(Cmd::ScriptDepth());
        // The first run is at depth 0 and queues "again" at depth 1. That run buffers "end", which
        // is back at 0 and queues nothing more.
        if (args.Argc() == 1) Cmd::ExecuteScriptAfter("test.hook again", false);
        else if (args.Argv(1) == "again") Cmd::BufferCommandText("test.hook end");
    };
    Cmd::BufferCommandText("test.hook");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 0}));
}

TEST_F(CommandSystem, CvarReferencesAreReplacedWhenAsked) {
    Cvar::SetValue("test.buffer.word", "two words");
    Cmd::BufferCommandText("rec $test.buffer.word$", true);
    Cmd::BufferCommandText("rec $test.buffer.word$", false);
    Cmd::ExecuteCommandBuffer();
    // The value is inserted before the line is split into arguments, so its space separates two of
    // them.
    EXPECT_EQ(rec.calls.at(0), Strings({"rec", "two", "words"}));
    EXPECT_EQ(rec.calls.at(1), Strings({"rec", "$test.buffer.word$"}));
    Recorded();
}

} // namespace
