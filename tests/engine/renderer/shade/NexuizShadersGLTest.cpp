// Every shader script of Debian's nexuiz-data, read as legacy paks: all of them load, every definition
// registers without a crash, and the usual wall (colour map plus "$lightmap") ends as one diffuse stage.
#include <filesystem>

#include <gtest/gtest.h>

#include "ShaderGL.h"
#include "framework/Parse.h"

namespace {

const std::string nexuizData = "/usr/share/games/nexuiz/data";

class NexuizShaders : public ShaderTest::Shaders {
protected:
    // GTEST_SKIP returns from SetUp at once, so without the package neither the base fixture is
    // set up nor the test body run. Otherwise the base SetUp comes first and both paks are loaded
    // before the test reads the scripts.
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

TEST_F(NexuizShaders, EveryDefinitionRegisters) {
    // The capture has to be in place before R_InitShaders, because the syntax warnings come while
    // the scripts are scanned.
    TestSupport::CapturedLog log;
    R_InitShaders();
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("has incorrect syntax"), std::string::npos) << line;

    std::vector<std::string> names;
    // A bucket may be null, and its entries end at a null pointer. Parsing advances p, a copy, so
    // the table's own pointers into the script text stay where they are.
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
    // Integer division: 700 names allow at most 174 defaulted shaders.
    EXPECT_LT(defaulted, static_cast<int>(names.size()) / 4);

    int diffuse = 0;
    for (int i = 0; i < shaderRegistry.numShaders; i++) {
        const shader_t* s = shaderRegistry.shaders[i];
        if (StageCount(s) == 1 && s->stages[0].type == ST_DIFFUSEMAP && s->interactLight) diffuse++;
    }
    EXPECT_GT(diffuse, 50);
}

} // namespace
