// Pak-name parsing, name building and version ordering on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "filesystem/FileSystem.h"

namespace {
// Checks that a pak name survives being parsed, rebuilt and parsed again, that swapping two
// versions reverses their order, and that a path's stem and extension join back into the whole.
// Sign reduces a comparison to -1, 0 or 1, so results of different size still match.
int Sign(int x) { return (x > 0) - (x < 0); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::string text(reinterpret_cast<const char*>(data), size);

    std::string name, version;
    std::optional<uint32_t> checksum;
    // Underscores in the directory part do not exclude a name, only those in the base name or
    // version.
    if (FS::ParsePakName(text, name, version, checksum) && !version.empty() &&
        FS::Path::BaseName(name).find('_') == std::string::npos && version.find('_') == std::string::npos) {
        std::string rebuilt = FS::MakePakName(name, version, checksum);
        std::string name2, version2;
        std::optional<uint32_t> checksum2;
        FuzzSupport::Check(FS::ParsePakName(rebuilt, name2, version2, checksum2));
        FuzzSupport::Check(name2 == name && version2 == version && checksum2 == checksum);
    }

    // Versions: the text split at its first NUL into two.
    size_t split = text.find('\0');
    std::string a = text.substr(0, split);
    // Without a NUL, a is the whole text and b is empty.
    std::string b = split == std::string::npos ? "" : text.substr(split + 1);
    FuzzSupport::Check(FS::VersionCmp(a, a) == 0);
    FuzzSupport::Check(Sign(FS::VersionCmp(a, b)) == -Sign(FS::VersionCmp(b, a)));

    FuzzSupport::Check(FS::Path::StripExtension(text) + FS::Path::Extension(text) == text);
    FS::Path::IsValid(text, true);
    FS::Path::BaseName(text);
    FS::Path::DirName(text);
    return 0;
}
