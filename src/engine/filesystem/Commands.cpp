// The file-system console commands: which, listPaths and dir.
#include "filesystem/FileSystemLocal.h"

#include "framework/LegacyString.h"

namespace FS {

namespace {

// Prints where files come from: the pak that provides a file, the home path with the loaded paks,
// or the contents of a directory. Each command is a stateless object whose Run checks its
// arguments, reads the file system's current state and prints. Pak answers come from the loaded
// paks, while the home path is read from disk on each call.
constexpr const char* PATH_MISSING = "^1ERROR^*: Path does not exist";

class WhichCmd : public Cmd::StaticCmd {
public:
    WhichCmd() : StaticCmd("which", Cmd::SYSTEM, "shows which pak a file is in") {}

    void Run(const Cmd::Args& args) const override {
        // Argc counts the command name too, so 2 means exactly one argument.
        if (args.Argc() != 2) {
            PrintUsage(args, "<file>");
            return;
        }
        const std::string& file = args.Argv(1);
        const LoadedPakInfo* pak = PakPath::LocateFile(file);
        if (pak) Print("File \"%s\" found in \"%s\"", file, pak->path);
        else Print("File not found: \"%s\"", file);
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, std::string_view prefix) const override {
        // Only the first argument is a file name; later ones get no suggestions.
        if (argNum != 1) return {};
        return PakPath::CompleteFilename(prefix, "", "");
    }
};

class ListPathsCmd : public Cmd::StaticCmd {
public:
    ListPathsCmd() : StaticCmd("listPaths", Cmd::SYSTEM, "list filesystem search paths") {}

    void Run(const Cmd::Args&) const override {
        Print("Home path: %s", homePath);
        // This prints in load order, so the position in the list is the pak number.
        for (const LoadedPakInfo& pak : loadedPaks) Print("Loaded pak: %s", pak.path);
    }
};

class DirCmd : public Cmd::StaticCmd {
public:
    DirCmd() : StaticCmd("dir", Cmd::SYSTEM, "list all files in a given directory with the option to pass a filter") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2 && args.Argc() != 3) {
            PrintUsage(args, "<path> [filter]");
            return;
        }
        const std::string& dir = args.Argv(1);
        std::optional<std::string> filter;
        // The filter stays unset without a third argument, which is different from an empty
        // filter: that one is still matched.
        if (args.Argc() == 3) filter = args.Argv(2);

        Print("In Paks:");
        Print("--------");
        for (const std::string& name : PakPath::ListFiles(dir)) PrintFiltered(name, filter);

        Print("\n");
        Print("In Homepath");
        Print("-----------");
        // The argument is user input: it must pass the path rule before it reaches the disk.
        if (!Path::IsValid(dir, true)) {
            Print(PATH_MISSING);
            return;
        }
        try {
            // Advancing the range also reports through throws, so a failure halfway lands in the
            // same handler, after the names already printed.
            for (const std::string& name : RawPath::ListFiles(Path::Build(homePath, dir), throws)) PrintFiltered(name, filter);
        } catch (const std::system_error&) {
            Print(PATH_MISSING);
        }
    }

private:
    void PrintFiltered(const std::string& name, const std::optional<std::string>& filter) const {
        if (name.empty()) return;
        // Home path entries that are not regular files end with "/", and the filter is matched
        // against that full name.
        if (filter && !Com_WildcardMatch(filter->c_str(), name.c_str(), false)) return;
        Print(name);
    }
};

// These objects are constructed at start-up and pass each command's name and description to
// StaticCmd; nothing else here refers to them.
WhichCmd whichCmdRegistration;
ListPathsCmd listPathsCmdRegistration;
DirCmd dirCmdRegistration;

} // namespace
} // namespace FS
