/*
 * Drives the exec and preset commands through whole command lines and watches two results: the
 * lines printed to the environment and the calls the scripts make. Scripts call scriptRecord, a
 * command that stores its argument vectors. A script's text is queued in the command buffer, so
 * the helper Run drains the buffer before anything is compared. exec reads from config/ in the
 * home directory, while preset reads from the loaded paks.
 */
#include "FsFixture.h"

#include <algorithm>

#include <gmock/gmock.h>

#include "framework/DelayedCommands.h"
#include "framework/ExpansionGuard.h"

namespace {

using ::testing::ElementsAre;
using Calls = std::vector<std::vector<std::string>>;

class RecordingCommand : public Cmd::CmdBase {
public:
    // The command is registered by reference for exactly the lifetime of this object; the
    // destructor must remove it before the object goes away.
    RecordingCommand() : CmdBase(Cmd::BASE) { Cmd::AddCommand("scriptRecord", *this, "records its arguments"); }
    ~RecordingCommand() override { Cmd::RemoveCommand("scriptRecord"); }
    void Run(const Cmd::Args& args) const override { calls.push_back(args.ArgVector()); }
    // Mutable because Run is const in the base class but has to append here.
    mutable std::vector<std::vector<std::string>> calls;
};

// Queued follow-up text stays tagged with this environment until the buffer is drained.
class RecordingEnvironment : public Cmd::DefaultEnvironment {
public:
    void Print(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

class ScriptCommandsTest : public FsTest::FileSystemTest {
protected:
    void SetUp() override {
        FsTest::FileSystemTest::SetUp();
        // The quotes keep a value with spaces together as one argument after substitution. The
        // second line shows that the script goes on past its first command.
        root.WriteFile("home/config/args.cfg", "scriptRecord $arg_count$ $arg_0$ \"$arg_1$\" \"$arg_all$\"\nscriptRecord done");
        root.WriteFile("home/config/sub/nested.cfg", "scriptRecord nested");
        root.WriteFile("home/config/notes.txt", "");
        // This lies one level above config/, as the target for an attempt to leave that directory.
        root.WriteFile("home/secret.cfg", "scriptRecord secret");
        AddZipPak("presets_1.vsk", {{"default.cfg", "scriptRecord preset; scriptRecord $arg_0$"}, {"scripts/extra.cfg", ""}});
        Rescan();
        FS::PakPath::LoadPak(Available("presets"), std::nullopt, "", true, FS::throws);
    }
    void TearDown() override {
        // env is destroyed after TearDown, so text still queued with a reference to it has to run
        // now.
        Cmd::ExecuteCommandBuffer();
        FsTest::FileSystemTest::TearDown();
    }
    std::vector<std::string> Run(const std::string& line) {
        // Clearing both records first makes the results belong to this line alone.
        env.lines.clear();
        record.calls.clear();
        Cmd::ExecuteCommand(line, false, &env);
        Cmd::ExecuteCommandBuffer();
        return env.lines;
    }

    RecordingEnvironment env;
    RecordingCommand record;
};

TEST_F(ScriptCommandsTest, ExecSetsTheArgumentsBeforeTheScriptRuns) {
    EXPECT_THAT(Run("exec args.cfg first \"second word\""), ElementsAre("execing 'args.cfg'"));
    EXPECT_EQ(record.calls, (Calls{{"scriptRecord", "2", "first", "second word", "first second word"}, {"scriptRecord", "done"}}));

    // Arguments of an earlier script with more of them are left as they were.
    Run("exec args.cfg only");
    // The count is 1 while $arg_1$ still reads "second word", so a script has to go by $arg_count$
    // to know what it was given.
    EXPECT_EQ(record.calls[0], (std::vector<std::string>{"scriptRecord", "1", "only", "second word", "only"}));

    Run("exec sub/nested.cfg");
    EXPECT_EQ(record.calls, (Calls{{"scriptRecord", "nested"}}));
}

TEST_F(ScriptCommandsTest, ExecOptionsSilenceItsMessages) {
    struct Case {
        const char* line;
        std::vector<std::string> printed;
        bool ran;
    };
    // -q hides the success message, -f the failure message and -s both. The unknown -x is skipped
    // and the script still runs. With no name after it, -q is itself taken as the file name, and
    // "args" fails because no extension is added.
    const Case cases[] = {
        {"exec -q args.cfg", {}, true},
        {"exec -s args.cfg", {}, true},
        {"exec -f args.cfg", {"execing 'args.cfg'"}, true},
        {"exec -x args.cfg", {"execing 'args.cfg'"}, true},
        {"exec missing.cfg", {"couldn't exec 'missing.cfg'"}, false},
        {"exec -q missing.cfg", {"couldn't exec 'missing.cfg'"}, false},
        {"exec -f missing.cfg", {}, false},
        {"exec -s missing.cfg", {}, false},
        {"exec -q", {"couldn't exec '-q'"}, false},
        {"exec args", {"couldn't exec 'args'"}, false},
        {"exec ../secret.cfg", {"couldn't exec '../secret.cfg'"}, false},
        {"exec sub", {"couldn't exec 'sub'"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.line), c.printed) << c.line;
        EXPECT_EQ(!record.calls.empty(), c.ran) << c.line;
    }
    std::vector<std::string> usage = Run("exec");
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0],
              "usage: exec [-q|-f|-s] <filename> [<arguments>…] — execute a user script file from config/ (-q = skip "
              "\"execing ...\" message, -f = skip fail message, -s = -q -f).");
}

TEST_F(ScriptCommandsTest, ScriptsThatRunThemselvesAreStopped) {
    // The output of follow-up text outlives the environment only through the log; both are watched.
    struct Case {
        const char* name;
        const char* text;
        const char* refusal;
        std::size_t runs;  // 0: not checked
    };
    const Case cases[] = {
        {"self.cfg", "scriptRecord; exec -q self.cfg", "exec nesting deeper than 64 at script self.cfg", 64},
        {"fan.cfg", "scriptRecord; exec -q fan.cfg; exec -q fan.cfg", "exec nesting deeper than 64 at script fan.cfg", 0},
    };
    for (const Case& c : cases) {
        // Starts a new frame, so the expansions counted in the previous case do not weigh on this
        // one.
        Cmd::RunDelayedCommands();
        root.WriteFile(std::string("home/config/") + c.name, c.text);
        std::vector<std::string> printed = Run(std::string("exec -q ") + c.name);
        // The first script runs at depth 1 and each exec goes one deeper, so self.cfg runs 64
        // times and the next call is refused. fan.cfg meets the limit on many branches, yet the
        // message must appear once.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), c.refusal), 1) << c.name;
        if (c.runs) { EXPECT_EQ(record.calls.size(), c.runs) << c.name; }
        EXPECT_LE(record.calls.size(), std::size_t{Cmd::ExpansionGuard::MAX_RECENT_EXPANSIONS}) << c.name;
    }
    // A fanning script reaches the count too; that is reported once as well.
    EXPECT_EQ(std::count(env.lines.begin(), env.lines.end(), "recursive exec call at script fan.cfg"), 1);

    // Nested scripts within the bound run; the buffer is usable afterwards.
    Cmd::RunDelayedCommands();
    Run("exec sub/nested.cfg");
    EXPECT_EQ(record.calls, (Calls{{"scriptRecord", "nested"}}));
}

TEST_F(ScriptCommandsTest, PresetRunsAScriptFromThePaks) {
    // The lookup ignores case, while the message repeats the name as typed.
    EXPECT_THAT(Run("preset DEFAULT.cfg value"), ElementsAre("execing 'DEFAULT.cfg'"));
    EXPECT_EQ(record.calls, (Calls{{"scriptRecord", "preset"}, {"scriptRecord", "value"}}));
    EXPECT_THAT(Run("preset -s missing.cfg"), ElementsAre());
    EXPECT_TRUE(record.calls.empty());
    // args.cfg exists in the home config directory, but preset does not look there.
    EXPECT_THAT(Run("preset args.cfg"), ElementsAre("couldn't exec 'args.cfg'"));
}

TEST_F(ScriptCommandsTest, CompletionOffersScripts) {
    auto names = [](const Cmd::CompletionResult& result) {
        std::vector<std::string> out;
        for (const auto& candidate : result) out.push_back(candidate.first);
        std::sort(out.begin(), out.end());
        return out;
    };
    // notes.txt is left out for its extension, and the directory is offered with a slash so that
    // completion can go on into it.
    EXPECT_THAT(names(Cmd::CompleteArgument(Cmd::Args("exec "), 1)), ElementsAre("args.cfg", "sub/"));
    EXPECT_THAT(names(Cmd::CompleteArgument(Cmd::Args("exec -q sub/"), 2)), ElementsAre("sub/nested.cfg"));
    // Argument 1 is the option itself here, and options get no candidates.
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("exec -q a"), 1).empty());
    EXPECT_THAT(names(Cmd::CompleteArgument(Cmd::Args("preset d"), 1)), ElementsAre("default.cfg"));
}

} // namespace
