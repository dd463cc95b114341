// The sets of paks the program loads: the base set, a pak by name, and the paks a server lists.
#include "filesystem/FileSystemLocal.h"

#include "framework/Errors.h"

namespace FS {
// Decides which paks to mount and what a failure means for each set. FS_LoadPak loads by name and
// turns a failure into a warning and false; FS_LoadBasePaks builds on it and ends in Sys::Error
// when no base pak loads. FS_LoadServerPaks goes through a server's list and collects in
// missingPaks what it could not find or load. The code after Sys::Drop relies on that call not
// returning.
std::vector<MissingPak> missingPaks;
} // namespace FS

using namespace FS;

bool FS_LoadPak(std::string_view name) {
    const PakInfo* pak = FindPak(name);
    if (!pak) {
        Log::Warn("Pak not found: '%s'", std::string(name));
        return false;
    }
    try {
        PakPath::LoadPak(*pak, std::nullopt, "", true, throws);
    } catch (const std::system_error& e) {
        Log::Warn("Failed to load pak '%s': %s", std::string(name), e.what());
        return false;
    }
    return true;
}

void FS_LoadBasePaks() {
    // The extra paks come first, and since the first pak to map a name keeps it, their files take
    // precedence over those of the base pak.
    for (const std::string& pak : SplitWords(fs_extrapaks.Get())) {
        if (!FS_LoadPak(pak)) Sys::Error("Could not load extra pak '%s'", pak);
    }
    std::string base = fs_basepak.Get();
    if (FS_LoadPak(base)) return;
    // The default is tried only if it differs from the pak that has just failed.
    if (base != DEFAULT_BASE_PAK) {
        Log::Notice("Could not load base pak '%s', falling back to default: '%s'", base, DEFAULT_BASE_PAK);
        if (FS_LoadPak(DEFAULT_BASE_PAK)) return;
    }
    Sys::Error("Could not load default base pak '%s'", DEFAULT_BASE_PAK);
}

bool FS_LoadServerPaks(std::string_view paks, bool isDemo) {
    std::vector<std::string> references = SplitWords(paks);
    // The list describes the latest call alone.
    missingPaks.clear();
    for (const std::string& reference : references) {
        MissingPak ref;
        // The names become lookups and download file names: the path rule applies to them too.
        if (!ParsePakName(reference, ref.name, ref.version, ref.checksum) || !Path::IsValid(ref.name, false) ||
            (!ref.version.empty() && !Path::IsValid(ref.version, false))) {
            Sys::Drop("Invalid pak reference from server: %s", reference);
        }

        // References with a checksum and legacy ones are handled here, where a failure only marks
        // the pak as missing. "map-x_1.0_0123abcd.vsk" comes this way; "map-x_1.0.vsk" has a
        // version but no checksum and goes on below, where a failure drops.
        if (ref.checksum || ref.version.empty()) {
            const PakInfo* pak = FindPak(ref.name, ref.version, ref.checksum.value_or(0));
            if (!pak) {
                missingPaks.push_back(std::move(ref));
                continue;
            }
            try {
                // The content must match the checksum in the reference, or the pak is rolled back
                // and listed as missing. Dependencies are not followed: the server's list has to
                // name every pak.
                PakPath::LoadPak(*pak, ref.checksum, "", false, throws);
            } catch (const std::system_error&) {
                missingPaks.push_back(std::move(ref));
            }
            continue;
        }

        // Without a checksum nothing ties the local pak to the server's content, so outside demos
        // this needs the setting.
        if (!isDemo && !allowRemotePakDir.Get()) {
            Sys::Drop("The server is configured to load game data from a directory which makes it incompatible with remote clients.");
        }
        const PakInfo* pak = FindPak(ref.name, ref.version);
        if (!pak) Sys::Drop("Pak %s version %s not found", ref.name, ref.version);
        try {
            PakPath::LoadPak(*pak, std::nullopt, "", false, throws);
        } catch (const std::system_error& e) {
            Sys::Drop("Failed to load pak %s version %s: %s", ref.name, ref.version, e.what());
        }
    }

    // For a demo the extra paks load last, so the listed paks keep the names both contain.
    if (isDemo) {
        for (const std::string& pak : SplitWords(fs_extrapaks.Get())) {
            if (!FS_LoadPak(pak)) Sys::Error("Could not load extra pak '%s'\n", pak);
        }
    }
    return missingPaks.empty();
}
