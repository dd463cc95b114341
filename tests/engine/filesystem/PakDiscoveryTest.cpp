/*
 * Checks which files and directories below the search paths become available paks, and which one a
 * lookup by name, version and checksum returns. The tests put paks on disk, call Rescan, and then
 * query FindPak or GetAvailablePaks. Rescan has to come in between, because lookups answer from
 * the list the last scan built. The legacy cvar is followed by another Rescan, while the prefix
 * cvar takes effect on the next lookup.
 */
#include "FsFixture.h"

#include <filesystem>

namespace {

class PakDiscoveryTest : public FsTest::FileSystemTest {};

TEST_F(PakDiscoveryTest, ScanFindsNamesInSubdirectoriesAndIgnoresTheRest) {
    AddZipPak("foo_1.0.vsk", {});
    AddZipPak("test/foo_2.0.vsk", {});
    // inner/baz_1.vsk is a well-formed pak name, but the scan does not descend into a directory
    // that is itself a pak, so it is absent from the expected list.
    AddDirPak("bar_1.vskdir", {{"inner/baz_1.vsk", "not a search location"}});
    root.WriteFile("paks/readme.txt", "x");
    root.WriteFile("paks/bad.vsk", "x");
    // Eight characters stand in the checksum position, but g is not a hex digit.
    root.WriteFile("paks/sum_1_0000000g.vsk", "x");
    // The checksum is well formed here, but a directory pak may not carry one in its name.
    root.WriteFile("paks/dsum_1_0000abcd.vskdir/f", "x");
    root.WriteFile("paks/.hidden_1.vsk", "x");
    root.WriteFile("paks/x.lgy", "x");
    // With legacy paks off this is an ordinary subdirectory, so the file becomes pak y.lgydir/z.
    // Once the cvar is on, the directory itself is pak y.
    root.WriteFile("paks/y.lgydir/z_1.vsk", "x");
    Cvar::SetValue("logs.level.fs", "verbose");
    Rescan();

    std::vector<std::string> names;
    for (const FS::PakInfo& pak : FS::GetAvailablePaks()) names.push_back(pak.name + " " + pak.version);
    std::vector<std::string> expected = {"bar 1", "foo 1.0", "test/foo 2.0", "y.lgydir/z 1"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(FS::FindPak("test/foo")->path, FS::Path::Build(FS::GetPakPaths()[0], "test/foo_2.0.vsk"));
    EXPECT_EQ(FS::FindPak("bar")->type, FS::PakType::DIR);
    EXPECT_EQ(FS::FindPak("bar")->path.back(), '/');
    EXPECT_TRUE(log.Contains("Invalid pak name: '" + FS::Path::Build(FS::GetPakPaths()[0], "bad.vsk") + "'"));
    EXPECT_TRUE(log.Contains("Invalid pak name: '" + FS::Path::Build(FS::GetPakPaths()[0], "sum_1_0000000g.vsk") + "'"));
    EXPECT_TRUE(log.Contains("Invalid pak name: '" + FS::Path::Build(FS::GetPakPaths()[0], "dsum_1_0000abcd.vskdir/") + "'"));
    EXPECT_TRUE(log.Contains("Ignoring file: x.lgy"));
    EXPECT_TRUE(log.Contains("Ignoring file: readme.txt"));

    Cvar::SetValue("fs_legacypaks", "on");
    Rescan();
    ASSERT_NE(FS::FindPak("x"), nullptr);
    EXPECT_EQ(FS::FindPak("x")->version, "");
    ASSERT_NE(FS::FindPak("y"), nullptr);
    EXPECT_EQ(FS::FindPak("y")->type, FS::PakType::DIR);
}

TEST_F(PakDiscoveryTest, SymlinkCyclesInSearchPathsEnd) {
    AddZipPak("deep/foo_1.vsk", {});
    // Following this link without a cycle check would give deep/loop/deep/loop and so on without
    // end.
    std::filesystem::create_directory_symlink(PakDir(), PakDir() + "/deep/loop");
    std::filesystem::create_directory_symlink(PakDir() + "/deep", PakDir() + "/again");
    Rescan();
    // Found once, under whichever of its two directory names the scan reached first.
    ASSERT_EQ(FS::GetAvailablePaks().size(), 1u);
    EXPECT_TRUE(FS::GetAvailablePaks()[0].name == "deep/foo" || FS::GetAvailablePaks()[0].name == "again/foo") << FS::GetAvailablePaks()[0].name;
}

TEST_F(PakDiscoveryTest, LookupsPreferNewestAndLaterPaths) {
    AddZipPak("foo_1.0.vsk", {});
    AddZipPak("foo_1.10.vsk", {});
    AddZipPak("foo_1.9.vsk", {});
    AddDirPak("foo_1.10.vskdir", {{"f", ""}});
    AddZipPak("sum_1.0_0000abcd.vsk", {});
    AddDirPak("onlydir_1.0.vskdir", {{"f", ""}});
    // The same name in the home path's pkg (scanned last) wins the tie.
    FsTest::WriteZip(HomeDir() + "/pkg/foo_1.10.vsk", {});
    Rescan();

    // 1.10 beats 1.9 because the parts compare as numbers. That leaves three candidates at 1.10,
    // and the one from the last search path wins.
    EXPECT_EQ(FS::FindPak("foo")->path, FS::GetHomePath() + "/pkg/foo_1.10.vsk");
    EXPECT_EQ(FS::FindPak("foo", "1.9")->version, "1.9");
    // 1.09 and 1.9 compare equal, so the request matches by version order and not by spelling.
    EXPECT_EQ(FS::FindPak("foo", "1.09")->version, "1.9");
    EXPECT_EQ(FS::FindPak("foo", "2.0"), nullptr);
    EXPECT_EQ(FS::FindPak("fo"), nullptr);

    EXPECT_NE(FS::FindPak("sum", "1.0", 0x0000abcd), nullptr);
    EXPECT_EQ(FS::FindPak("sum", "1.0", 0x0000abce), nullptr);
    EXPECT_NE(FS::FindPak("sum", "1.0"), nullptr);
    // An archive without a checksum in its name answers any checksum (the load verifies it).
    EXPECT_EQ(FS::FindPak("foo", "1.0", 0x12345678)->version, "1.0");
    // A directory has no checksum to verify, so it cannot answer a request for one.
    EXPECT_EQ(FS::FindPak("onlydir", "1.0", 0x12345678), nullptr);
}

TEST_F(PakDiscoveryTest, PrefixesAreTriedFirst) {
    AddZipPak("foo_5.vsk", {});
    AddZipPak("test/foo_1.vsk", {});
    Rescan();
    EXPECT_EQ(FS::FindPak("foo")->name, "foo");
    Cvar::SetValue("fs_pakprefixes", "nothere \"test\"");
    // The prefix decides before the version does: test/foo at 1 wins over foo at 5. The prefix
    // without a match is passed over.
    EXPECT_EQ(FS::FindPak("foo")->name, "test/foo");
    // No test/foo has version 5, so the lookup falls back to the unprefixed name.
    EXPECT_EQ(FS::FindPak("foo", "5")->name, "foo");
    EXPECT_EQ(FS::FindPak("foo", "1")->name, "test/foo");
}

} // namespace
