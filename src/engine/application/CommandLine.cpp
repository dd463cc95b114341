/*
 * Turns the process arguments into start-up settings and builds the version banner and the help
 * text. DefaultCmdlineArgs fills a CmdlineArgs from the traits and the executable's directory;
 * ParseCmdline then overwrites or extends the fields that options name, so the defaults have to be
 * set first. Arguments are read left to right until a '+' argument, a help or version option, or
 * -connect ends the option scan. Commands are not run here but gathered as text, one per line.
 */
#include "application/CommandLine.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

#include "application/Application.h"
#include "common/Sprintf.h"
#include "framework/CommandSystem.h"
#include "framework/Log.h"
#include "framework/String.h"

namespace Sys {

namespace {

#if defined(__x86_64__)
constexpr const char ARCHITECTURE[] = "amd64";
#elif defined(__aarch64__)
constexpr const char ARCHITECTURE[] = "arm64";
#else
#error "unknown processor architecture"
#endif

constexpr std::size_t DESCRIPTION_COLUMN = 27; // column 28, counted from 1

// Option texts and their descriptions.
struct UsageLine {
    const char* option;
    const char* description;
};
constexpr UsageLine OPTION_LINES[] = {
    {"-h, -help", "print this help and exit"},
    {"-v, -version", "print version and exit"},
    {"-homepath <path>", "set the path used for user-specific configuration files and downloaded vsk files"},
    {"-libpath <path>", "set the path containing additional executables and libraries"},
    {"-pakpath <path>", "add another path from which vsk files are loaded"},
    {"-resetconfig", "reset all cvars and keybindings to their default value"},
    {"-curses", "activate the curses interface"},
    {"-set <variable> <value>", "set the value of a cvar"},
};
constexpr const char URI_OPTION[] = "-connect asg://<address>[:<port>]>";
constexpr const char URI_DESCRIPTION[] = "connect to server at startup";
constexpr UsageLine COMMAND_LINE = {"+<command> <args>", "execute an ingame command after startup"};

// Pads the indented option with blanks up to the description column: "  -h, -help" has 11
// characters, so 16 blanks follow.
std::string FormatUsageLine(const UsageLine& line) {
    std::string text = std::string("  ") + line.option;
    // A longer option still gets one blank before its description.
    text.resize(std::max(DESCRIPTION_COLUMN, text.size() + 1), ' ');
    return text + line.description + "\n";
}

// The running executable's directory, or empty when it cannot be found.
std::string ExecutableDirectory() {
    std::string buffer(64, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return "";
        // readlink neither terminates the text nor reports truncation, so a result that fills the
        // buffer may be cut. A 64-byte path in the 64-byte buffer is therefore read again with 128
        // bytes.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(length);
            break;
        }
        // Keeps the doubled size within SSIZE_MAX, the largest length readlink can return.
        if (buffer.size() > SSIZE_MAX / 2) return "";
        buffer.resize(buffer.size() * 2);
    }
    std::size_t slash = buffer.rfind('/');
    if (slash == std::string::npos) return "";
    return buffer.substr(0, slash);
}

} // namespace

CmdlineArgs DefaultCmdlineArgs(const Application::Traits& traits) {
    CmdlineArgs args;
    args.homePath = traits.defaultHomepath;
    args.libPath = ExecutableDirectory();
    args.useCurses = traits.useCurses;
    return args;
}

