// Script files, their index and tables, and the lookup of names: script, image of the same name, default.
#include <gtest/gtest.h>

#include "ShaderGL.h"
#include "framework/LegacyCommands.h"

namespace {

using ShaderTest::Shaders;

TEST_F(Shaders, ScriptsAreIndexedWithTheirTables) {
    TestSupport::CapturedLog log;
    // Each piece checks one reading rule: quotes and a second "//" inside a line comment, a table
    // after a shader in the same file, a block comment around a whole definition, an upper-case
    // suffix and a suffix that is not a script's.
    Start({{"scripts/a.shader",
            "textures/one\n{\n\t{\n\t\tmap textures/wall.png // a \"quoted // comment\"\n\t}\n}\n"
            "table snapper { snap { 1, 2 } }\n/* textures/hidden { { map x } } */\n"},
           {"scripts/b.SHADER", "textures/two { { map textures/wall } qer_editorimage \"a//b\" }\n"},
           {"scripts/c.txt", "textures/notascript { { map textures/wall } }\n"}});
    ASSERT_NE(R_FindShaderText("textures/one"), nullptr);
    // Being indexed does not mean that the body parses: this text is found here, yet the shader
    // made from it below is a default one.
    EXPECT_NE(R_FindShaderText("textures/two"), nullptr);
    EXPECT_EQ(R_FindShaderText("textures/hidden"), nullptr);
    EXPECT_EQ(R_FindShaderText("textures/notascript"), nullptr);

    // The table sits in the same file as a shader and has its own lookup. The word snap before the
    // inner brace sets the flag and is not counted as a value.
    shaderTable_t* table = R_FindShaderTable("snapper");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->snap);
    EXPECT_FALSE(table->clamp);
    ASSERT_EQ(table->numValues, 2);
    EXPECT_EQ(table->values[0], 1.0f);
    EXPECT_EQ(table->values[1], 2.0f);

    shader_t* one = Find("textures/one");
    EXPECT_FALSE(one->defaultShader);
    ASSERT_EQ(StageCount(one), 1);
    EXPECT_NE(one->stages[0].bundle[0].image[0], nullptr);
    // "//" inside quotes still starts a comment, which takes the closing brace with it.
    EXPECT_TRUE(Find("textures/two")->defaultShader);
    EXPECT_TRUE(log.Contains("no concluding '}' in shader textures/two"));
}

// A syntax error costs the whole file, so textures/ok is lost although its definition comes before
// the broken one.
TEST_F(Shaders, BadFilesAreSkippedAndTheLastListedDefinitionWins) {
    TestSupport::CapturedLog log;
    Start({{"scripts/bad.shader", "textures/ok { }\ntextures/broken\n"},
           {"scripts/open.shader", "textures/open { { map textures/wall\n"},
           {"scripts/x1.shader", "textures/dup { sort 10 { map textures/wall } }\n"},
           {"scripts/x2.shader", "textures/dup { sort 12 { map textures/wall } }\n"}});
    EXPECT_TRUE(log.Contains("Bad shader file scripts/bad.shader has incorrect syntax."));
    EXPECT_TRUE(log.Contains("Bad shader file scripts/open.shader has incorrect syntax."));
    EXPECT_EQ(R_FindShaderText("textures/ok"), nullptr);

    // The order in which files are listed is not assumed. The test walks the same directory and
    // remembers which of the two came last: if that is x2.shader, the expected sort is 12.
    std::string last;
    for (const std::string& file : FS::PakPath::ListFilesRecursive("scripts")) {
        if (file == "x1.shader" || file == "x2.shader") last = file;
    }
    EXPECT_EQ(Find("textures/dup")->sort, last == "x1.shader" ? 10.0f : 12.0f);
}

