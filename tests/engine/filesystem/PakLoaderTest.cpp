/*
 * Mounts paks with LoadPak and checks the resulting list of loaded paks, the file map, the log and
 * the errors. A load verifies checksums, maps entry names, and handles the DEPS and DELETED lists
 * inside the pak. The loaded list and the file map are shared state that grows from load to load,
 * and the first pak to map a path keeps it, so the order of loads matters throughout. ClearPaks
 * empties both and rescans the disk. A load that fails on a checksum or a dependency must leave
 * nothing of itself behind.
 */
#include "FsFixture.h"
#include "filesystem/FileSystemLocal.h"

#include <filesystem>
#include <fstream>

namespace {

using FsTest::ZipEntry;

class PakLoaderTest : public FsTest::FileSystemTest {};

TEST_F(PakLoaderTest, ChecksumIsCrcOfEntryCrcs) {
    std::vector<ZipEntry> entries = {
        {"scripts/a.shader", "shader text", true},
        {"textures/", "", false},
        {"textures/b.tga", std::string(3000, 'x'), false},
        {"link", "textures/b.tga", false, true},
    };
    AddZipPak("foo_1.0.vsk", entries);
    Rescan();
    // The arguments after the pak are the expected checksum, if there is one, the path prefix to
    // map, whether to follow DEPS, and where errors go. FS::throws turns an error into an
    // exception, so the test fails without a separate check.
    FS::PakPath::LoadPak(Available("foo"), std::nullopt, "", true, FS::throws);
    ASSERT_EQ(FS::GetLoadedPaks().size(), 1u);
    EXPECT_EQ(FS::GetLoadedPaks()[0].realChecksum, FsTest::PakChecksum(entries));
    // The archive stays open after the load. A directory pak has -1 here instead.
    EXPECT_NE(FS::GetLoadedPaks()[0].fd, -1);
    EXPECT_GT(FS::GetLoadedPaks()[0].timestamp, 0);
    // Four entries went in, and textures/ is the one left out. The symlink entry counts as a file.
    EXPECT_EQ(FS::GetFileMap().size(), 3u) << "the directory entry is not mapped";
}

TEST_F(PakLoaderTest, ChecksumInNameIsVerified) {
    std::vector<ZipEntry> entries = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
    uint32_t right = FsTest::PakChecksum(entries);
    AddZipPak(FS::MakePakName("good", "1", right), entries);
    // Flipping one bit keeps the name well formed, so the pak is still discovered and only the
    // load can notice the mismatch.
    AddZipPak(FS::MakePakName("bad", "1", right ^ 1), entries);
    Rescan();

    // A correct name checksum loads quietly.
    FS::PakPath::LoadPak(Available("good"), Available("good").checksum, "", true, FS::throws);
    EXPECT_TRUE(FS::PakPath::FileExists("a.txt"));
    EXPECT_FALSE(log.Contains("doesn't match"));
    FS::PakPath::ClearPaks();

    // A wrong name checksum, when expected, refuses the pak and leaves nothing of it mounted.
    const FS::PakInfo& bad = Available("bad");
    std::error_code err;
    FS::PakPath::LoadPak(bad, bad.checksum, "", true, err);
    // Code 4 is the checksum error, the same one whose text the exception below carries.
    EXPECT_EQ(err, std::error_code(4, FS::filesystem_category()));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
    EXPECT_TRUE(FS::GetFileMap().empty());
    try {
        FS::PakPath::LoadPak(bad, bad.checksum, "", true, FS::throws);
        ADD_FAILURE() << "no exception";
    } catch (const FS::filesystem_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Pak checksum incorrect [" + bad.path + "]");
    }

    // Without an expected checksum the name's claim still decides: a warning, and nothing mounted.
    FS::PakPath::LoadPak(bad, std::nullopt, "", true, err);
    EXPECT_EQ(err, std::error_code(4, FS::filesystem_category()));
    EXPECT_TRUE(log.Contains("Pak checksum doesn't match filename: " + bad.path));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
    EXPECT_FALSE(FS::PakPath::FileExists("b.txt"));
    // Loading by name returns false and logs the reason where LoadPak would report an error.
    EXPECT_FALSE(FS_LoadPak("bad"));
    EXPECT_TRUE(log.Contains("Failed to load pak 'bad': Pak checksum incorrect [" + bad.path + "]"));
}

TEST_F(PakLoaderTest, DirectoryPakWithExpectedChecksumFails) {
    AddDirPak("d_1.vskdir", {{"x.txt", "x"}});
    Rescan();
    std::error_code err;
    // An expected checksum of 0 is not the same as no expectation. A directory cannot be verified,
    // so the load fails even for 0.
    FS::PakPath::LoadPak(Available("d"), 0u, "", true, err);
    EXPECT_EQ(err, std::error_code(4, FS::filesystem_category()));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
    EXPECT_FALSE(FS::PakPath::FileExists("x.txt"));
}

TEST_F(PakLoaderTest, DepsLoadInOrderAndTheDependingPakWins) {
    AddZipPak("base_1.0.vsk", {{"shared.txt", "from base"}, {"base.txt", "base only"}, {"order.txt", "base"}});
    AddZipPak("lib_2.0.vsk", {{"order.txt", "lib"}, {"lib.txt", "lib only"}});
    AddZipPak("lib_1.0.vsk", {{"lib.txt", "old lib"}});
    // A DEPS line is a pak name with an optional version. The blank line is skipped without a
    // warning.
    AddZipPak("mod_1.0.vsk", {{"DEPS", "lib 2.0\n\nbase\n"}, {"shared.txt", "from mod"}});
    Rescan();
    FS::PakPath::LoadPak(Available("mod"), std::nullopt, "", true, FS::throws);
    ASSERT_EQ(FS::GetLoadedPaks().size(), 3u);
    // The depending pak is listed first and its dependencies follow in DEPS order. As the first
    // pak to map a path keeps it, mod wins shared.txt over base, and lib wins order.txt over base.
    EXPECT_EQ(FS::GetLoadedPaks()[0].name, "mod");
    EXPECT_EQ(FS::GetLoadedPaks()[1].name, "lib");
    EXPECT_EQ(FS::GetLoadedPaks()[1].version, "2.0");
    EXPECT_EQ(FS::GetLoadedPaks()[2].name, "base");
    EXPECT_EQ(FS::PakPath::ReadFile("shared.txt"), "from mod");
    EXPECT_EQ(FS::PakPath::ReadFile("order.txt"), "lib");
    EXPECT_EQ(FS::PakPath::ReadFile("lib.txt"), "lib only");
    EXPECT_EQ(FS::PakPath::ReadFile("base.txt"), "base only");
    // The list files steer the load and are not mapped as game files.
    EXPECT_FALSE(FS::PakPath::FileExists("DEPS"));
}

TEST_F(PakLoaderTest, DependencyCyclesAndRepeatsLoadOnce) {
    // Pak a names both b and itself, and b names a again. Loading must end with one record for
    // each of the two.
    AddZipPak("a_1.vsk", {{"DEPS", "b\na\n"}, {"a.txt", "a"}});
    AddZipPak("b_1.vsk", {{"DEPS", "a"}, {"b.txt", "b"}});
    Rescan();
    FS::PakPath::LoadPak(Available("a"), std::nullopt, "", true, FS::throws);
    EXPECT_EQ(FS::GetLoadedPaks().size(), 2u);
    // The count is taken before the repeated load, so that a single additional message would show
    // up.
    size_t lines = log.Lines().size();
    FS::PakPath::LoadPak(Available("a"), std::nullopt, "", true, FS::throws);
    EXPECT_EQ(FS::GetLoadedPaks().size(), 2u);
    EXPECT_EQ(log.Lines().size(), lines) << "a second load logs nothing";

    // A prefix-limited load does not satisfy a full one.
    FS::PakPath::ClearPaks();
    FS::PakPath::LoadPak(Available("b"), std::nullopt, "b", false, FS::throws);
    FS::PakPath::LoadPak(Available("b"), std::nullopt, "", false, FS::throws);
    // Both records are for pak b: one limited to the prefix "b", one complete. A repeat is
    // recognised by its prefix as well as by its pak.
    EXPECT_EQ(FS::GetLoadedPaks().size(), 2u);
}

TEST_F(PakLoaderTest, MissingDependencyUnmountsEverythingOfTheLoad) {
    AddZipPak("present_1.vsk", {{"present.txt", "p"}});
    // The dependency that exists comes first, so it is already mounted when the absent one stops
    // the load. The rollback therefore has to remove a second pak as well as top itself.
    AddZipPak("top_1.vsk", {{"DEPS", "present\nabsent 3.0\n"}, {"DELETED", "victim v.txt"}, {"top.txt", "t"}});
    AddZipPak("victim_1.vsk", {{"v.txt", "v"}});
    Rescan();
    std::error_code err;
    FS::PakPath::LoadPak(Available("top"), std::nullopt, "", true, err);
    // Code 5 stands for a missing dependency.
    EXPECT_EQ(err, std::error_code(5, FS::filesystem_category()));
    EXPECT_TRUE(log.Contains("Could not find pak 'absent' with version '3.0' required by '" + Available("top").path + "'"));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
    EXPECT_TRUE(FS::GetFileMap().empty());
    // Its DELETED list went with it.
    FS::PakPath::LoadPak(Available("victim"), std::nullopt, "", true, FS::throws);
    // top lists v.txt of victim as deleted. Had that record outlived the failed load, the file
    // would be hidden here.
    EXPECT_TRUE(FS::PakPath::FileExists("v.txt"));
    FS::PakPath::ClearPaks();
    // The table stays usable: the pak loads once its dependency is satisfied.
    AddZipPak("absent_3.0.vsk", {});
    Rescan();
    FS::PakPath::LoadPak(Available("top"), std::nullopt, "", true, FS::throws);
    // The three are top, present and the new, empty absent pak.
    EXPECT_EQ(FS::GetLoadedPaks().size(), 3u);
}

TEST_F(PakLoaderTest, MalformedListLinesWarnAndAreSkipped) {
    AddZipPak("dep_1.vsk", {{"dep.txt", "d"}});
    AddZipPak("top_1.vsk", {{"DEPS", "a 1.0 extra\n../escape\ndep\n"},
                            {"DELETED", "dep\n\ndep ../../etc/passwd\ndep dep.txt\n"},
                            {"top.txt", "t"}});
    Rescan();
    FS::PakPath::LoadPak(Available("top"), std::nullopt, "", true, FS::throws);
    std::string path = Available("top").path;
    EXPECT_TRUE(log.Contains("Invalid dependency specification on line 1 in " + path + "/DEPS"));
    EXPECT_TRUE(log.Contains("Invalid dependency specification on line 2 in " + path + "/DEPS"));
    EXPECT_TRUE(log.Contains("Invalid deleted file list specification on line 1 in " + path + "/DELETED"));
    EXPECT_TRUE(log.Contains("Invalid deleted file list specification on line 3 in " + path + "/DELETED"));
    EXPECT_FALSE(FS::PakPath::FileExists("dep.txt")) << "line 4 still applies";
    // The two are top and dep. The bad lines neither add a pak nor make the load fail.
    EXPECT_EQ(FS::GetLoadedPaks().size(), 2u);
}

TEST_F(PakLoaderTest, DeletedHidesFilesOfLaterPaksOnly) {
    AddZipPak("base_1.vsk", {{"textures/x.png", "base x"}, {"textures/y.png", "base y"}});
    AddZipPak("patch_1.vsk", {{"DELETED", "base textures/x.png\n"}, {"other.txt", "o"}});
    Rescan();
    // base loaded first: the list comes too late.
    FS::PakPath::LoadPak(Available("base"), std::nullopt, "", true, FS::throws);
    FS::PakPath::LoadPak(Available("patch"), std::nullopt, "", true, FS::throws);
    EXPECT_TRUE(FS::PakPath::FileExists("textures/x.png"));
    // The deletion is recorded even though it came too late to remove the path that was already
    // mapped.
    EXPECT_TRUE(FS::IsDeleted(Available("base"), "textures/x.png"));

    FS::PakPath::ClearPaks();
    FS::PakPath::LoadPak(Available("patch"), std::nullopt, "", true, FS::throws);
    FS::PakPath::LoadPak(Available("base"), std::nullopt, "", true, FS::throws);
    // With patch loaded first, its list is known by the time base is mapped, so x.png is left out
    // and y.png is not affected.
    EXPECT_FALSE(FS::PakPath::FileExists("textures/x.png"));
    EXPECT_TRUE(FS::PakPath::FileExists("textures/y.png"));
    EXPECT_FALSE(FS::PakPath::FileExists("DELETED"));
}

TEST_F(PakLoaderTest, DirectoryPakListsAndSymlinkedDirectories) {
    std::string dir = AddDirPak("dirpak_1.0.vskdir", {{"DEPS", "zipdep"}, {"DELETED", "zipdep hidden.txt"}, {"sub/a.txt", "a"}, {"top.txt", "t"}});
    AddZipPak("zipdep_1.vsk", {{"hidden.txt", "h"}, {"top.txt", "zip top"}, {"dep.txt", "d"}});
    // A link back to the pak root must not make the walk loop.
    std::filesystem::create_directory_symlink(dir, dir + "sub/loop");
    Rescan();
    FS::PakPath::LoadPak(Available("dirpak"), std::nullopt, "", true, FS::throws);
    ASSERT_EQ(FS::GetLoadedPaks().size(), 2u);
    // There are no entry CRCs to compute a checksum from, so the value is absent, which differs
    // from the 0 of an empty archive.
    EXPECT_FALSE(FS::GetLoadedPaks()[0].realChecksum.has_value());
    EXPECT_EQ(FS::GetLoadedPaks()[0].fd, -1);
    EXPECT_EQ(FS::PakPath::ReadFile("sub/a.txt"), "a");
    // Both paks have top.txt. The directory pak is mapped before its dependency and keeps the
    // path.
    EXPECT_EQ(FS::PakPath::ReadFile("top.txt"), "t");
    EXPECT_EQ(FS::PakPath::ReadFile("dep.txt"), "d");
    EXPECT_FALSE(FS::PakPath::FileExists("hidden.txt"));
    EXPECT_FALSE(FS::PakPath::FileExists("DEPS"));
    EXPECT_FALSE(FS::PakPath::FileExists("sub/loop/top.txt"));
}

TEST_F(PakLoaderTest, PrefixLimitsMappingAndChecksum) {
    // DEPS names a pak that does not exist. The load succeeds only because dependencies are
    // switched off in the call.
    std::vector<ZipEntry> entries = {{"maps/a.bsp", "A"}, {"maps/b.bsp", "B"}, {"sound/c.wav", "C"}, {"DEPS", "nothing_here"}};
    AddZipPak("maps_1.vsk", entries);
    Rescan();
    FS::PakPath::LoadPak(Available("maps"), std::nullopt, "maps/", false, FS::throws);
    EXPECT_TRUE(FS::PakPath::FileExists("maps/a.bsp"));
    EXPECT_FALSE(FS::PakPath::FileExists("sound/c.wav"));
    EXPECT_EQ(FS::GetLoadedPaks()[0].pathPrefix, "maps/");
    // The checksum of a limited load covers the entries under the prefix plus DEPS, which lies
    // outside it. Entry 2, the sound file, is left out, so the value differs from that of the
    // whole pak.
    EXPECT_EQ(FS::GetLoadedPaks()[0].realChecksum, FsTest::PakChecksum({entries[0], entries[1], entries[3]}));
}

TEST_F(PakLoaderTest, FirstPakKeepsAPathInAnyCase) {
    AddZipPak("one_1.vsk", {{"Textures/A.png", "one"}});
    AddZipPak("two_1.vsk", {{"textures/a.png", "two"}, {"textures/b.png", "b"}});
    Rescan();
    FS::PakPath::LoadPak(Available("one"), std::nullopt, "", true, FS::throws);
    FS::PakPath::LoadPak(Available("two"), std::nullopt, "", true, FS::throws);
    EXPECT_EQ(FS::PakPath::ReadFile("textures/a.png"), "one");
    EXPECT_EQ(FS::PakPath::ReadFile("TEXTURES/A.PNG"), "one");
    // Three entries were offered, but the two spellings of a.png share one slot, so only that and
    // b.png are mapped.
    EXPECT_EQ(FS::GetFileMap().size(), 2u);
}

TEST_F(PakLoaderTest, BrokenArchivesAreRefused) {
    root.WriteFile("paks/garbage_1.vsk", "this is not a zip file at all");
    std::string corrupt = AddZipPak("trunc_1.vsk", {{"a.txt", std::string(5000, 'a')}});
    // A zip's central directory sits at its end, so keeping the first 40 bytes removes it.
    std::filesystem::resize_file(corrupt, 40);
    root.WriteFile("paks/empty_1.vsk", "");
    Rescan();
    for (const char* name : {"garbage", "trunc", "empty"}) {
        std::error_code err;
        FS::PakPath::LoadPak(Available(name), std::nullopt, "", true, err);
        // -103 is minizip's code for a bad zip file. It arrives in minizip's own category and not
        // in the file system's.
        EXPECT_EQ(err, std::error_code(-103, FS::minizip_category())) << name;
        EXPECT_TRUE(FS::GetLoadedPaks().empty()) << name;
    }
}

TEST_F(PakLoaderTest, EmptyArchiveAndLegacyChecksum) {
    AddZipPak("none_1.vsk", {});
    AddZipPak("old.lgy", {{"DEPS", "missing"}, {"x.txt", "x"}});
    Cvar::SetValue("fs_legacypaks", "on");
    Rescan();
    FS::PakPath::LoadPak(Available("none"), std::nullopt, "", true, FS::throws);
    // There are no entry CRCs to feed in, and the CRC of no data is 0.
    EXPECT_EQ(FS::GetLoadedPaks()[0].realChecksum, 0u);
    // Legacy: no checksum, no lists, even with an expected checksum.
    FS::PakPath::LoadPak(Available("old"), 1234u, "", true, FS::throws);
    EXPECT_EQ(FS::GetLoadedPaks()[1].realChecksum, 0u);
    // In a legacy pak DEPS is an ordinary file: it is mapped, and the missing pak it names does
    // not stop the load.
    EXPECT_TRUE(FS::PakPath::FileExists("DEPS"));
    EXPECT_TRUE(FS::PakPath::FileExists("x.txt"));
}

TEST_F(PakLoaderTest, InvalidEntryNamesAreSkipped) {
    AddZipPak("names_1.vsk", {{"../evil.txt", "e"}, {"/abs.txt", "a"}, {"with space.txt", "s"}, {"ok.txt", "ok"}});
    Rescan();
    FS::PakPath::LoadPak(Available("names"), std::nullopt, "", true, FS::throws);
    // A bad entry name costs only that entry. The parent path, the absolute path and the name with
    // a space are dropped, and ok.txt remains.
    EXPECT_EQ(FS::GetFileMap().size(), 1u);
    EXPECT_TRUE(log.Contains("Invalid filename '../evil.txt' in pak '" + Available("names").path + "'"));
}

TEST_F(PakLoaderTest, ThousandsOfEntries) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 5000; i++) entries.push_back({"many/file" + std::to_string(i) + ".txt", std::to_string(i), i % 2 == 0});
    AddZipPak("many_1.vsk", entries);
    Rescan();
    FS::PakPath::LoadPak(Available("many"), std::nullopt, "", true, FS::throws);
    EXPECT_EQ(FS::GetFileMap().size(), 5000u);
    EXPECT_EQ(FS::GetLoadedPaks()[0].realChecksum, FsTest::PakChecksum(entries));
    EXPECT_EQ(FS::PakPath::ReadFile("many/file4999.txt"), "4999");
    // Lookup must ignore case in a large map too, not just among a few entries.
    EXPECT_EQ(FS::PakPath::ReadFile("MANY/FILE1234.TXT"), "1234");
    EXPECT_EQ(FS::PakPath::ListFiles("many").size(), 5000u);
}

TEST_F(PakLoaderTest, ClearPaksUnloadsAndRescans) {
    AddZipPak("first_1.vsk", {{"a.txt", "a"}});
    Rescan();
    FS::PakPath::LoadPak(Available("first"), std::nullopt, "", true, FS::throws);
    AddZipPak("later_1.vsk", {});
    // The file is on disk, but no scan has run since it was written. ClearPaks below does the
    // rescan that makes it visible.
    EXPECT_EQ(FS::FindPak("later"), nullptr);
    FS::PakPath::ClearPaks();
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
    EXPECT_TRUE(FS::GetFileMap().empty());
    EXPECT_NE(FS::FindPak("later"), nullptr);
}

} // namespace
