// Every shader script of Debian's nexuiz-data, read as legacy paks: all of them load, every definition
// registers without a crash, and the usual wall (colour map plus "$lightmap") ends as one diffuse stage.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "ShaderGL.h"
#include "framework/Cvar.h"
#include "framework/Parse.h"

namespace {

// Runs shader and skin loading over the real Nexuiz paks and checks totals, one full listing and
// one known texture. The fixture mounts the paks, then each test calls R_InitShaders, which reads
// the scripts and fills shaderScripts.textHashTable. The definition names come from that table,
// registration puts the shaders into shaderRegistry, and the list commands are checked through a
// captured log. Paks and switches must be in place before R_InitShaders.
const std::string nexuizData = "/usr/share/games/nexuiz/data";

class NexuizShaders : public ShaderTest::Shaders {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(nexuizData + "/data.pk3")) GTEST_SKIP() << "nexuiz-data is not installed";
        Shaders::SetUp();
        for (const char* name : {"data", "textures"}) {
            FS::PakInfo pak;
            pak.name = name;
            pak.type = FS::PakType::ZIP;
            pak.path = nexuizData + "/" + name + ".pk3";
            FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        }
    }
};

// The table is an array of buckets, each either null or a null-terminated list of pointers to
// definitions in the script text. The first token of a definition is its name. Parsing moves the
// local copy p, so the table entries stay as they are.
std::vector<std::string> DefinitionNames() {
    std::vector<std::string> names;
    for (char** bucket : shaderScripts.textHashTable) {
        for (char** entry = bucket; entry && *entry; entry++) {
            const char* p = *entry;
            names.emplace_back(COM_ParseExt(&p, true));
        }
    }
    // Sorting frees the order of registration from the layout of the hash buckets, so the golden
    // listing does not depend on it.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(NexuizShaders, EveryDefinitionRegisters) {
    TestSupport::CapturedLog log;
    R_InitShaders();
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("has incorrect syntax"), std::string::npos) << line;

    std::vector<std::string> names;
    for (char** bucket : shaderScripts.textHashTable) {
        for (char** entry = bucket; entry && *entry; entry++) {
            const char* p = *entry;
            names.emplace_back(COM_ParseExt(&p, true));
        }
    }
    EXPECT_GE(names.size(), 700u);
    int defaulted = 0;
    for (const std::string& name : names) {
        shader_t* s = R_FindOrParseShader(name.c_str(), SHADER_3D_STATIC, 0);
        ASSERT_NE(s, nullptr) << name;
        if (s->defaultShader) defaulted++;
    }
    // Some definitions may fall back to the default shader, but fewer than a quarter: of 800
    // names, 199 pass and 200 fail.
    EXPECT_LT(defaulted, static_cast<int>(names.size()) / 4);

    int diffuse = 0;
    for (int i = 0; i < shaderRegistry.numShaders; i++) {
        const shader_t* s = shaderRegistry.shaders[i];
        // A single stage means that the lightmap stage was merged away; interactLight shows that
        // the shader still takes light.
        if (StageCount(s) == 1 && s->stages[0].type == ST_DIFFUSEMAP && s->interactLight) diffuse++;
    }
    EXPECT_GT(diffuse, 50);
}

