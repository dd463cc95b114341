// Texts from servers and scripts through the fixed-buffer command helpers and the locale parser.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "framework/CommandSystem.h"
#include "framework/LegacyCommands.h"
#include "framework/Locale.h"

using FuzzSupport::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::string text(reinterpret_cast<const char*>(data), size);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());

    // A server print text whose later arguments fill its placeholders.
    Cmd::SetCurrentArgs(Cmd::Args(std::vector<std::string>{"print", text, text, "$1$", ""}));
    Check(std::strlen(Cmd_ArgsWithSubstitution(false)) <= 1023);
    Check(std::strlen(Cmd_ArgsWithSubstitution(true)) <= 1023);

    // Quoted text that fits reads back as the one argument it was, unless a line break splits it.
    const std::string quoted = Cmd_QuoteString(text.c_str());
    Check(quoted.size() < 8192);
    if (text.size() < 4000 && text.find('\n') == std::string::npos) {
        Cmd::Args back{Str::StringRef(quoted)};
        if (!text.empty()) Check(back.Argc() == 1 && back.Argv(0) == text);
    }

    char name[64];
    std::strncpy(name, text.c_str(), sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    Com_DefaultCfgExtension(name);
    Check(std::strlen(name) < sizeof(name));

    localeParts_t parts;
    if (Com_ParseLocale(text.c_str(), &parts)) {
        Check(parts.language && *parts.language);
        std::free(parts.language);
        std::free(parts.country);
        std::free(parts.variant);
    }
    return 0;
}
