/*
 * Reads, lists, completes and copies files from mounted paks. SetUp writes one archive and one
 * directory pak and mounts both, so the same calls are tried on either kind of storage. Reading a
 * file ignores case, while listing a directory does not. Results that come as lists are sorted
 * before they are compared, so the tests do not depend on the order of the file map.
 */
#include "FsFixture.h"

#include <algorithm>

namespace {

class PakReadTest : public FsTest::FileSystemTest {
protected:
    void SetUp() override {
        FsTest::FileSystemTest::SetUp();
        AddZipPak("zip_1.vsk", {{"scripts/foo.shader", "shader"}, {"sound/a.wav", "a"}, {"sound/weapons/x.wav", "x"},
                                {"ui/a.cfg", "a"}, {"ui/sub/b.cfg", "b"}, {"ui/c.txt", "c"}});
        AddDirPak("dir_1.vskdir", {{"models/m.md3", "model"}, {"empty.txt", ""}});
        Rescan();
        FS::PakPath::LoadPak(Available("zip"), std::nullopt, "", true, FS::throws);
        FS::PakPath::LoadPak(Available("dir"), std::nullopt, "", true, FS::throws);
    }

    // Takes the list by value, so a temporary result can be passed in directly.
    static std::vector<std::string> Sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }
    // Keeps only the completion names and drops their descriptions.
    static std::vector<std::string> Candidates(const Cmd::CompletionResult& result) {
        std::vector<std::string> names;
        for (const auto& [name, description] : result) names.push_back(name);
        return Sorted(names);
    }
};

TEST_F(PakReadTest, ReadsInAnyCaseFromArchivesAndDirectories) {
    EXPECT_EQ(FS::PakPath::ReadFile("Scripts/Foo.Shader"), "shader");
    EXPECT_EQ(FS::PakPath::ReadFile("MODELS/M.MD3"), "model");
    std::error_code err;
    EXPECT_EQ(FS::PakPath::ReadFile("empty.txt", err), "");
    // An empty file and a missing one both read as an empty string. Only the error code tells them
    // apart.
    EXPECT_FALSE(err);
    EXPECT_EQ(FS::PakPath::ReadFile("nothere.txt", err), "");
    EXPECT_EQ(err, std::error_code(2, FS::filesystem_category()));
    try {
        FS::PakPath::ReadFile("Nothere.txt", FS::throws);
        ADD_FAILURE();
    } catch (const FS::filesystem_exception& e) {
        // The message keeps the caller's spelling, capital N included.
        EXPECT_STREQ(e.what(), "No such file [Nothere.txt]");
    }
    EXPECT_EQ(FS::PakPath::LocateFile("models/m.md3")->name, "dir");
    EXPECT_EQ(FS::PakPath::LocateFile("nothere"), nullptr);
}

TEST_F(PakReadTest, ListingsMatchTheDirectoryCaseSensitively) {
    EXPECT_EQ(Sorted(FS::PakPath::ListFiles("sound/")), std::vector<std::string>{"a.wav"});
    // The trailing slash is optional, and names come back relative to the listed directory.
    EXPECT_EQ(Sorted(FS::PakPath::ListFiles("sound")), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(Sorted(FS::PakPath::ListFilesRecursive("sound")), (std::vector<std::string>{"a.wav", "weapons/x.wav"}));
    EXPECT_TRUE(FS::PakPath::ListFiles("Sound/").empty());
    // Only files at the top level count, and empty.txt is the only one in either pak.
    EXPECT_EQ(Sorted(FS::PakPath::ListFiles("")), (std::vector<std::string>{"empty.txt"}));
}

TEST_F(PakReadTest, CompletesFileNames) {
    // The extension filters files, so ui/c.txt is dropped, but the subdirectory is offered
    // regardless.
    EXPECT_EQ(Candidates(FS::PakPath::CompleteFilename("ui/", "", ".cfg")), (std::vector<std::string>{"ui/a.cfg", "ui/sub/"}));
    EXPECT_EQ(Candidates(FS::PakPath::CompleteFilename("ui/s", "", "")), (std::vector<std::string>{"ui/sub/"}));
    // The second argument is the directory to search, and the candidates leave it out.
    EXPECT_EQ(Candidates(FS::PakPath::CompleteFilename("a", "ui", ".cfg")), (std::vector<std::string>{"a.cfg"}));
}

TEST_F(PakReadTest, CopyFileFromDirectoryPak) {
    FS::File out = FS::HomePath::OpenWrite("out.bin");
    FS::PakPath::CopyFile("models/m.md3", out);
    // Closing first makes sure the written data has reached the file before it is read back.
    out.Close();
    EXPECT_EQ(root.ReadFile("home/out.bin"), "model");
}

} // namespace
