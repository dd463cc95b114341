// Shared by the file-system tests: zip paks written with minizip, and a fixture with its own paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"

namespace FsTest {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    bool symlink = false;
};

// Writes a zip archive holding the entries in order.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);
// The pak checksum computed independently: CRC-32 over each entry's little-endian CRC-32
// (bit 31 flipped for links), directory entries left out.
uint32_t PakChecksum(const std::vector<ZipEntry>& entries);

// A home path, a library path and one extra pak path, all empty, with the file system started on them.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Restarts the file system so that paks written since are found.
    void Rescan();
    std::string PakDir() const { return root / "paks"; }
    std::string HomeDir() const { return root / "home"; }
    std::string LibDir() const { return root / "lib"; }
    // Writes a zip pak below the extra pak path and returns its absolute path.
    std::string AddZipPak(const std::string& fileName, const std::vector<ZipEntry>& entries);
    // Writes the files of a directory pak below the extra pak path.
    std::string AddDirPak(const std::string& dirName, const std::vector<std::pair<std::string, std::string>>& files);
    const FS::PakInfo& Available(const std::string& name);

    TestSupport::TempDir root;
    TestSupport::CapturedLog log;
};

} // namespace FsTest
