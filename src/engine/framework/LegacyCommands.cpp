// The legacy command interface on top of the command map: one proxy command serves every plain function.
#include "framework/LegacyCommands.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "framework/CommandSystem.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"

namespace {

constexpr int MAX_ARGUMENT_SLOTS = 100;
constexpr int ARGUMENT_SIZE = 1024;
constexpr int SUBSTITUTION_SIZE = 1024;
constexpr int QUOTE_BUFFERS = 4;
constexpr int QUOTE_SIZE = 8192;
constexpr int CFG_NAME_SIZE = 64;

using FunctionMap = std::unordered_map<std::string, xcommand_t, Cmd::NoCaseHash, Cmd::NoCaseEqual>;

// A function-local static, so a command added from another file's static initialiser finds the map
// already constructed.
FunctionMap& GetFunctionMap() {
    static FunctionMap map;
    return map;
}

// Finds the function by the name the command was called with. The function gets no parameters and
// reads its arguments through Cmd_Argument and the current arguments.
class ProxyCmd : public Cmd::CmdBase {
public:
    ProxyCmd() : CmdBase(Cmd::OLD_STYLE) {}
    void Run(const Cmd::Args& args) const override {
        FunctionMap& map = GetFunctionMap();
        auto it = map.find(args.Argv(0));
        if (it != map.end()) it->second();
    }
};

const ProxyCmd& GetProxy() {
    static ProxyCmd proxy;
    return proxy;
}

Cmd::Args& SavedArgs() {
    static Cmd::Args saved;
    return saved;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

void Cmd_AddCommand(const char* name, xcommand_t function) {
    if (!name || !function) return;
    // Adding a name again just swaps the function; the proxy looks it up at each run, so no second
    // registration is needed.
    GetFunctionMap()[name] = function;
    if (!Cmd::CommandExists(name)) Cmd::AddCommand(name, GetProxy(), "--");
}

void Cmd_RemoveCommand(const char* name) {
    if (!name) return;
    GetFunctionMap().erase(name);
    Cmd::RemoveCommand(name);
}

int Cmd_ArgCount() {
    return Cmd::GetCurrentArgs().Argc();
}

// Each index has its own slot, so pointers to different arguments stay usable together, but the
// next call for the same index overwrites its text. Arguments are cut to 1023 characters, and an
// index out of range gives "".
const char* Cmd_Argument(int index) {
    static char slots[MAX_ARGUMENT_SLOTS][ARGUMENT_SIZE];
    if (index < 0 || index >= Cmd_ArgCount() || index >= MAX_ARGUMENT_SLOTS) return "";
    Br_strncpyz(slots[index], Cmd::GetCurrentArgs().Argv(index).c_str(), ARGUMENT_SIZE);
    return slots[index];
}

// Expands the argument at base as a template, with the arguments after it numbered from 1. With
// skipFirst false and the arguments cmd, "say $1$", bob, base is 1 and lastNumber is 1, giving
// "say bob". "$1t$" works the same and "$$" gives one dollar sign. Inserted text is not expanded
// again.
const char* Cmd_ArgsWithSubstitution(bool skipFirst) {
    static char result[SUBSTITUTION_SIZE];
    const int base = skipFirst ? 2 : 1;
    const int lastNumber = Cmd_ArgCount() - base - 1;
    char source[SUBSTITUTION_SIZE];
    Br_strncpyz(source, Cmd_Argument(base), sizeof(source));

    const int limit = SUBSTITUTION_SIZE - 1;
    int out = 0;
    const char* p = source;
    while (*p && out < limit) {
        if (p[0] == '$' && p[1] == '$') {
            result[out++] = '$';
            p += 2;
            continue;
        }
        if (p[0] == '$' && IsDigit(p[1])) {
            const char* q = p + 1;
            long number = 0;
            // Capped so that a long digit run cannot overflow; any capped value is out of range anyway.
            while (IsDigit(*q)) {
                if (number < ARGUMENT_SIZE * 1000L) number = number * 10 + (*q - '0');
                q++;
            }
            int closeLength = q[0] == '$' ? 1 : (q[0] == 't' && q[1] == '$') ? 2 : 0;
            if (closeLength && number >= 1 && number <= lastNumber) {
                for (const char* arg = Cmd_Argument(base + static_cast<int>(number)); *arg && out < limit; arg++) {
                    result[out++] = *arg;
                }
                p = q + closeLength;
                continue;
            }
        }
        // Anything that is no valid reference, such as a number above lastNumber, is copied
        // literally, one character at a time.
        result[out++] = *p++;
    }
    result[out] = '\0';
    return result;
}

// The result stays valid until the fourth call after this one reuses its buffer. Quotes are added
// only when needed: abc comes back unchanged, while a//b becomes "a\/\/b" with the quotes.
const char* Cmd_QuoteString(const char* text) {
    static char buffers[QUOTE_BUFFERS][QUOTE_SIZE];
    static int next = 0;
    char* out = buffers[next];
    next = (next + 1) % QUOTE_BUFFERS;

    if (!text || !*text) {
        std::strcpy(out, "\"\"");
        return out;
    }

    // Room after the opening quote, keeping one byte each for the closing quote and the terminator.
    const int maxCopied = QUOTE_SIZE - 3;
    int length = 1;
    out[0] = '"';
    bool needQuotes = false;
    bool escapeNext = false;
    for (const char* p = text; *p; p++) {
        const char c = *p;
        const bool startsComment = c == '/' && (p[1] == '/' || p[1] == '*');
        const bool escape = c == '"' || c == '$' || c == '\\' || startsComment || escapeNext;
        // Makes the second character of a comment opener escaped as well.
        escapeNext = startsComment;
        const int width = escape ? 2 : 1;
        // Tested for the whole escaped pair, so a cut never leaves a lone backslash before the
        // closing quote.
        if (length - 1 + width > maxCopied) break;
        if (escape) {
            out[length++] = '\\';
            needQuotes = true;
        }
        // The unsigned cast keeps bytes from 0x80 up from counting as control characters; spaces
        // do need quotes.
        if (c == ';' || static_cast<unsigned char>(c) < '!') needQuotes = true;
        out[length++] = c;
    }
    if (needQuotes) {
        out[length++] = '"';
        out[length] = '\0';
        return out;
    }
    out[length] = '\0';
    // The opening quote was written in advance, so the unquoted text starts one byte later.
    return out + 1;
}

void Cmd_PrintUsage(const char* syntax) {
    Log::PrintCommandOutput(Str::Sprintf("%s: %s %s", "usage", Cmd_Argument(0), syntax ? syntax : ""));
}

// There is one saved set: a second save before the restore replaces the first.
void Cmd_SaveArgs() {
    SavedArgs() = Cmd::GetCurrentArgs();
}

void Cmd_RestoreArgs() {
    Cmd::SetCurrentArgs(SavedArgs());
}

// The name's buffer must hold CFG_NAME_SIZE bytes, and the result is cut to fit. The scan stops at
// a slash, so conf.d/x becomes conf.d/x.cfg; it leaves out index 0, so .x becomes .x.cfg.
void Com_DefaultCfgExtension(char* name) {
    const int length = static_cast<int>(std::strlen(name));
    for (int i = length - 1; i > 0; i--) {
        if (name[i] == '/') break;
        if (name[i] == '.') return;
    }
    // The name is both source and destination of the formatting, so it is read from a copy.
    char copy[CFG_NAME_SIZE];
    Br_strncpyz(copy, name, sizeof(copy));
    Com_sprintf(name, CFG_NAME_SIZE, "%s%s", copy, ".cfg");
}
