// Skin files in a directory pak: surfaces, attachment models, limits, repeated and failed registrations.
#include <gtest/gtest.h>

#include "ShaderGL.h"

namespace {

using ShaderTest::Shaders;

// Registers skin files and reads the resulting records back through their handles. Plain lines
// pair a surface with a shader, md3_ lines become attachment models, and the tag_ line with
// nothing after its comma adds neither. Failed registrations return 0, while a bad handle still
// yields the default skin.
TEST_F(Shaders, SkinsMapSurfacesToShaders) {
    std::string many;
    // 34 surfaces and 6 models overrun the limits of 32 and 5, so s32, s33 and md3_m5 are dropped.
    for (int i = 0; i < 34; i++) many += "s" + std::to_string(i) + ",textures/wall\n";
    for (int i = 0; i < 6; i++) many += "md3_m" + std::to_string(i) + ",models/m" + std::to_string(i) + ".md3\n";
    Start({{"models/a.skin", "// a comment\nHead,textures/wall\ntag_weapon,\n\"Body Part\" , \"models/foo\"\n"
                             "md3_Hat,models/hat.md3 /* block */\n"},
           {"models/empty.skin", "// nothing\n/* here */\n"},
           {"models/many.skin", many}});
    TestSupport::CapturedLog log;
    int a = RE_RegisterSkin("models/a.skin");
    ASSERT_GT(a, 0);
    const skin_t* skin = R_GetSkinByHandle(a);
    ASSERT_EQ(skin->numSurfaces, 2);
    // Surface names are stored in lower case; the attachment type below keeps its capitals.
    EXPECT_STREQ(skin->surfaces[0]->name, "head");
    EXPECT_STREQ(skin->surfaces[0]->shader->name, "textures/wall");
    EXPECT_STREQ(skin->surfaces[1]->name, "body part");
    EXPECT_STREQ(skin->surfaces[1]->shader->name, "models/foo");
    ASSERT_EQ(skin->numModels, 1);
    EXPECT_STREQ(skin->models[0]->type, "md3_Hat");
    EXPECT_STREQ(skin->models[0]->model, "models/hat.md3");
    // Names match regardless of case, so this returns the existing handle.
    EXPECT_EQ(RE_RegisterSkin("MODELS/A.skin"), a);

    EXPECT_EQ(RE_RegisterSkin("models/empty.skin"), 0);
    // Asked again because a failed skin must go on returning 0 when its name is repeated.
    EXPECT_EQ(RE_RegisterSkin("models/empty.skin"), 0);
    EXPECT_EQ(RE_RegisterSkin("models/none.skin"), 0);
    EXPECT_EQ(RE_RegisterSkin(""), 0);
    EXPECT_EQ(RE_RegisterSkin(std::string(64, 'x').c_str()), 0);

    const skin_t* full = R_GetSkinByHandle(RE_RegisterSkin("models/many.skin"));
    EXPECT_EQ(full->numSurfaces, MAX_SKIN_SURFACES);
    EXPECT_EQ(full->numModels, MAX_SKIN_MODELS);
    EXPECT_STREQ(full->surfaces[31]->name, "s31");
    EXPECT_TRUE(log.Contains("more than 32 surfaces, 's32' ignored"));
    EXPECT_TRUE(log.Contains("more than 5 attachment models, 'md3_m5' ignored"));

    EXPECT_STREQ(R_GetSkinByHandle(-1)->name, "<default skin>");
    EXPECT_TRUE(log.Contains("R_GetSkinByHandle: hSkin=-1 out of range"));

    log.Clear();
    R_SkinList_f();
    EXPECT_TRUE(log.Contains("  0:<default skin>"));
    EXPECT_TRUE(log.Contains("       head = textures/wall"));
}

} // namespace
