// Log text with colour codes turned into terminal escapes: any bytes, also cut inside a code or a
// UTF-8 sequence. Each byte becomes at most one escape and itself.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "application/ConsoleColor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out = Console::AnsiColorText(text);
    FuzzSupport::Check(out.size() <= 16 * (text.size() + 1));
    return 0;
}
