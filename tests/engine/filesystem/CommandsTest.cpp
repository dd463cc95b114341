/*
 * Runs the console commands which, listPaths and dir against one loaded pak and a few home files,
 * and compares the printed lines. Run gives each command a fresh CaptureEnvironment, so a result
 * holds the output of that command alone, one element for each Print call.
 */
#include "FsFixture.h"

#include <algorithm>

namespace {

// Captures what a command prints.
class CaptureEnvironment : public Cmd::Environment {
public:
    void Print(std::string_view text) override { lines.emplace_back(text); }
    void ExecuteAfter(std::string_view, bool) override {}
    std::vector<std::string> lines;
};

class CommandsTest : public FsTest::FileSystemTest {
protected:
    void SetUp() override {
        FsTest::FileSystemTest::SetUp();
        // The pak has to be on disk before Rescan looks for it, and must be found before LoadPak
        // can take it from Available, which throws otherwise.
        AddZipPak("p_1.vsk", {{"maps/BspOne.bsp", "1"}, {"maps/other.txt", "2"}, {"maps/sub/deep.bsp", "3"}});
        Rescan();
        FS::PakPath::LoadPak(Available("p"), std::nullopt, "", true, FS::throws);
        root.WriteFile("home/maps/bsphome.bsp", "");
        root.WriteFile("home/maps/homedir/x", "");
        root.WriteFile("home/onlyhome/file.txt", "");
    }
    std::vector<std::string> Run(const std::string& command) {
        CaptureEnvironment env;
        Cmd::ExecuteCommand(command, false, &env);
        return env.lines;
    }
};

TEST_F(CommandsTest, WhichNamesThePak) {
    std::string pak = Available("p").path;
    // The name is echoed as typed, although the pak spells it maps/BspOne.bsp: the lookup ignores
    // case.
    EXPECT_EQ(Run("which MAPS/bspone.BSP"), std::vector<std::string>{"File \"MAPS/bspone.BSP\" found in \"" + pak + "\""});
    EXPECT_EQ(Run("which onlyhome/file.txt"), std::vector<std::string>{"File not found: \"onlyhome/file.txt\""});
    for (const char* usage : {"which", "which a b"}) {
        std::vector<std::string> lines = Run(usage);
        ASSERT_EQ(lines.size(), 1u) << usage;
        EXPECT_NE(lines[0].find("<file>"), std::string::npos) << lines[0];
    }
    Cmd::CompletionResult completion = Cmd::CompleteArgument(Cmd::Args("which maps/s"), 1);
    ASSERT_FALSE(completion.empty());
    // Completion stops at the next directory instead of offering maps/sub/deep.bsp straight away.
    EXPECT_EQ(completion[0].first, "maps/sub/");
}

TEST_F(CommandsTest, ListPathsShowsHomeAndLoadedPaks) {
    EXPECT_EQ(Run("listPaths"), (std::vector<std::string>{"Home path: " + FS::GetHomePath(), "Loaded pak: " + Available("p").path}));
}

TEST_F(CommandsTest, DirListsPaksThenHomePath) {
    std::vector<std::string> lines = Run("dir maps bsp");
    // Three lines for the paks, a separate "\n", then three for the home path. The filter hides
    // other.txt, and deep.bsp is left out because it isn't directly in maps.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "In Paks:");
    EXPECT_EQ(lines[1], "--------");
    EXPECT_EQ(lines[2], "BspOne.bsp");
    EXPECT_EQ(lines[3], "\n");
    EXPECT_EQ(lines[4], "In Homepath");
    EXPECT_EQ(lines[5], "-----------");
    EXPECT_EQ(lines[6], "bsphome.bsp");

    lines = Run("dir maps");
    // Without a filter, subdirectories are listed too, with a trailing slash.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "homedir/"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "other.txt"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "sub/deep.bsp"), lines.end());

    EXPECT_EQ(Run("dir onlyhome"), (std::vector<std::string>{"In Paks:", "--------", "\n", "In Homepath", "-----------", "file.txt"}));
    const std::vector<std::string> missing = {"In Paks:", "--------", "\n", "In Homepath", "-----------", "^1ERROR^*: Path does not exist"};
    EXPECT_EQ(Run("dir nowhere"), missing);
    // A path that climbs out gives the same output as a missing one, and the empty pak section
    // still comes first.
    EXPECT_EQ(Run("dir ../.."), missing);
    std::vector<std::string> usage = Run("dir");
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_NE(usage[0].find("<path> [filter]"), std::string::npos);
}

} // namespace
