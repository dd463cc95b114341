#include "application/System.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "application/Application.h"
#include "application/Console.h"
#include "application/ConsoleHistory.h"
#include "application/CrashServer.h"
#include "application/FrameLoop.h"
#include "application/SingleInstance.h"
#include "filesystem/FileSystem.h"
#include "framework/BuiltinCommands.h"
#include "framework/Cvar.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/LogFileTarget.h"
#include "framework/String.h"

namespace Sys {

namespace {

constexpr int CRASH_SIGNALS[] = {SIGILL, SIGFPE, SIGSEGV, SIGABRT, SIGBUS, SIGTRAP};
constexpr const char* UTF8_LOCALES[] = {"C.UTF-8", "UTF-8", "en_US.UTF-8"};
constexpr const char NO_HOMEPATH[] = "Invalid homepath: neither XDG_DATA_HOME nor HOME names an absolute folder; give one with -homepath";

void InstallCrashHandlers() {
    struct sigaction action = {};
    action.sa_handler = CrashSignalHandler;
    sigemptyset(&action.sa_mask);
    // The default action comes back on delivery, so a crash inside the fatal path cannot recurse.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal : CRASH_SIGNALS) sigaction(signal, &action, nullptr);
}

void SetUTF8Locale() {
    bool allAccepted = true;
    for (const char* name : UTF8_LOCALES) {
        if (!std::setlocale(LC_CTYPE, name)) {
            allAccepted = false;
            break;
        }
    }
    if (allAccepted) return;
    const char* environment = std::setlocale(LC_CTYPE, "");
    std::string name = environment ? environment : "";
    if (environment && !Str::EndsWith(name, ".UTF-8")) {
        std::size_t dot = name.rfind('.');
        if (dot != std::string::npos) name = name.substr(0, dot) + ".UTF-8";
        if (!std::setlocale(LC_CTYPE, name.c_str())) environment = nullptr;
    }
    if (!environment) {
        std::setlocale(LC_CTYPE, "C");
        Log::Warn("Could not set locale to UTF-8, unicode characters may not display correctly");
    }
}

// Init-only cvars must have their command-line value before anything reads them.
void ApplyInitCvars(CmdlineArgs& args) {
    for (auto it = args.cvars.begin(); it != args.cvars.end();) {
        legacyCvar_t* cvar = Cvar_Find(it->first.c_str());
        if (cvar && (cvar->flags & Cvar::INIT)) {
            Cvar::SetValueForce(it->first, it->second);
            it = args.cvars.erase(it);
        } else {
            ++it;
        }
    }
}

// The log-file target writes through this once start-up has opened the file below the home path.
class HomePathLogFile : public Log::LogFile {
public:
    explicit HomePathLogFile(FS::File file_) : file(std::move(file_)) {}
    int Write(std::string_view text) override {
        // A buffered stream may take the whole text and fail only in the flush it makes on the way: its
        // error flag, cleared first, tells of this write alone.
        std::clearerr(file.GetHandle());
        std::error_code err;
        file.Write(text.data(), text.size(), err);
        if (err) return err.category() == std::generic_category() ? err.value() : EIO;
        if (!std::ferror(file.GetHandle())) return 0;
        return errno ? errno : EIO;
    }
    bool Flush() override { return std::fflush(file.GetHandle()) == 0 && !std::ferror(file.GetHandle()); }

private:
    FS::File file;
};

void OpenLogFile() {
    const Log::LogFileCvars& cvars = Log::GetLogFileCvars();
    if (!cvars.active.Get()) return;
    std::string name = cvars.filename.Get();
    std::error_code err;
    FS::File file = cvars.overwrite.Get() ? FS::HomePath::OpenWrite(name, err) : FS::HomePath::OpenAppend(name, err);
    if (err) Error("Could not open log file %s: %s", name, err.message());
    if (cvars.forceFlush.Get() && setvbuf(file.GetHandle(), nullptr, _IOLBF, 8192) != 0) {
        Error("Could not open log file %s: %s", name, std::strerror(errno));
    }
    Log::GetLogFileTarget().Open(std::make_unique<HomePathLogFile>(std::move(file)));
}

std::vector<std::string> PakSearchPaths(const CmdlineArgs& args) {
    std::vector<std::string> paths;
    paths.push_back(FS::Path::Build(args.libPath, "pkg"));
    paths.insert(paths.end(), args.pakPaths.begin(), args.pakPaths.end());
    paths.push_back(FS::Path::Build(args.homePath, "pkg"));
    return paths;
}

[[noreturn]] void PrintAndExit(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    OSExit(0);
}

} // namespace

void SetCvarFromCommandLine(const std::string& name, const CmdlineArgs& args) {
    auto it = args.cvars.find(name);
    if (it != args.cvars.end()) Cvar::SetValue(name, it->second);
}

void Init(int argc, char** argv) {
    // Held back until the quit-signal thread takes them, so that one sent now still quits in order.
    BlockQuitSignals();
    Application::Application& app = Application::GetApp();
    SetShutdownHandler(Shutdown);
    Cmd::SetUnhandledCommandHandler([](const Cmd::Args& args) { Application::GetApp().OnUnhandledCommand(args); });
    Cmd::SetFrameRateSource([] { return Application::GetApp().GetAverageFrameRate(); });

    CmdlineArgs args = DefaultCmdlineArgs(app.GetTraits());

    Log::Notice(BuildBanner());
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string cmdline = "cmdline:";
    for (const std::string& argument : arguments) cmdline += " " + argument;
    Log::Notice(cmdline);

    InstallCrashHandlers();

    switch (ParseCmdline(arguments, args)) {
    case CmdlineAction::HELP: PrintAndExit(UsageText(argc > 0 ? argv[0] : PRODUCT_NAME, app.GetTraits().supportsUri));
    case CmdlineAction::VERSION: PrintAndExit(std::string(PRODUCT_NAME) + " " + PRODUCT_VERSION + "\n");
    case CmdlineAction::START: break;
    }

    StartSignalThread();

    SetUTF8Locale();
    CON_Init(args.useCurses);

    ApplyInitCvars(args);

    SetCvarFromCommandLine("fs_legacypaks", args);
    // An empty home path would put the home files in whatever folder the program was started from.
    if (args.homePath.empty()) Error(NO_HOMEPATH);
    FS::Initialize(args.homePath, args.libPath, PakSearchPaths(args));
    SingleInstanceCheck(args.commands, app.GetTraits().uniqueHomepathSuffix);
    SetCvarFromCommandLine("logs.logFile.active", args);
    OpenLogFile();
    // The fork left the engine process without the quit-signal thread.
    if (InitCrashServer()) StartSignalThread();
    StartSingletonSocketThread();
    for (const char* name : {"fs_basepak", "fs_extrapaks", "fs_pakprefixes"}) SetCvarFromCommandLine(name, args);

    app.LoadInitialConfig(args.resetConfig);
    Cmd::ExecuteCommandBuffer();

    // A -set value wins over the configuration scripts.
    for (const auto& [name, value] : args.cvars) Cvar::SetValue(name, value);

    Console::history.Load();

    app.Initialize();

    // The configuration's bindings waited for the window; they go before the command line, which may
    // change them.
    Com_ReplayDeferredBinds();
    if (!args.commands.empty()) Cmd::BufferCommandText(args.commands);
}

} // namespace Sys
