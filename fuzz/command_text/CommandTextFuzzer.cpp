// Command text from scripts, consoles and peers: splitting, $cvar$ references, tokenizing, quoting.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"

// Walks the text one command at a time and checks that separate routes through the parser agree:
// SplitPlain against splitting and then tokenizing, and QuoteArgument against tokenizing what it
// returns. Each round starts where the last split ended, so the loop finishes only because every
// split must advance.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    FuzzSupport::SilenceLog();
    static bool ready = [] {
        // Set once per process. The value holds quotes, dollars and comment openers, so
        // substituted text brings syntax of its own.
        Cvar::SetValue("fuzz.value", "a \"b\" $c$ ; // \\ /*");
        return true;
    }();
    (void)ready;

    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* pos = text.data();
    const char* end = pos + text.size();
    while (pos != end) {
        const char* next = Cmd::SplitCommandText(pos, end);
        FuzzSupport::Check(next > pos && next <= end);
        // The buffer's one pass gives the same command and arguments as splitting and then tokenizing.
        for (bool parseCvars : {false, true}) {
            Cmd::Args plain;
            const char* commandEnd = nullptr;
            // Null means SplitPlain declined the text, and nothing is compared.
            if (const char* plainNext = plain.SplitPlain(pos, end, parseCvars, commandEnd)) {
                // Before the end of the text, the character just before next is the separator and
                // is left out.
                const char* sliceEnd = next != end ? next - 1 : end;
                FuzzSupport::Check(plainNext == next && commandEnd == sliceEnd);
                const std::string slice(pos, sliceEnd);
                FuzzSupport::Check(!parseCvars || slice.find('$') == std::string::npos);
                FuzzSupport::Check(plain.ArgVector() == Cmd::Args(slice).ArgVector());
            }
        }
        Cmd::Args args(Cmd::SubstituteCvars(std::string(pos, next)));
        for (const std::string& arg : args.ArgVector()) {
            // Arguments with a newline are exempt from the quoting round trip.
            if (arg.find('\n') != std::string::npos) continue;
            const std::string quoted = Cmd::QuoteArgument(arg);
            Cmd::Args back(quoted);
            FuzzSupport::Check(back.Argc() == 1 && back.Argv(0) == arg);
            FuzzSupport::Check(Cmd::SplitCommandText(quoted.data(), quoted.data() + quoted.size()) == quoted.data() + quoted.size());
        }
        pos = next;
    }
    return 0;
}
