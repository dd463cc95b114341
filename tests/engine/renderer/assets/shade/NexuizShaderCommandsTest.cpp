// The shader commands of the real client on a private X server: listShaders over the Nexuiz paks,
// shaderexp, and a renderer that still starts over malformed scripts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

// Runs the client as a separate process and judges it by its exit status and printed text. Each
// test fills the pak directory first, then Run starts the client with console commands that end in
// "+quit" and returns what it printed for searching. The X server and the directories are fixture
// members, so the tests share no settings, paks or caches.
const std::string nexuizData = "/usr/share/games/nexuiz/data";

class ShaderCommands : public testing::Test {
protected:
    // A fatal failure here keeps the test body from starting a client without a display.
    void SetUp() override { ASSERT_TRUE(server.Running()) << server.Error(); }

    std::string Run(std::vector<std::string> args) {
        TestSupport::ProcessOptions options;
        options.args = {"-homepath", home.Path(), "-pakpath", paks.Path(), "-set", "r_fullscreen", "0", "-set", "r_mode", "3"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_RUNTIME_DIR", cache.Path()},
                       {"MESA_SHADER_CACHE_DIR", cache.Path()}};
        options.timeout = std::chrono::seconds(120);
        TestSupport::ProcessResult result = TestSupport::RunProcess(options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // Both streams are joined, so the searches need not know which one a message went to.
        return result.out + result.err;
    }

    TestSupport::XServer server;
    TestSupport::TempDir home;
    TestSupport::TempDir paks;
    TestSupport::TempDir cache;
};

TEST_F(ShaderCommands, ListShadersOverTheNexuizPaks) {
    if (access((nexuizData + "/data.pk3").c_str(), R_OK) != 0) GTEST_SKIP() << "nexuiz-data is not installed";
    for (const char* name : {"data", "textures"}) {
        // Links leave the installed paks untouched while giving them the .lgy ending; fs_extrapaks
        // then names them without it.
        ASSERT_EQ(symlink((nexuizData + "/" + name + ".pk3").c_str(), (paks / (std::string(name) + ".lgy")).c_str()), 0);
    }
    std::string output = Run({"-set", "fs_legacypaks", "1", "-set", "fs_extrapaks", "textures data", "+listShaders", "+quit"});
    EXPECT_NE(output.find("<default>"), std::string::npos) << output;
    std::smatch totals;
    // The match results point into output, so output has to stay alive and unchanged while totals
    // is read.
    ASSERT_TRUE(std::regex_search(output, totals,
                                  std::regex("([0-9]+) total shaders, ([0-9]+) total stages, largest shader has ([0-9]+) stages")))
        << output;
    EXPECT_GE(std::stoi(totals[1]), 5);
    EXPECT_EQ(output.find("has incorrect syntax"), std::string::npos);
}

TEST_F(ShaderCommands, ShaderExpAndMalformedScripts) {
    // This script ends with both its shader and its stage still open, which is a syntax error. The
    // other one has balanced braces and only odd contents: an unknown keyword and five tcMod lines
    // in one stage.
    paks.WriteFile("broken_1.vskdir/scripts/broken.shader", "textures/broken\n{\n\t{\n\t\tmap x\n");
    paks.WriteFile("broken_1.vskdir/scripts/odd.shader",
                   "textures/odd\n{\n\tfrobnicate\n\t{\n\t\tmap $whiteimage\n\t\ttcMod scale 1 1\n\t\ttcMod scale 1 1\n"
                   "\t\ttcMod scale 1 1\n\t\ttcMod scale 1 1\n\t\ttcMod scale 1 1\n\t}\n}\n");
    std::string output = Run({"-set", "fs_extrapaks", "broken", "+shaderexp", "time", "*", "2", "+listShaders", "+quit"});
    // The three ops are time, 2 and the multiplication. The result depends on the clock, so only
    // its form is matched.
    EXPECT_NE(output.find("3 total ops"), std::string::npos) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\n[-0-9.]+ result"))) << output;
    EXPECT_NE(output.find("Bad shader file scripts/broken.shader has incorrect syntax."), std::string::npos) << output;
    EXPECT_EQ(output.find("odd.shader has incorrect syntax"), std::string::npos);
    // The listing runs after the scripts were read, so finding it shows that the client carried on
    // past the broken one.
    EXPECT_NE(output.find("total shaders"), std::string::npos);
}

} // namespace
