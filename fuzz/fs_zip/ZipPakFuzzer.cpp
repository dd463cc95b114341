// Loads arbitrary bytes as a zip pak (central directory, DELETED and DEPS, symbolic links) and reads
// every file it maps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    FuzzSupport::SilenceLog();
    static bool initialized = [] {
        Cvar::SetValue("fs_maxSymlinkDepth", "4");
        return true;
    }();
    (void)initialized;

    int fd = memfd_create("fuzz_pak", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    FS::PakInfo pak;
    pak.name = "fuzz";
    pak.version = size % 2 ? "1.0" : "";  // versioned and legacy paths alike
    pak.type = FS::PakType::ZIP;
    pak.path = "/proc/self/fd/" + std::to_string(fd);

    std::error_code err;
    FS::PakPath::LoadPak(pak, std::nullopt, "", true, err);
    std::vector<std::string> names;
    for (const auto& [name, entry] : FS::GetFileMap()) names.push_back(name);
    for (const std::string& name : names) FS::PakPath::ReadFile(name, err);
    FS::PakPath::ClearPaks();
    close(fd);
    return 0;
}
