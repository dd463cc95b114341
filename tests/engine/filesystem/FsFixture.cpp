/*
 * Builds zip and directory paks for the file-system tests and starts the file system on a
 * temporary tree. SetUp creates the paths and calls FS::Initialize; a test then adds paks, calls
 * Rescan to have them found, and fetches them through Available. TearDown undoes the process-wide
 * state that tests share: paks, open handles and cvars.
 */
#include "FsFixture.h"

#include <filesystem>

#include <minizip/zip.h>
#include <zlib.h>

#include "framework/CvarSystem.h"

namespace FsTest {

// A failed ASSERT returns from this function only, so the caller carries on with an incomplete
// archive while the test is marked failed.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    zipFile zip = zipOpen64(path.c_str(), 0);
    ASSERT_NE(zip, nullptr) << path;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        // The upper 16 bits of the external attributes hold the Unix mode: 0120777 is a symbolic
        // link, 0100644 a regular file. A link's target is the entry's data.
        if (entry.symlink) info.external_fa = 0120777u << 16;
        else info.external_fa = 0100644u << 16;
        int method = entry.deflate ? Z_DEFLATED : 0;
        ASSERT_EQ(zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                        Z_DEFAULT_COMPRESSION, 0), ZIP_OK);
        if (!entry.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), entry.data.size()), ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

uint32_t PakChecksum(const std::vector<ZipEntry>& entries) {
    uLong checksum = crc32(0, nullptr, 0);
    for (const ZipEntry& entry : entries) {
        if (!entry.name.empty() && entry.name.back() == '/') continue;
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), entry.data.size());
        if (entry.symlink) crc ^= 0x80000000u;
        // Shifting the bytes out keeps the result independent of the host's byte order: 0x12345678
        // becomes 78 56 34 12.
        unsigned char bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
        checksum = crc32(checksum, bytes, 4);
    }
    return static_cast<uint32_t>(checksum);
}

void FileSystemTest::SetUp() {
    Cvar::SetValue("logs.suppression.enabled", "off");
    Cvar::SetValue("logs.level.fs", "debug");
    // The placeholder files bring the two directories into being before Initialize resolves them.
    // The home directory is left for Initialize to create.
    root.WriteFile("paks/.keep", "");
    root.WriteFile("lib/.keep", "");
    FS::Initialize(HomeDir(), LibDir(), {FS::Path::Build(LibDir(), "pkg"), PakDir(), FS::Path::Build(HomeDir(), "pkg")});
}

void FileSystemTest::TearDown() {
    FS::PakPath::ClearPaks();
    // Covers owners 0 to 2, so handles left open by a failed test don't occupy slots in the next
    // one.
    for (int owner = 0; owner < 3; owner++) FS_CloseAllOwnerHandles(owner);
    Cvar::SetValue("fs_legacypaks", "off");
    Cvar::SetValue("fs_pakprefixes", "");
    Cvar::SetValue("fs_maxSymlinkDepth", "1");
    Cvar::SetValue("fs_basepak", "ashgrove");
    Cvar::SetValue("fs_extrapaks", "");
    Cvar::SetValue("client.allowRemotePakDir", "off");
}

void FileSystemTest::Rescan() {
    FS::PakPath::ClearPaks();
}

std::string FileSystemTest::AddZipPak(const std::string& fileName, const std::vector<ZipEntry>& entries) {
    std::string path = FS::Path::Build(PakDir(), fileName);
    WriteZip(path, entries);
    return path;
}

std::string FileSystemTest::AddDirPak(const std::string& dirName, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, data] : files) root.WriteFile("paks/" + dirName + "/" + name, data);
    return FS::Path::Build(PakDir(), dirName) + "/";
}

const FS::PakInfo& FileSystemTest::Available(const std::string& name) {
    const FS::PakInfo* pak = FS::FindPak(name);
    // Throwing makes a missing pak fail the test with its name instead of dereferencing null. The
    // returned reference is to the file system's own entry, not a copy.
    if (!pak) throw std::runtime_error("pak not available: " + name);
    return *pak;
}

} // namespace FsTest
