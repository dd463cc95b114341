/*
 * Loads whole sets of paks: the base pak with the configured extras, and the list of paks a server
 * names. Extras are mounted ahead of the base pak, so their files win. Server lists are resolved
 * against local paks by name, version and checksum. What cannot be matched is collected as
 * missing, while a malformed or forbidden reference drops the connection attempt. The last test
 * does without the fixture and mounts the base pak from the build directory.
 */
#include "FsFixture.h"

namespace {

class PakSetsTest : public FsTest::FileSystemTest {};

TEST_F(PakSetsTest, BaseSetLoadsExtrasFirstAndFallsBackToTheDefault) {
    AddZipPak("ashgrove_0.54.1.vsk", {{"default.cfg", "base"}, {"base.txt", "b"}});
    AddZipPak("extra_1.vsk", {{"default.cfg", "extra"}});
    Rescan();
    Cvar::SetValue("fs_extrapaks", "extra");
    Cvar::SetValue("fs_basepak", "missingbase");
    FS_LoadBasePaks();
    EXPECT_TRUE(log.Contains("Pak not found: 'missingbase'"));
    EXPECT_TRUE(log.Contains("Could not load base pak 'missingbase', falling back to default: 'ashgrove'"));
    // Only extra and ashgrove are mounted; the failed base pak leaves no record.
    ASSERT_EQ(FS::GetLoadedPaks().size(), 2u);
    EXPECT_EQ(FS::PakPath::ReadFile("default.cfg"), "extra");
    EXPECT_EQ(FS::PakPath::ReadFile("base.txt"), "b");
}

TEST_F(PakSetsTest, LoadPakByNameReportsFailures) {
    AddZipPak("needs_1.vsk", {{"DEPS", "absent"}});
    Rescan();
    EXPECT_FALSE(FS_LoadPak("needs"));
    EXPECT_TRUE(log.Contains("Failed to load pak 'needs': Missing dependency"));
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
}

TEST(PakSetsDeathTest, MissingDefaultBasePakIsFatal) {
    TestSupport::TempDir home;
    // The only search path is a folder in a new temporary directory, so even the default base pak
    // cannot be found.
    FS::Initialize(home.Path(), home.Path(), {FS::Path::Build(home.Path(), "pkg")});
    // The call runs in a child process, so its exit does not end the test program.
    EXPECT_EXIT(FS_LoadBasePaks(), ::testing::ExitedWithCode(1), "");
}

TEST_F(PakSetsTest, ServerListLoadsExactlyWhatItNames) {
    std::vector<FsTest::ZipEntry> entries = {{"maps/a.bsp", "A"}};
    uint32_t checksum = FsTest::PakChecksum(entries);
    AddZipPak("foo_1.0.vsk", entries);
    AddZipPak("dep_1.vsk", {{"d.txt", "d"}});
    AddZipPak("withdeps_1.vsk", {{"DEPS", "dep"}, {"w.txt", "w"}});
    AddZipPak("old.lgy", {{"old.txt", "o"}});
    Cvar::SetValue("fs_legacypaks", "on");
    Rescan();
    // The checksum covers the DEPS entry too, so it has to be part of the list.
    uint32_t depsChecksum = FsTest::PakChecksum({{"DEPS", "dep"}, {"w.txt", "w"}});

    // A matching checksum loads the local pak that has none in its name; dependencies are not followed.
    std::string list = FS::MakePakName("foo", "1.0", checksum) + " " + FS::MakePakName("withdeps", "1", depsChecksum) + " old.lgy";
    EXPECT_TRUE(FS_LoadServerPaks(list, false));
    EXPECT_EQ(FS::GetLoadedPaks().size(), 3u);
    // Pak dep exists locally, so it is absent only because the server list is taken literally.
    EXPECT_FALSE(FS::PakPath::FileExists("d.txt"));
    EXPECT_TRUE(FS::PakPath::FileExists("old.txt"));

    FS::PakPath::ClearPaks();
    // The local foo has no checksum in its name, so the lookup accepts it. The mismatch appears
    // only at load time, and the pak is then reported as missing.
    std::string wrong = FS::MakePakName("foo", "1.0", checksum ^ 0x100);
    EXPECT_FALSE(FS_LoadServerPaks(wrong + " absent_2_00000001.vsk gone.lgy", false));
    // One failure does not stop the list. The missing paks are kept in the order the server named
    // them, with the checksum it asked for.
    ASSERT_EQ(FS::GetMissingPaks().size(), 3u);
    EXPECT_EQ(FS::GetMissingPaks()[0].name, "foo");
    EXPECT_EQ(FS::GetMissingPaks()[0].checksum, checksum ^ 0x100);
    EXPECT_EQ(FS::GetMissingPaks()[1].name, "absent");
    EXPECT_EQ(FS::GetMissingPaks()[2].name, "gone");
    EXPECT_EQ(FS::GetMissingPaks()[2].version, "");
    EXPECT_TRUE(FS::GetLoadedPaks().empty()) << "a pak failing its checksum is not left mounted";

    FS::PakPath::ClearPaks();
    EXPECT_TRUE(FS_LoadServerPaks("", false));
    EXPECT_TRUE(FS::GetMissingPaks().empty());
    EXPECT_TRUE(FS::GetLoadedPaks().empty());
}

TEST_F(PakSetsTest, ServerDirectoryReferencesAndBadNames) {
    AddDirPak("bar_2.0.vskdir", {{"b.txt", "b"}});
    AddZipPak("extra_1.vsk", {{"e.txt", "e"}});
    Rescan();
    // A reference without a checksum stands for a directory pak. It is refused even though a
    // matching bar_2.0 exists locally.
    EXPECT_DROP(FS_LoadServerPaks("bar_2.0.vsk", false),
                "The server is configured to load game data from a directory which makes it incompatible with remote clients.");
    EXPECT_DROP(FS_LoadServerPaks("not-a-pak.txt", false), "Invalid pak reference from server: not-a-pak.txt");
    EXPECT_DROP(FS_LoadServerPaks("../../x_1_00000000.vsk", false), "Invalid pak reference from server: ../../x_1_00000000.vsk");
    Cvar::SetValue("client.allowRemotePakDir", "on");
    // With the cvar on, the reference gets past that refusal, and the version is then looked up
    // and not found.
    EXPECT_DROP(FS_LoadServerPaks("bar_3.0.vsk", false), "Pak bar version 3.0 not found");

    FS::PakPath::ClearPaks();
    Cvar::SetValue("client.allowRemotePakDir", "off");
    Cvar::SetValue("fs_extrapaks", "extra");
    // The second argument marks demo playback. It admits the directory reference although the cvar
    // is off again, and it brings in the extra paks.
    EXPECT_TRUE(FS_LoadServerPaks("bar_2.0.vsk", true));
    EXPECT_TRUE(FS::PakPath::FileExists("b.txt"));
    EXPECT_TRUE(FS::PakPath::FileExists("e.txt")) << "a demo also gets the extra paks";
}

} // namespace

namespace {

// The base pak the build packs into the library path's pkg folder.
TEST(EngineBasePakTest, BuiltBasePakLoadsByDefault) {
    TestSupport::TempDir home;
    TestSupport::CapturedLog log;
    FS::Initialize(home.Path(), VESSAR_BIN_DIR, {FS::Path::Build(VESSAR_BIN_DIR, "pkg"), FS::Path::Build(home.Path(), "pkg")});
    FS_LoadBasePaks();
    ASSERT_EQ(FS::GetLoadedPaks().size(), 1u);
    EXPECT_EQ(FS::GetLoadedPaks()[0].name, "ashgrove");
    // The version is only required to be present, so the test need not change when the base pak's
    // version does.
    EXPECT_FALSE(FS::GetLoadedPaks()[0].version.empty());
    EXPECT_NE(FS::PakPath::ReadFile("default.cfg").find("common.framerate.max"), std::string::npos);
    // No fixture cleans up after a plain TEST, so the paks are unmounted here, before the
    // temporary directory goes away.
    FS::PakPath::ClearPaks();
}

} // namespace