TEST_F(Shaders, NamesResolveToOneShaderAndFailuresStay) {
    TestSupport::CapturedLog log;
    Start({{"scripts/a.shader", "models/foo { { map textures/wall } }\nmodels/empty { surfaceparm nodraw }\n"}});

    // The extension is removed before the lookup, so both spellings share one handle and the
    // stored name has no suffix.
    int handle = RE_RegisterShader("models/foo.tga", 0);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(RE_RegisterShader("models/foo", 0), handle);
    // The hash ignores case and the direction of slashes. Names that are to match must land in the
    // same bucket, or the lookup would miss them.
    EXPECT_EQ(R_HashShaderName("Models\\Foo", SHADER_HASH_SIZE), R_HashShaderName("models/foo", SHADER_HASH_SIZE));
    EXPECT_STREQ(RE_ShaderNameFromHandle(handle), "models/foo");

    // An image of the name is a shader of its own; no image and no script is a default shader.
    int image = RE_RegisterShader("textures/wall", 0);
    EXPECT_GT(image, 0);
    const shader_t* imageShader = R_GetShaderByHandle(image);
    // Without a script to say otherwise, an image registered this way is drawn two sided and alpha
    // blended.
    EXPECT_EQ(imageShader->cullType, CT_TWO_SIDED);
    EXPECT_EQ(imageShader->stages[0].stateBits, uint32_t(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA));

    // Handle 0 is the answer for failure in both forms: a script that yields no stages, and a name
    // with neither script nor image.
    EXPECT_EQ(RE_RegisterShader("models/empty", 0), 0);
    EXPECT_EQ(RE_RegisterShader("gfx/missing", 0), 0);
    EXPECT_TRUE(log.Contains("Couldn't find image file 'gfx/missing'"));
    // The failure itself is recorded. Asking again must neither add a shader nor search for the
    // image, and the log is cleared so that the last check sees the second request alone.
    int count = shaderRegistry.numShaders;
    log.Clear();
    EXPECT_EQ(RE_RegisterShader("gfx/missing", 0), 0);
    EXPECT_EQ(shaderRegistry.numShaders, count);
    EXPECT_FALSE(log.Contains("Couldn't find image file"));

    // MAX_QPATH is 64 with the terminating zero included, so 63 characters are the longest name
    // that fits. Both registrations return 0, and the log and the stored name are what tell them
    // apart.
    std::string name63(63, 'a');
    EXPECT_EQ(RE_RegisterShader(std::string(64, 'a').c_str(), 0), 0);
    EXPECT_TRUE(log.Contains("RE_RegisterShader Shader name " + std::string(64, 'a') + " length longer than MAX_QPATH 64"));
    EXPECT_EQ(RE_RegisterShader(name63.c_str(), 0), 0);   // registers (as a default shader): no length message
    EXPECT_EQ(log.Count("length longer than MAX_QPATH"), 1);
    EXPECT_TRUE(R_FindOrParseShader(name63.c_str(), SHADER_2D, 0)->defaultShader);
    EXPECT_STREQ(R_FindOrParseShader(name63.c_str(), SHADER_2D, 0)->name, name63.c_str());

    // MAX_SHADERS is one past the last valid handle. Handles outside the range give the default
    // shader and never null, so callers can use the result directly.
    EXPECT_EQ(R_GetShaderByHandle(-1), shaderRegistry.defaultShader);
    EXPECT_EQ(R_GetShaderByHandle(MAX_SHADERS), shaderRegistry.defaultShader);
    EXPECT_TRUE(log.Contains("R_GetShaderByHandle: out of range hShader '-1'"));
}

