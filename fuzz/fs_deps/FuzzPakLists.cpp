// DEPS and DELETED list parsing on arbitrary text: every accepted entry must satisfy the path rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filesystem/FileSystemLocal.h"

// Tries each split line as both a dependency and a deleted entry, and aborts on the first broken
// rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int previous = 0;
    for (const FS::PakListLine& line : FS::SplitPakList(text)) {
        // Numbers start at 1 or more and strictly rise: 1, 3 passes, 2, 2 does not.
        if (line.number <= previous || line.first.empty()) abort();
        previous = line.number;
        if (auto dep = FS::ParseDependency(line)) {
            if (!FS::Path::IsValid(dep->first, false)) abort();
            // An empty second part is accepted here, without asking the path rule.
            if (!dep->second.empty() && !FS::Path::IsValid(dep->second, false)) abort();
        }
        if (auto deleted = FS::ParseDeletedEntry(line)) {
            if (!FS::Path::IsValid(deleted->first, false) || !FS::Path::IsValid(deleted->second, false)) abort();
        }
    }
    return 0;
}