// The listing after every definition is registered, against the reviewed copy beside this file
// (VESSAR_UPDATE_GOLDEN=1 rewrites it).
TEST_F(NexuizShaders, ListingMatchesTheReviewedListing) {
    R_InitShaders();
    for (const std::string& name : DefinitionNames()) R_FindOrParseShader(name.c_str(), SHADER_3D_STATIC, 0);
    // The capture starts only after registration, which keeps messages from parsing out of the
    // compared listing.
    TestSupport::CapturedLog log;
    R_ListShaders_f();
    std::string listing;
    for (const std::string& line : log.Lines()) listing += line + "\n";

    const std::string golden = std::filesystem::path(VESSAR_TEST_SOURCE_DIR) / "engine/renderer/assets/shade/NexuizListShaders.golden";
    // The temporary stream closes at the end of this statement, so the read below sees the whole
    // file. In this mode the comparison is with the listing just written.
    if (std::getenv("VESSAR_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << listing;
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    std::string expected((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(listing, expected);
    // The usual wall and a fog volume, as the listing shows them.
    EXPECT_NE(listing.find("3D_STATIC  OPAQUE         DIFFUSEMAP"), std::string::npos);
    EXPECT_NE(listing.find("FOG "), std::string::npos);
}

TEST_F(NexuizShaders, DarkPlacesCompanionsCollapseTheStage) {
    // The companions are looked up while the shader is registered, so the cvar and the switches
    // below have to be set before that.
    Cvar::SetValue("r_dpMaterial", "1");
    GLCapabilities saved = glConfig2;
    // Specular maps stay off: this texture's "_gloss" is a run-length grey TGA, which the image reader refuses.
    glConfig2.normalMapping = true;
    glConfig2.specularMapping = false;
    R_InitShaders();
    shader_t* s = R_FindOrParseShader("textures/aggressor/mlight", SHADER_3D_STATIC, 0);
    ASSERT_FALSE(s->defaultShader);
    // Its script draws the lightmap first, then the colour map that found its companions.
    ASSERT_EQ(StageCount(s), 2);
    const shaderStage_t& colour = s->stages[1];
    EXPECT_EQ(colour.type, ST_COLLAPSE_COLORMAP);
    EXPECT_TRUE(colour.hasExtraMaps);
    // Only the normal and glow slots are checked, since specular mapping is off. The assertion
    // also protects the name comparisons below from a null image.
    for (int b : {TB_NORMALMAP, TB_GLOWMAP}) ASSERT_NE(colour.bundle[b].image[0], nullptr) << b;
    EXPECT_STREQ(colour.bundle[TB_NORMALMAP].image[0]->name, "textures/aggressor/mlight_norm");
    EXPECT_STREQ(colour.bundle[TB_GLOWMAP].image[0]->name, "textures/aggressor/mlight_glow");
    TestSupport::CapturedLog log;
    R_ListShaders_f();
    EXPECT_TRUE(log.Contains("COLLAPSE_COLORMAP"));
    glConfig2 = saved;
    Cvar::SetValue("r_dpMaterial", "0");
}

TEST_F(NexuizShaders, EverySkinRegistersAndIsListed) {
    R_InitShaders();
    R_InitSkins();
    int registered = 0;
    for (const std::string& file : FS::PakPath::ListFilesRecursive("models")) {
        if (file.size() < 5 || file.compare(file.size() - 5, 5, ".skin") != 0) continue;
        // Handle 0 is the default skin, as the listing below shows, so only a handle above 0
        // counts as a registered file.
        if (RE_RegisterSkin(("models/" + file).c_str()) > 0) registered++;
    }
    EXPECT_GE(registered, 100);
    TestSupport::CapturedLog log;
    R_SkinList_f();
    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "------------------");
    EXPECT_EQ(lines.back(), "------------------");
    EXPECT_EQ(lines[1], "  0:<default skin>");
    // A skin line starts with its index padded to three columns, as in "  7:models/" or "
    // 12:models/". A surface line is indented by seven spaces, and its surface name may be empty.
    const std::regex skinLine("[ 0-9]{2}[0-9]+:models/.+\\.skin"), surfaceLine("       [^ ]* = .*");
    int skins = 0, surfaces = 0;
    // Skips the opening rule and the default skin, and i + 1 leaves out the closing rule: of four
    // lines only lines[2] is examined.
    for (size_t i = 2; i + 1 < lines.size(); i++) {
        if (std::regex_match(lines[i], skinLine)) skins++;
        else if (std::regex_match(lines[i], surfaceLine)) surfaces++;
        else ADD_FAILURE() << lines[i];
    }
    EXPECT_GE(skins, registered);   // skins without a surface stay listed under their names
    EXPECT_GE(surfaces, registered);
}

} // namespace
