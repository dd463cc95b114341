// Shader bodies and stages as scripts in a directory pak: the parse faults that must stay local, the
// finishing rules that pick stage types and sorts, and the listShaders listing.
#include <gtest/gtest.h>

#include "ShaderGL.h"
#include "framework/Cvar.h"
#include "framework/Errors.h"

namespace {

using ShaderTest::Shaders;

// Builds the text of count stages that differ in nothing, for pasting into a shader body between
// its braces, so a test can land exactly on the stage limit or one past it.
std::string Stages(int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += "{\nmap textures/wall\nblendFunc add\n}\n";
    return text;
}

TEST_F(Shaders, ParseFaultsStayInTheirShader) {
    TestSupport::CapturedLog log;
    // With light styles off the lightmap-coordinate stage of f/dropped is thrown away, which is
    // what the test needs. The cvar has to be set before Find parses that shader, and it is put
    // back at the end because it outlives this test body.
    R_SetCvarUnlatched(Cvar_Find("r_lightStyles"), "0");
    // The second script's name is the fault under test: 60 letters plus ".shader" make 67
    // characters, 75 with the directory, so the file is left out of the index although its
    // contents are well formed.
    Start({{"scripts/faults.shader",
            "f/sortZero\n{\nsort 0\n{\nmap textures/wall\n}\n}\n"
            "f/sortWord\n{\nsort foo\n{\nmap textures/wall\n}\n}\n"
            "f/sortNamed\n{\nsort nearest\n{\nmap textures/wall\n}\n}\n"
            // The first stage is dropped (light styles off); the second must not inherit from it.
            "f/dropped\n{\n{\nmap textures/wall\ntcGen lightmap\ntcMod scale 2 2\nblendFunc add\n}\n"
            "{\nmap textures/wall\n}\n}\n"
            "f/many\n{\n" + Stages(16) + "}\n"
            "f/fifteen\n{\n" + Stages(15) + "}\n"
            "f/colour\n{\n{\nmap textures/wall\nrgbGen const ( 2 -1 0.5 )\nalphaGen const 7\n}\n}\n"
            "f/unknown\n{\nfrobnicate 1 2\ndpreflectcube x\n{\nmap textures/wall\nwobble\n}\n}\n"},
           {"scripts/" + std::string(60, 'x') + ".shader", "f/long { { map textures/wall } }\n"}});

    struct SortCase {
        const char* name;
        float sort;
    };
    // A bad sort value costs the shader nothing but that value: "0" and "foo" both fall back to
    // the sort an unblended stage gets, while a known word is taken as written.
    for (const SortCase& c : {SortCase{"f/sortZero", SS_OPAQUE}, SortCase{"f/sortWord", SS_OPAQUE},
                              SortCase{"f/sortNamed", SS_NEAREST}}) {
        SCOPED_TRACE(c.name);
        shader_t* s = Find(c.name);
        EXPECT_FALSE(s->defaultShader);
        EXPECT_EQ(s->sort, c.sort);
    }
    EXPECT_TRUE(log.Contains("invalid sort parameter '0' in shader 'f/sortZero'"));

    shader_t* dropped = Find("f/dropped");
    // Two stages were scripted and one survives in slot 0, the slot the dropped stage was parsed
    // into. Without a reset between the two, numTexMods would be 1 from "tcMod scale 2 2" and
    // tcGen_Lightmap would be true.
    ASSERT_EQ(StageCount(dropped), 1);
    const shaderStage_t& kept = dropped->stages[0];
    EXPECT_EQ(kept.bundle[0].numTexMods, 0u);
    EXPECT_FALSE(kept.tcGen_Lightmap);
    // Its depth writes went to the depth variant; nothing of the dropped stage's blend is left.
    EXPECT_EQ(kept.stateBits, 0u);
    // The split leaves colour drawing in the shader itself and depth writing in depthShader, so a
    // stage's full state has to be read from both.
    ASSERT_NE(dropped->depthShader, nullptr);
    EXPECT_EQ(dropped->depthShader->stages[0].stateBits, uint32_t(GLS_DEPTHMASK_TRUE | GLS_COLORMASK_BITS));

    // These two fix the limit from both sides: a 16th stage turns the shader into a default one,
    // while 15 stages are kept in full. The additive blend in Stages does not make them merge.
    EXPECT_TRUE(Find("f/many")->defaultShader);
    EXPECT_TRUE(log.Contains("too many stages in shader f/many"));
    EXPECT_EQ(StageCount(Find("f/fifteen")), 15);

    // Constants are clamped to 0..1 and then scaled to bytes without rounding up: 2 becomes 1 and
    // gives 255, -1 becomes 0, 0.5 * 255 = 127.5 is cut to 127, and alpha 7 ends at 255.
    const shaderStage_t& colour = Find("f/colour")->stages[0];
    EXPECT_EQ(colour.constantColor[0], 255);
    EXPECT_EQ(colour.constantColor[1], 0);
    EXPECT_EQ(colour.constantColor[2], 127);
    EXPECT_EQ(colour.constantColor[3], 255);

    // Keywords the parser does not know, or has disabled, are logged and passed over, at shader
    // level and inside a stage alike. The valid map line after them must still be read, or the
    // shader would end up as a default one.
    EXPECT_FALSE(Find("f/unknown")->defaultShader);
    EXPECT_TRUE(log.Contains("unknown general shader parameter 'frobnicate' in 'f/unknown'"));
    EXPECT_TRUE(log.Contains("disabled DarkPlaces shader parameter 'dpreflectcube' in 'f/unknown'"));
    EXPECT_TRUE(log.Contains("unknown shader stage parameter 'wobble' in shader 'f/unknown'"));

    EXPECT_EQ(R_FindShaderText("f/long"), nullptr);
    EXPECT_TRUE(log.Contains("too long"));
    R_SetCvarUnlatched(Cvar_Find("r_lightStyles"), "1");
}

TEST_F(Shaders, AFifthTextureModifierEndsTheGame) {
    // Modifiers come in two spellings, "tcMod scale 1 1" and the expression form "scale 2, 2", and
    // both count towards the same limit. The text holds two of each, so one more line in either
    // spelling is the fifth.
    const std::string four = "tcMod scale 1 1\ntcMod scroll 1 0\nscale 2, 2\nrotate 10\n";
    Start({{"scripts/tcmods.shader",
            "m/four\n{\n{\nmap textures/wall\n" + four + "}\n}\n"
            "m/fifthTcMod\n{\n{\nmap textures/wall\n" + four + "tcMod rotate 5\n}\n}\n"
            "m/fifthExpression\n{\n{\nmap textures/wall\n" + four + "shear 1, 0\n}\n}\n"}});
    for (const char* name : {"m/fifthTcMod", "m/fifthExpression"}) {
        SCOPED_TRACE(name);
        // Asked for again, the shader drops again: nothing of it was registered.
        for (int attempt = 0; attempt < 2; attempt++) {
            // Two names with two attempts each give four drops in quick succession, so the
            // tracking of rapid drops is reset before each one, and once more before the shader
            // that must load.
            Sys::ResetRapidDrops();
            try {
                Find(name);
                // Reached when Find returns normally. Without this line a missing drop would let
                // the test pass unnoticed.
                ADD_FAILURE() << "no drop";
            } catch (const Sys::DropErr& drop) {
                // The message has to name the shader, which also shows that the second attempt
                // failed for the same reason and did not trip over something left from the first.
                EXPECT_EQ(drop.message, std::string("ERROR: too many tcMod stages in shader '") + name + "'");
            }
        }
    }
    Sys::ResetRapidDrops();
    shader_t* kept = Find("m/four");
    EXPECT_FALSE(kept->defaultShader);
    ASSERT_EQ(StageCount(kept), 1);
    // Four is the last count allowed, so the failures above come from the fifth modifier and not
    // from one of the forms used.
    EXPECT_EQ(kept->stages[0].bundle[0].numTexMods, 4u);
}

TEST_F(Shaders, FinishingChoosesTypesAndSorts) {
    Start({{"scripts/finish.shader",
            "w/lit\n{\n{\nmap textures/wall\n}\n{\nmap $lightmap\nblendFunc filter\n}\n}\n"
            "w/reversed\n{\n{\nmap $lightmap\n}\n{\nmap textures/wall\nblendFunc filter\n}\n}\n"
            "w/fog\n{\nfogparms ( 0.5 0.5 0.5 ) 256\nsurfaceparm fog\n}\n"
            "w/nothing\n{\nsurfaceparm nodraw\n}\n"
            "w/opaque\n{\nforceOpaque\n}\n"
            "w/blend\n{\n{\nmap textures/wall\nblendFunc blend\n}\n}\n"
            "w/blendDepth\n{\n{\nmap textures/wall\nblendFunc blend\ndepthWrite\n}\n}\n"
            "w/offset\n{\npolygonOffset\n{\nmap textures/wall\n}\n}\n"
            "w/noimage\n{\n{\nrgbGen identity\n}\n}\n"
            "w/missing\n{\n{\nmap textures/none\n}\n}\n"}});

    // A colour stage followed by a filtered lightmap stage is folded into one diffuse stage, and
    // the shader is marked as taking part in lighting. Code that indexes stages must therefore not
    // expect the script's own count.
    shader_t* lit = Find("w/lit");
    ASSERT_EQ(StageCount(lit), 1);
    EXPECT_EQ(lit->stages[0].type, ST_DIFFUSEMAP);
    EXPECT_TRUE(lit->interactLight);
    EXPECT_EQ(lit->sort, SS_OPAQUE);

    // The same two maps in the opposite order are not folded. Both stages stay, and the second
    // keeps the plain colour type.
    shader_t* reversed = Find("w/reversed");
    ASSERT_EQ(StageCount(reversed), 2);
    EXPECT_EQ(reversed->stages[0].type, ST_LIGHTMAP);
    EXPECT_EQ(reversed->stages[1].type, ST_COLORMAP);

    struct Case {
        const char* name;
        float sort;
        bool defaulted;
    };
    // A shader without stages sorts as SS_FOG, but whether it counts as failed depends on its
    // keywords: fogparms and forceOpaque excuse the missing stages, nodraw does not. Adding
    // depthWrite to a blended stage moves it from SS_BLEND0 to SS_SEE_THROUGH, and polygonOffset
    // makes an otherwise opaque shader a decal.
    const Case cases[] = {
        {"w/fog", SS_FOG, false},
        {"w/nothing", SS_FOG, true},
        {"w/opaque", SS_FOG, false},
        {"w/blend", SS_BLEND0, false},
        {"w/blendDepth", SS_SEE_THROUGH, false},
        {"w/offset", SS_DECAL, false},
        {"w/noimage", SS_OPAQUE, false},
        {"w/missing", SS_FOG, true},   // an image that is not found fails its stage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shader_t* s = Find(c.name);
        EXPECT_EQ(s->sort, c.sort);
        EXPECT_EQ(s->defaultShader, c.defaulted);
    }
    EXPECT_EQ(Find("w/fog")->fogPass, 2);
    // A stage that names no map at all is kept and given the built-in default image, unlike
    // w/missing, where a named image that cannot be found takes the stage away.
    EXPECT_EQ(Find("w/noimage")->stages[0].bundle[0].image[0], builtinImages.defaultImage);
}

TEST_F(Shaders, ListShadersNamesEveryStage) {
    Start({{"scripts/list.shader", "l/lit\n{\n{\nmap textures/wall\n}\n{\nmap $lightmap\nblendFunc filter\n}\n}\n"}});
    Find("l/lit");
    RE_RegisterShader("gfx/missing", 0);
    // Capturing starts after both registrations. Their own messages would otherwise come first,
    // and lines[0] would not be the table header.
    TestSupport::CapturedLog log;
    R_ListShaders_f();
    std::vector<std::string> lines = log.Lines();
    // The asserts below index the header, the rule under it and the closing summary, so a short
    // listing has to stop the test here.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[0].find("num"), std::string::npos);
    EXPECT_NE(lines[0].find("shaderName"), std::string::npos);
    EXPECT_EQ(lines[1], std::string(lines[0].size(), '-'));
    EXPECT_TRUE(log.Contains("DIFFUSEMAP"));
    EXPECT_TRUE(log.Contains("INTERACTLIGHT"));
    EXPECT_TRUE(log.Contains("l/lit"));
    EXPECT_TRUE(log.Contains("gfx/missing (DEFAULTED)"));
    // The registry also holds shaders this test did not create, so the expected totals are counted
    // from it and not written as constants.
    int stagesTotal = 0, largest = 0;
    for (int i = 0; i < shaderRegistry.numShaders; i++) {
        int n = StageCount(shaderRegistry.shaders[i]);
        stagesTotal += n;
        largest = std::max(largest, n);
    }
    EXPECT_EQ(lines.back(), Str::Sprintf("%i total shaders, %i total stages, largest shader has %i stages",
                                         shaderRegistry.numShaders, stagesTotal, largest));
}

TEST_F(Shaders, ShaderLevelKeywords) {
    TestSupport::CapturedLog log;
    // Tokens are numbered from 1, so "low" is slot 1 and "high" slot 2, which k/when relies on.
    // Both settings must be in place before the scripts are parsed, and both are global, so the
    // end of the test puts them back.
    RE_SetAltShaderTokens("low,high");
    Cvar::SetValue("r_dpMaterial", "1");
    Start({{"scripts/level.shader",
            "k/deforms\n{\ndeformVertexes wave 0 sin 1 2 3 4\ndeformVertexes bulge 3 4 5\n"
            "deformVertexes move 1 2 3 square 0 1 0 2\ndeformVertexes autosprite2\ndeformVertexes normal 1\n"
            "{\nmap textures/wall\n}\n}\n"
            "k/parms\n{\nsurfaceParm glass\nnolightmap\nsurfaceparm nosuchparm\ncull front\nsort 2.5\n"
            "{\nmap textures/wall\n}\n}\n"
            "k/offset\n{\ndpoffsetmapping - 2 match8 51\n{\nmap textures/wall\n}\n}\n"
            "k/offsetOff\n{\ndpoffsetmapping off\n{\nmap textures/wall\n}\n}\n"
            "k/when\n{\nwhen high k/parms\nwhen nosuch k/parms\n{\nmap textures/wall\n}\n}\n"
            "k/implicit\n{\nimplicitBlend textures/wall\n}\n"
            "k/sky\n{\nskyParms - 0 -\nsurfaceparm sky\n}\n"
            "k/decal\n{\nDECAL_MACRO\n{\nmap textures/wall\nblendFunc filter\n}\n}\n"
            "k/sun\n{\nbrume3map_sun 0 0 2 3 90 0\n{\nmap textures/wall\n}\n}\n"
            // 15 braced stages leave no slot for two standalone ones.
            "k/standalone\n{\n" + Stages(15) + "diffuseMap textures/wall\nglowMap textures/wall\n}\n"
            "k/standaloneOk\n{\ndiffuseMap textures/wall\nbumpMap textures/wall\n}\n"}});

    // Five deform lines leave three entries: wave, bulge and move. The autosprite2 line sets
    // autoSpriteMode and takes no entry, and the last line finds the table full, is logged and
    // adds nothing.
    shader_t* deforms = Find("k/deforms");
    ASSERT_EQ(deforms->numDeforms, 3);
    EXPECT_EQ(deforms->deforms[0].deformation, DEFORM_WAVE);
    // The script gives a divisor of 0, which is reported and replaced by a spread of 100. The rest
    // of the line is still read: in "sin 1 2 3 4" the frequency is the last number.
    EXPECT_EQ(deforms->deforms[0].deformationSpread, 100.0f);
    EXPECT_EQ(deforms->deforms[0].deformationWave.func, GF_SIN);
    EXPECT_EQ(deforms->deforms[0].deformationWave.frequency, 4.0f);
    EXPECT_EQ(deforms->deforms[1].deformation, DEFORM_BULGE);
    EXPECT_EQ(deforms->deforms[1].bulgeSpeed, 5.0f);
    EXPECT_EQ(deforms->deforms[2].deformation, DEFORM_MOVE);
    EXPECT_EQ(deforms->deforms[2].moveVector[2], 3.0f);
    EXPECT_EQ(deforms->deforms[2].deformationWave.func, GF_SQUARE);
    EXPECT_EQ(deforms->autoSpriteMode, 2);
    EXPECT_TRUE(log.Contains("illegal div value of 0 in deformVertexes command for shader 'k/deforms'"));
    EXPECT_TRUE(log.Contains("MAX_SHADER_DEFORMS in 'k/deforms'"));

    // The glass and nolightmap lines each add a surface flag, one through surfaceParm and one as a
    // keyword of its own. An unknown parm adds none and stays silent, whereas the bad cull word is
    // logged and leaves the cull type front sided.
    shader_t* parms = Find("k/parms");
    EXPECT_EQ(parms->surfaceFlags, 0x200000 | 0x400);
    EXPECT_EQ(parms->cullType, CT_FRONT_SIDED);
    // A numeric sort is kept as a fraction, so a script can place a shader between two named
    // sorts.
    EXPECT_EQ(parms->sort, 2.5f);
    EXPECT_TRUE(log.Contains("invalid cull parm 'front' in shader 'k/parms'"));
    EXPECT_FALSE(log.Contains("nosuchparm"));

    // "match8 51" is read on a byte scale, and the expected bias agrees with 1 - 51/255 = 0.8. The
    // "-" in the first place leaves relief mapping enabled, while "off" disables it.
    shader_t* offset = Find("k/offset");
    EXPECT_EQ(offset->reliefDepthScale, 2.0f);
    EXPECT_FLOAT_EQ(offset->reliefOffsetBias, 0.8f);
    EXPECT_FALSE(offset->disableReliefMapping);
    EXPECT_TRUE(Find("k/offsetOff")->disableReliefMapping);

    shader_t* when = Find("k/when");
    ASSERT_NE(when->altShaders[2].name, nullptr);
    EXPECT_STREQ(when->altShaders[2].name, "k/parms");
    // The alternative resolves to the shader already registered as k/parms, not to a second copy.
    // An unknown token such as "nosuch" is logged and fills no slot.
    EXPECT_EQ(when->altShaders[2].index, parms->index);
    EXPECT_EQ(when->altShaders[1].name, nullptr);
    EXPECT_TRUE(log.Contains("unknown parameter 'nosuch' for 'when' in 'k/when'"));

    shader_t* implicit = Find("k/implicit");
    EXPECT_FALSE(implicit->defaultShader);
    EXPECT_EQ(implicit->cullType, CT_TWO_SIDED);
    ASSERT_EQ(StageCount(implicit), 1);
    EXPECT_EQ(implicit->stages[0].type, ST_COLLAPSE_DIFFUSEMAP);
    // The mask isolates the source blend factor, so the other state bits do not take part in the
    // comparison.
    EXPECT_EQ(implicit->stages[0].stateBits & GLS_SRCBLEND_BITS, uint32_t(GLS_SRCBLEND_SRC_ALPHA));

    // Sky shaders are valid without stages. A cloud height of 0 becomes 512, and "-" leaves the
    // outer box unset. Parsing also changes shared state: the world light and the registry both
    // record that a sky was seen.
    shader_t* sky = Find("k/sky");
    EXPECT_FALSE(sky->defaultShader);
    EXPECT_TRUE(sky->isSky);
    EXPECT_EQ(sky->skyCloudHeight, 512.0f);
    EXPECT_EQ(sky->skyOuterBox, nullptr);
    EXPECT_EQ(sky->sort, SS_ENVIRONMENT_FOG);
    EXPECT_TRUE(shaderWorldLight.hasSky);
    EXPECT_TRUE(shaderRegistry.skyShaderLoaded);

    shader_t* decal = Find("k/decal");
    EXPECT_EQ(decal->sort, SS_DECAL);
    EXPECT_TRUE(decal->polygonOffset);
    EXPECT_TRUE(decal->noShadows);

    // Parsed for its effect on the shared world light. The colour (0, 0, 2) is normalised to (0,
    // 0, 1) before the intensity 3 scales it, giving 3 and not 6. An angle of 90 degrees at
    // elevation 0 points along +y, with a tolerance for the trigonometry.
    Find("k/sun");
    EXPECT_FLOAT_EQ(shaderWorldLight.sunColor[2], 3.0f);
    EXPECT_NEAR(shaderWorldLight.sunDirection[1], 1.0f, 1e-6);

    EXPECT_TRUE(Find("k/standalone")->defaultShader);
    EXPECT_TRUE(log.Contains("too many stages in shader k/standalone"));
    // The same kind of standalone maps with room to spare load well, so it is the count that fails
    // k/standalone. The bumpMap spelling is accepted with a hint in the log.
    shader_t* standalone = Find("k/standaloneOk");
    EXPECT_FALSE(standalone->defaultShader);
    EXPECT_TRUE(log.Contains("better use 'normalMap' keyword and move this line"));
    Cvar::SetValue("r_dpMaterial", "0");
    RE_SetAltShaderTokens("");
}

TEST_F(Shaders, ImplicitMapsBuildTheShaderFromAnImage) {
    Start({{"scripts/implicit.shader",
            "textures/wall\n{\nimplicitMap -\nsurfaceparm nomarks\n}\n"
            "i/mask\n{\nimplicitMask textures/wall\n}\n"
            "i/missing\n{\nimplicitMap textures/none\n}\n"
            "i/gl1\n{\nimplicitMapGL1 textures/wall\n{\nmap textures/wall\n}\n}\n"}});
    struct Case {
        const char* name;
        bool defaulted;
        uint32_t stateBits;
        int cullType;
    };
    // The "-" in implicitMap stands for the shader's own name, so the first case finds its image
    // as textures/wall. The mask form adds an alpha test and draws both sides. The state bits
    // listed here still include the depth writes.
    const Case cases[] = {
        {"textures/wall", false, GLS_DEPTHMASK_TRUE, CT_FRONT_SIDED},
        {"i/mask", false, GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128, CT_TWO_SIDED},
        {"i/missing", true, 0, CT_FRONT_SIDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shader_t* s = Find(c.name, SHADER_3D_STATIC);
        EXPECT_EQ(s->defaultShader, c.defaulted);
        EXPECT_EQ(s->cullType, c.cullType);
        // A default shader from a missing image has no implicit stage to inspect.
        if (c.defaulted) continue;
        ASSERT_EQ(StageCount(s), 1);
        EXPECT_EQ(s->stages[0].type, ST_COLLAPSE_DIFFUSEMAP);
        EXPECT_STREQ(s->stages[0].bundle[0].image[0]->name, "textures/wall");
        // The depth writes moved to the depth variant.
        EXPECT_EQ(s->stages[0].stateBits | GLS_DEPTHMASK_TRUE, c.stateBits);
    }
    // Other keywords still count beside an implicit map: this flag comes from the surfaceparm
    // line.
    EXPECT_EQ(Find("textures/wall", SHADER_3D_STATIC)->surfaceFlags, 0x20);
    // "implicitMapGL1" reads its word and the script's own stage stays.
    shader_t* gl1 = Find("i/gl1");
    ASSERT_EQ(StageCount(gl1), 1);
    // The plain colour type tells the two sources apart: a stage built from an implicit map would
    // have been ST_COLLAPSE_DIFFUSEMAP, as in the cases above.
    EXPECT_EQ(gl1->stages[0].type, ST_COLORMAP);
}

} // namespace