TEST_F(Shaders, RemapPointsAtTheNewShaderAndToItselfClears) {
    TestSupport::CapturedLog log;
    Start({{"scripts/a.shader", "a/one { { map textures/wall } }\na/two { { map textures/wall } }\n"
                                "a/sprite { deformVertexes autosprite { map textures/wall } }\n"}});
    shader_t* one = R_GetShaderByHandle(RE_RegisterShader("a/one", 0));
    shader_t* two = R_GetShaderByHandle(RE_RegisterShader("a/two", 0));
    R_RemapShader("a/one", "a/two", "0");
    EXPECT_EQ(one->remappedShader, two);
    // Remapping a shader to itself is the way to undo a remap. The pointer goes back to null and
    // is not set to the shader itself.
    R_RemapShader("a/one", "a/one", "0");
    EXPECT_EQ(one->remappedShader, nullptr);
    R_RemapShader("a/nothing", "a/two", "0");
    EXPECT_EQ(log.Count("R_RemapShader: shader a/nothing not found"), 1);
    R_RemapShader("a/one", "a/nowhere", "0");
    EXPECT_TRUE(log.Contains("R_RemapShader: new shader a/nowhere not found"));
    // A name that failed to load stays taken, and the loaded shader of that name takes the remap.
    shader_t* nothing = R_FindOrParseShader("a/nothing", SHADER_2D, 0);
    ASSERT_TRUE(nothing->defaultShader);
    R_RemapShader("a/nothing", "a/two", "0");
    // The count is still 1 from the earlier call, so this second remap found its source. A default
    // shader can be remapped like a loaded one.
    EXPECT_EQ(log.Count("R_RemapShader: shader a/nothing not found"), 1);
    EXPECT_EQ(nothing->remappedShader, two);
}

TEST_F(Shaders, SortedTableKeepsCreationOrderForEqualSorts) {
    Start({{"scripts/a.shader", "s/a { sort 10 { map textures/wall } }\ns/b { sort 5 { map textures/wall } }\n"
                                "s/c { sort 10 { map textures/wall } }\n"}});
    // Creation order is a, b, c with sorts 10, 5, 10. Inserting b moves a up, and c goes right
    // behind a because equal sorts keep their order. The indices shift with each insertion, so
    // they are compared once all three exist.
    shader_t* a = Find("s/a");
    shader_t* b = Find("s/b");
    shader_t* c = Find("s/c");
    EXPECT_LT(b->sortedIndex, a->sortedIndex);
    EXPECT_EQ(c->sortedIndex, a->sortedIndex + 1);
    // The table and the index stored in each shader must agree for the whole registry, including
    // shaders made before these three.
    for (int i = 0; i < shaderRegistry.numShaders; i++) EXPECT_EQ(shaderRegistry.sortedShaders[i]->sortedIndex, i);
}

TEST_F(Shaders, DynamicShaderTexts) {
    Start({});
    // Three entries are added so that removal, asked for with a null text, is tried while others
    // remain and again for the last one. A name already present is refused, and so is removing one
    // that is gone.
    EXPECT_TRUE(RE_LoadDynamicShader("d/a", "d/a { }"));
    EXPECT_TRUE(RE_LoadDynamicShader("d/b", "d/b { }"));
    EXPECT_TRUE(RE_LoadDynamicShader("d/c", "d/c { }"));
    EXPECT_FALSE(RE_LoadDynamicShader("d/b", "d/b { }"));
    EXPECT_TRUE(RE_LoadDynamicShader("d/a", nullptr));
    EXPECT_TRUE(RE_LoadDynamicShader("d/b", nullptr));
    EXPECT_TRUE(RE_LoadDynamicShader("d/c", nullptr));
    EXPECT_FALSE(RE_LoadDynamicShader("d/c", nullptr));
    EXPECT_FALSE(RE_LoadDynamicShader(nullptr, "text"));
    // Null for both arguments is accepted even with no entries left, while a text without a name
    // is an error.
    EXPECT_TRUE(RE_LoadDynamicShader(nullptr, nullptr));

    RE_SetAltShaderTokens("red,blue,,green");
    EXPECT_STREQ(R_AltShaderToken(1), "red");
    EXPECT_STREQ(R_AltShaderToken(2), "blue");
    // An empty token between two commas still takes its number, so "green" is 4 and not 3. An
    // index past the list gives an empty string, not null.
    EXPECT_STREQ(R_AltShaderToken(4), "green");
    EXPECT_STREQ(R_AltShaderToken(40), "");
}

} // namespace
