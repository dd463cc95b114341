// DEPS and DELETED list parsing on arbitrary text: every accepted entry must satisfy the path rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "filesystem/FileSystemLocal.h"

// Runs both entry parsers on each split line, since the text does not say which list it stands
// for. A line that a parser declines is not a failure; only accepted entries are checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int previous = 0;
    for (const FS::PakListLine& line : FS::SplitPakList(text)) {
        // previous starts at 0, so a first line numbered 0 fails, while skipped numbers pass.
        FuzzSupport::Check(line.number > previous && !line.first.empty());
        previous = line.number;
        if (auto dep = FS::ParseDependency(line)) {
            FuzzSupport::Check(FS::Path::IsValid(dep->first, false));
            FuzzSupport::Check(dep->second.empty() || FS::Path::IsValid(dep->second, false));
        }
        if (auto deleted = FS::ParseDeletedEntry(line)) {
            FuzzSupport::Check(FS::Path::IsValid(deleted->first, false) && FS::Path::IsValid(deleted->second, false));
        }
    }
    return 0;
}