CmdlineAction ParseCmdline(const std::vector<std::string>& arguments, CmdlineArgs& args) {
    std::size_t count = arguments.size();
    for (std::size_t i = 0; i < count; i++) {
        // A reference to this element, so the option name stays the same when i moves on to its
        // value below.
        const std::string& arg = arguments[i];
        // The first "+" argument turns the rest of the line into command text.
        if (!arg.empty() && arg[0] == '+') {
            for (; i < count; i++) {
                const std::string& word = arguments[i];
                // Each '+' word starts a new line of command text, and other words become quoted
                // arguments of the command before them. "+map castle +quit" gives "map", a blank
                // and the quoted castle, then "quit" on the next line. The first word here always
                // has the '+', so an argument never comes without a command. Words such as -help
                // are plain arguments from here on.
                if (!word.empty() && word[0] == '+') {
                    if (!args.commands.empty()) args.commands += '\n';
                    args.commands += word.substr(1);
                } else {
                    args.commands += ' ';
                    args.commands += Cmd::QuoteArgument(word);
                }
            }
            break;
        }
        bool hasNext = i + 1 < count;
        if (arg == "--help" || arg == "-help" || arg == "-h") return CmdlineAction::HELP;
        if (arg == "--version" || arg == "-version" || arg == "-v") return CmdlineAction::VERSION;
        if (arg == "-set") {
            // Both the name and the value must follow. If not, only -set itself is skipped, and a
            // lone name after it is then examined as an argument of its own.
            if (i + 2 >= count) {
                Log::Warn("Missing argument for -set");
                continue;
            }
            args.cvars[arguments[i + 1]] = arguments[i + 2];
            i += 2;
        } else if (arg == "-pakpath" || arg == "-libpath" || arg == "-homepath") {
            if (!hasNext) {
                Log::Warn("Missing argument for %s", arg);
                continue;
            }
            // The value is taken as it stands, even when it begins with '-' or '+'. Each -pakpath
            // adds a path, while the last -libpath or -homepath wins.
            const std::string& path = arguments[++i];
            if (arg == "-pakpath") args.pakPaths.push_back(path);
            else if (arg == "-libpath") args.libPath = path;
            else args.homePath = path;
        } else if (arg == "-resetconfig") {
            args.resetConfig = true;
        } else if (arg == "-curses") {
            args.useCurses = true;
        } else if (Str::EqualsNoCase(arg, "-connect")) {
            if (!hasNext) {
                Log::Notice("Ignoring -connect parameter as no server was provided");
                break;
            }
            // Replaces command text gathered so far and ends parsing, so a "+quit" after the URI
            // is not run but only causes the warning.
            args.commands = "connect " + Cmd::QuoteArgument(arguments[i + 1]);
            if (i + 2 < count) Log::Warn("Ignoring extraneous arguments after -connect URI");
            break;
        } else if (Str::EqualsNoCase(arg, "-connect-trusted")) {
            if (!hasNext) {
                Log::Warn("Missing command line parameter for -connect-trusted");
                break;
            }
            // Unlike -connect, parsing goes on: later options still count, and a following '+'
            // command is added on a new line after the connect command.
            args.commands = "connect " + Cmd::QuoteArgument(arguments[++i]);
        } else {
            Log::Warn("Ignoring unrecognized parameter \"%s\"", arg);
        }
    }
    return CmdlineAction::START;
}

std::string BuildBanner() {
    // __DATE__ is fixed when this source file is compiled, so the date shown moves only when this
    // file is rebuilt.
    return Str::Sprintf("%s %s %s %s", std::string(PRODUCT_NAME) + " " + PRODUCT_VERSION, "Linux", ARCHITECTURE, __DATE__);
}

std::string UsageText(std::string_view programName, bool supportsUri) {
    std::string text = Str::Sprintf("Usage: %s [-OPTION]... [%s+COMMAND...]\n", std::string(programName),
                                    supportsUri ? "-connect <uri> | " : "");
    text += "\nPossible options are:\n";
    for (const UsageLine& line : OPTION_LINES) text += FormatUsageLine(line);
    // The connect option is too long to share its line with the description.
    if (supportsUri) text += std::string("  ") + URI_OPTION + "\n" + std::string(DESCRIPTION_COLUMN, ' ') + URI_DESCRIPTION + "\n";
    // Kept out of OPTION_LINES so that it comes after the optional connect entry.
    text += FormatUsageLine(COMMAND_LINE);
    text += "\n";
    text += "Order is important, -options must be set before +commands.\n";
    text += "Nothing is read and executed after -connect option and the following URI.\n";
    text += "If another instance is already running, commands will be forwarded to it.\n";
    return text;
}

} // namespace Sys
