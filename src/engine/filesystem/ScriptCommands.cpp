// exec and preset: run a script from config/ in the home path or from the loaded paks, with arguments.
#include "filesystem/FileSystem.h"

#include <unordered_map>

#include "framework/ExpansionGuard.h"

namespace Cmd {

namespace {

// Implements two console commands with one class: fromHomePath makes exec read from config/ in the
// home path, while preset reads from the paks. Run parses an option, loads the whole script, asks
// a guard whether it may expand, and then queues the text together with variables that describe
// the arguments. Nothing is executed inside Run itself; the queued commands come after it.
// Complete offers file names from the same source that Run would read.
const char* const EXEC_SYNTAX = "[-q|-f|-s] <filename> [<arguments>…]";
const char* const EXEC_DESCRIPTION =
    "execute a user script file from config/ (-q = skip \"execing ...\" message, -f = skip fail message, -s = -q -f).";
const char* const PRESET_DESCRIPTION =
    "execute a script file from a pak (-q = skip \"execing ...\" message, -f = skip fail message, -s = -q -f).";
const char* const SCRIPT_EXTENSION = ".cfg";
const char* const RECURSIVE_EXEC = "recursive exec call at script %s";
const char* const EXEC_TOO_DEEP = "exec nesting deeper than %d at script %s";
// Scripts that run scripts nest a few levels; one that runs itself stops here.
constexpr int MAX_SCRIPT_DEPTH = 64;

class ExecCmd : public StaticCmd {
public:
    ExecCmd(std::string name, bool fromHomePath_) : StaticCmd(std::move(name), BASE, "executes a command file"), fromHomePath(fromHomePath_) {}

    void Run(const Args& args) const override {
        if (args.Argc() < 2) {
            PrintUsage(args, EXEC_SYNTAX, fromHomePath ? EXEC_DESCRIPTION : PRESET_DESCRIPTION);
            return;
        }
        char option = '\0';
        int nameIndex = 1;
        // An option is recognised only if something follows it, so "exec -q" looks for a script
        // named "-q". Just the letter after the dash counts. For "exec -f a.cfg x y", nameIndex is
        // 2, firstArg 3 and argCount 2.
        if (args.Argc() > 2 && args.Argv(1).size() > 1 && args.Argv(1)[0] == '-') {
            option = args.Argv(1)[1];
            nameIndex = 2;
        }
        const bool quiet = option == 'q' || option == 's';
        const bool silentFailure = option == 'f' || option == 's';
        const std::string& name = args.Argv(nameIndex);

        // Reading comes before the guard, so a script that cannot be read is reported as such and
        // does not touch the guard's state.
        std::optional<std::string> text = ReadScript(name);
        if (!text) {
            if (!silentFailure) Print("couldn't exec '%s'", name);
            return;
        }
        const bool tooDeep = ScriptDepth() >= MAX_SCRIPT_DEPTH;
        // Each script name, as typed, has its own guard. The depth limit is passed in as well,
        // because scripts with different names can also call one another without end.
        Expansion expansion = guards[name].Check(tooDeep);
        if (expansion != Expansion::RUN) {
            if (expansion == Expansion::REFUSE_AND_REPORT) {
                if (tooDeep) Print(EXEC_TOO_DEEP, MAX_SCRIPT_DEPTH, name);
                else Print(RECURSIVE_EXEC, name);
            }
            return;
        }
        if (!quiet) Print("execing '%s'", name);

        // Each ExecuteAfter goes to the very front, so the script text is queued first and arg_all last.
        const int firstArg = nameIndex + 1;
        const int argCount = args.Argc() - firstArg;
        ExecuteOwnedScriptAfter(std::move(*text), true);
        // Counts down so that arg_0 ends up in front of arg_1. The final order is arg_all,
        // arg_count, arg_0, arg_1 and so on, then the script, which therefore finds them all set.
        for (int i = argCount - 1; i >= 0; i--) {
            ExecuteAfter(Str::Sprintf("set arg_%d %s", i, QuoteArgument(args.Argv(firstArg + i))), false);
        }
        ExecuteAfter(Str::Sprintf("set arg_count %d", argCount), false);
        ExecuteAfter(Str::Sprintf("set arg_all %s", QuoteArgument(args.Join(firstArg))), false);
    }

    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        const bool afterOption = args.Argc() > 1 && !args.Argv(1).empty() && args.Argv(1)[0] == '-';
        // Only the file name is completed: argument 1, or 2 when an option precedes it.
        if (argNum != (afterOption ? 2 : 1)) return {};
        if (fromHomePath) return FS::HomePath::CompleteFilename(prefix, "config", SCRIPT_EXTENSION, true, false);
        return FS::PakPath::CompleteFilename(prefix, "", SCRIPT_EXTENSION);
    }

private:
    // The whole script, or none on any file-system error.
    std::optional<std::string> ReadScript(const std::string& name) const {
        std::error_code err;
        if (!fromHomePath) {
            std::string text = FS::PakPath::ReadFile(name, err);
            if (err) return std::nullopt;
            return text;
        }
        FS::File file = FS::HomePath::OpenMode(FS::Path::Build("config", name), FS::MODE_READ, err);
        if (err) return std::nullopt;
        std::string text = file.ReadAll(err);
        if (err) return std::nullopt;
        file.Close(err);
        return text;
    }

    bool fromHomePath;
    // Mutable because Run is const yet has to add and update guards.
    mutable std::unordered_map<std::string, ExpansionGuard> guards;
};

ExecCmd execCmd("exec", true);
ExecCmd presetCmd("preset", false);

} // namespace

} // namespace Cmd
