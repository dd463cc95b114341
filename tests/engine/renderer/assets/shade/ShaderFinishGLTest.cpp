// Finishing a shader: the lighting-stage merges and switches, the DarkPlaces companions, the stages the
// configuration leaves out, light shaders, the passes and the "$depth" variant.
#include <gtest/gtest.h>

#include <vector>

#include "ShaderGL.h"
#include "framework/Cvar.h"

namespace {

// Gives Start a few small scripts, fetches the finished shaders with Find or by handle, and
// inspects their stages and the captured log. Finishing depends on glConfig2 and on cvars, so a
// test sets those before it registers the shaders they affect. SetUp saves glConfig2 and turns
// normal and specular mapping on; TearDown puts the saved copy back. Cvars are not covered by
// this, so tests that change them reset them at their own end.
class Finish : public ShaderTest::Shaders {
protected:
    void SetUp() override {
        Shaders::SetUp();
        saved = glConfig2;
        glConfig2.normalMapping = glConfig2.specularMapping = true;
    }
    void TearDown() override {
        glConfig2 = saved;
        Shaders::TearDown();
    }
    std::string Png(const char* file) {
        // A 2x2 picture is enough, because the tests look at which image was found and not at its
        // pixels. The result serves as the contents of a .png file in the list given to Start.
        return ImageTest::Convert(paks.Root(), ImageTest::Picture(2, 2, true), 2, 2, "", file);
    }
    GLCapabilities saved;
};

TEST_F(Finish, LightingStagesCollapseIntoTheDiffuseStage) {
    TestSupport::CapturedLog log;
    // f/phong spreads its maps over three stages, while f/standalone names them at shader level
    // without any stage; both have to end as one diffuse stage. The others are cases that cannot
    // merge or that lose a stage.
    Start({{"scripts/f.shader",
            "f/phong\n{\n{\nstage diffuseMap\nmap textures/wall\n}\n{\nstage normalMap\nmap textures/wall\n"
            "normalScale 2 3\n}\n{\nstage specularMap\nmap textures/wall\nspecularExponentMin 4\n}\n}\n"
            "f/standalone\n{\ndiffuseMap textures/wall\nnormalMap textures/wall\nglowMap textures/wall\n}\n"
            "f/twoDiffuse\n{\n{\nstage diffuseMap\nmap textures/wall\n}\n{\nstage diffuseMap\nmap textures/wall\n"
            "blendFunc add\n}\n}\n"
            "f/lonelyNormal\n{\nnormalMap textures/wall\n}\n"
            "f/haze\n{\n{\nstage heathazeMap\nmap textures/wall\n}\n}\n"
            "f/refraction\n{\n{\nstage refractionMap\nmap textures/wall\n}\n{\nmap textures/wall\nblendFunc add\n}\n}\n"}});

    shader_t* phong = Find("f/phong");
    ASSERT_EQ(StageCount(phong), 1);
    const shaderStage_t& s = phong->stages[0];
    EXPECT_EQ(s.type, ST_DIFFUSEMAP);
    EXPECT_EQ(s.collapseType, COLLAPSE_PHONG);
    EXPECT_NE(s.bundle[TB_DIFFUSEMAP].image[0], nullptr);
    // A slot without a map of its own holds a neutral built-in image, flat for normals and black
    // for specular and glow. Any other image here shows that the stage's map has moved into the
    // diffuse stage.
    EXPECT_NE(s.bundle[TB_NORMALMAP].image[0], builtinImages.flatImage);
    EXPECT_NE(s.bundle[TB_SPECULARMAP].image[0], builtinImages.blackImage);
    EXPECT_TRUE(s.enableNormalMapping);
    EXPECT_TRUE(s.enableSpecularMapping);
    // The exponent is kept as a parsed expression, so it has to be evaluated. The default 0 would
    // show up if the value 4 had been lost.
    EXPECT_EQ(R_EvalExpression(s.specularExponentMin, 0.0f), 4.0f);
    // The stage keyword's format is +X -Y +Z, which flips the normal's y scale.
    EXPECT_EQ(s.normalScale[0], 2.0f);
    EXPECT_EQ(s.normalScale[1], -3.0f);
    EXPECT_EQ(s.bundle[TB_GLOWMAP].image[0], builtinImages.blackImage);
    EXPECT_TRUE(phong->interactLight);

    shader_t* standalone = Find("f/standalone");
    ASSERT_EQ(StageCount(standalone), 1);
    EXPECT_EQ(standalone->stages[0].type, ST_DIFFUSEMAP);
    EXPECT_NE(standalone->stages[0].bundle[TB_NORMALMAP].image[0], builtinImages.flatImage);

    // Two diffuse stages leave no single target for a merge, so both stay and a warning names the
    // shader.
    EXPECT_EQ(StageCount(Find("f/twoDiffuse")), 2);
    EXPECT_TRUE(log.Contains("more than one diffuse map stage in shader 'f/twoDiffuse'"));

    shader_t* lonely = Find("f/lonelyNormal");
    ASSERT_EQ(StageCount(lonely), 1);
    // With no diffuse stage to join, the normal map's stage stays in the shader but gets the
    // renderer that draws nothing.
    EXPECT_EQ(lonely->stages[0].colorRenderer, &Render_none);
    EXPECT_TRUE(log.Contains("Missing renderer for stage type 3 in shader f/lonelyNormal, stage 0"));

    shader_t* haze = Find("f/haze");
    ASSERT_EQ(StageCount(haze), 1);
    // The haze image is moved to the normal map slot, which leaves the first slot empty.
    EXPECT_EQ(haze->stages[0].bundle[0].image[0], nullptr);
    EXPECT_NE(haze->stages[0].bundle[TB_NORMALMAP].image[0], nullptr);
    EXPECT_EQ(haze->sort, SS_BLEND0);

    shader_t* refraction = Find("f/refraction");
    ASSERT_EQ(StageCount(refraction), 1);
    // The refraction stage is dropped and the colour map behind it moves up to index 0.
    EXPECT_EQ(refraction->stages[0].type, ST_COLORMAP);
}

TEST_F(Finish, ConfigurationSwitchesStagesOff) {
    glConfig2.normalMapping = glConfig2.specularMapping = false;
    // These switches are set before Start, so that the scripts are already parsed and finished
    // under them.
    R_SetCvarUnlatched(Cvar_Find("r_heatHaze"), "0");
    R_SetCvarUnlatched(Cvar_Find("r_glowMapping"), "0");
    Start({{"scripts/f.shader",
            "f/haze\n{\n{\nstage heathazeMap\nmap textures/wall\n}\n}\n"
            "f/glow\n{\n{\nmap textures/wall\n}\n{\nstage glowMap\nmap textures/none\nblendFunc add\n}\n}\n"
            "f/normal\n{\n{\nstage diffuseMap\nmap textures/wall\n}\n{\nstage normalMap\nmap textures/none\n}\n}\n"}});
    // The haze stage was the only one, so the shader is left with no stage at all.
    EXPECT_EQ(StageCount(Find("f/haze")), 0);
    // A map kind the configuration turns off loads nothing, even a missing image, and its stage goes.
    shader_t* glow = Find("f/glow");
    EXPECT_FALSE(glow->defaultShader);
    EXPECT_EQ(StageCount(glow), 1);
    shader_t* normal = Find("f/normal");
    EXPECT_FALSE(normal->defaultShader);
    ASSERT_EQ(StageCount(normal), 1);
    EXPECT_FALSE(normal->stages[0].enableNormalMapping);
    // The diffuse stage gets the flat image, just as if the script had never named a normal map.
    EXPECT_EQ(normal->stages[0].bundle[TB_NORMALMAP].image[0], builtinImages.flatImage);
    R_SetCvarUnlatched(Cvar_Find("r_heatHaze"), "1");
    R_SetCvarUnlatched(Cvar_Find("r_glowMapping"), "1");
}

TEST_F(Finish, DarkPlacesCompanionsJoinTheColourMap) {
    Cvar::SetValue("r_dpMaterial", "1");
    // The script writes "textures/wall.tga", yet the expected names are "textures/wall_norm" and
    // "textures/wall_gloss": the extension goes before the suffix is added. textures/other has no
    // companions and serves as the counterexample.
    Start({{"scripts/f.shader", "f/dp\n{\n{\nmap textures/wall.tga\n}\n}\nf/plain\n{\n{\nmap textures/other\n}\n}\n"},
           {"textures/wall_norm.png", Png("n.png")},
           {"textures/wall_gloss.png", Png("g.png")},
           {"textures/other.png", Png("o.png")}});
    shader_t* dp = Find("f/dp");
    ASSERT_EQ(StageCount(dp), 1);
    const shaderStage_t& s = dp->stages[0];
    EXPECT_EQ(s.type, ST_COLLAPSE_COLORMAP);
    EXPECT_TRUE(s.hasExtraMaps);
    EXPECT_STREQ(s.bundle[TB_NORMALMAP].image[0]->name, "textures/wall_norm");
    EXPECT_STREQ(s.bundle[TB_SPECULARMAP].image[0]->name, "textures/wall_gloss");
    EXPECT_TRUE(s.enableNormalMapping);

    EXPECT_EQ(Find("f/plain")->stages[0].type, ST_COLORMAP);

    // An image without script finds them too.
    shader_t* image = Find("textures/wall");
    ASSERT_EQ(StageCount(image), 1);
    // Without a script the 3D default is a lit diffuse stage, so the collapsed type differs from
    // the colour map type that f/dp gets.
    EXPECT_EQ(image->stages[0].type, ST_COLLAPSE_DIFFUSEMAP);
    EXPECT_STREQ(image->stages[0].bundle[TB_NORMALMAP].image[0]->name, "textures/wall_norm");
    // A 2D picture stays a plain stage.
    shader_t* picture = R_GetShaderByHandle(RE_RegisterShader("textures/wall", 0));
    ASSERT_EQ(StageCount(picture), 1);
    EXPECT_EQ(picture->stages[0].type, ST_COLORMAP);
    EXPECT_FALSE(picture->stages[0].hasExtraMaps);
    Cvar::SetValue("r_dpMaterial", "0");
}

TEST_F(Finish, LightShadersStartWithAnAttenuationStage) {
    glConfig2.realtimeLighting = true;
    Cvar::SetValue("r_realtimeLightingRenderer", "0");
    // Setting a latched cvar only stores the pending value; Latch makes it the current one before
    // the shaders are finished.
    Cvar::Latch(r_realtimeLightingRenderer);
    Start({{"scripts/l.shader", "lights/round\n{\n{\nmap textures/wall\n}\n}\n"},
           {"lights/squarelight1a.png", Png("s.png")}});
    shader_t* light = R_GetShaderByHandle(RE_RegisterShader("lights/round", RSF_LIGHT_ATTENUATION));
    // The script has one stage. The second comes from finishing, which puts the squarelight image
    // in front and moves the script's own stage to index 1.
    ASSERT_EQ(StageCount(light), 2);
    EXPECT_EQ(light->stages[0].type, ST_ATTENUATIONMAP_XZ);
    EXPECT_STREQ(light->stages[0].bundle[0].image[0]->name, "lights/squarelight1a");
    EXPECT_EQ(light->stages[1].type, ST_ATTENUATIONMAP_XY);
    EXPECT_TRUE(light->stages[1].receivesDynamicLights);
    Cvar::SetValue("r_realtimeLightingRenderer", "1");
    Cvar::Latch(r_realtimeLightingRenderer);
}

TEST_F(Finish, OpaqueShadersGetADepthVariant) {
    std::string longName = "d/" + std::string(56, 'x');   // 58 characters: no room for "$depth"
    Start({{"scripts/d.shader",
            "d/wall\n{\ncull none\n{\nmap textures/wall\n}\n}\n"
            "d/shared\n{\n{\nmap textures/wall\n}\n}\n"
            "d/masked\n{\n{\nmap textures/wall\nalphaFunc GE128\ntcMod scale 2 2\n}\n}\n"
            "d/blended\n{\n{\nmap textures/wall\nblendFunc add\n}\n}\n"
            "d/offset\n{\npolygonOffset\n{\nmap textures/wall\n}\n}\n" +
            longName + "\n{\ncull none\n{\nmap textures/wall\n}\n}\n"}});

    shader_t* wall = Find("d/wall");
    // "cull none" differs from the default shader's culling, so this shader needs a variant of its
    // own.
    ASSERT_NE(wall->depthShader, nullptr);
    shader_t* depth = wall->depthShader;
    EXPECT_STREQ(depth->name, "d/wall$depth");
    EXPECT_EQ(depth->sort, SS_DEPTH);
    ASSERT_EQ(StageCount(depth), 1);
    // Without an alpha test the texture has no influence on depth, so a plain white image will do.
    EXPECT_EQ(depth->stages[0].bundle[0].image[0], builtinImages.whiteImage);
    // The variant writes depth and masks out all colour. The main stage in turn no longer writes
    // depth, as the next check shows, because the variant has done so already.
    EXPECT_EQ(depth->stages[0].stateBits, uint32_t(GLS_DEPTHMASK_TRUE | GLS_COLORMASK_BITS));
    EXPECT_FALSE(wall->stages[0].stateBits & GLS_DEPTHMASK_TRUE);

    // An opaque shader with default culling and no alpha test needs nothing special, so it uses
    // the default shader's variant instead of taking another table entry.
    EXPECT_EQ(Find("d/shared")->depthShader, shaderRegistry.defaultShader->depthShader);

    shader_t* masked = Find("d/masked")->depthShader;
    ASSERT_NE(masked, nullptr);
    // An alpha test cuts holes into the surface, so the depth variant needs the same image. It
    // needs the same tcMod too, or the holes in depth and colour would not line up.
    EXPECT_STREQ(masked->stages[0].bundle[0].image[0]->name, "textures/wall");
    ASSERT_EQ(masked->stages[0].bundle[0].numTexMods, 1u);
    EXPECT_EQ(masked->stages[0].bundle[0].texMods[0].scale[0], 2.0f);

    EXPECT_EQ(Find("d/blended")->depthShader, nullptr);
    EXPECT_EQ(Find("d/offset")->depthShader, nullptr);
    // This shader has the same body as d/wall, so only the length of its name can be the reason
    // that it has no variant.
    EXPECT_EQ(Find(longName.c_str())->depthShader, nullptr);
    EXPECT_EQ(R_GetShaderByHandle(RE_RegisterShader("d/wall", 0))->depthShader, nullptr);   // 2D: none
}

TEST_F(Finish, AFullTableLeavesTheDefaultShaderAlone) {
    RE_SetAltShaderTokens("alt");
    // The "when" line gives f/late an alternative shader. Since "alt" is a registered token,
    // finishing has something that could wrongly end up in the default shader.
    Start({{"scripts/full.shader", "f/late\n{\nwhen alt f/other\n{\nmap textures/wall\n}\n}\n"}});
    shader_t* fallback = shaderRegistry.defaultShader;
    // The default shader's state is noted before the table fills up, to compare it after the
    // failed registration.
    shader_t* depth = fallback->depthShader;
    uint32_t bits = fallback->stages[0].stateBits;
    // Each new name takes one entry, so counting up from numShaders fills exactly the entries that
    // are left; the assertion below confirms it.
    for (int i = shaderRegistry.numShaders; i < MAX_SHADERS; i++) {
        R_RegisterImageShader(("fill/" + std::to_string(i)).c_str(), builtinImages.whiteImage);
    }
    ASSERT_EQ(shaderRegistry.numShaders, MAX_SHADERS);
    TestSupport::CapturedLog log;
    // With no entry left, the lookup returns the shared default shader. Writing f/late's depth
    // variant, state bits or alternatives through that pointer would change every surface that
    // falls back to it.
    EXPECT_EQ(Find("f/late"), fallback);
    EXPECT_TRUE(log.Contains("MakeShaderPermanent - MAX_SHADERS hit"));
    EXPECT_EQ(fallback->depthShader, depth);
    EXPECT_EQ(fallback->stages[0].stateBits, bits);
    for (const altShader_t& alt : fallback->altShaders) EXPECT_EQ(alt.name, nullptr);
    // The tokens outlive this test's shaders, so they are cleared for the next test.
    RE_SetAltShaderTokens("");
}

TEST_F(Finish, PhysicalMapsAndMissingSkyBoxes) {
    TestSupport::CapturedLog log;
    glConfig2.physicalMapping = true;
    Start({{"scripts/p.shader",
            "p/pbr\n{\n{\ndiffuseMap textures/wall\nphysicalMap textures/wall\nspecularMap textures/wall\n}\n}\n"
            "p/both\n{\n{\nstage diffuseMap\nmap textures/wall\n}\n{\nstage specularMap\nmap textures/wall\n}\n"
            "{\nstage physicalMap\nmap textures/wall\n}\n}\n"
            "p/sky\n{\nskyParms env/none 128 -\n}\n"}});
    const shaderStage_t& pbr = Find("p/pbr")->stages[0];
    EXPECT_EQ(pbr.type, ST_COLLAPSE_DIFFUSEMAP);
    EXPECT_EQ(pbr.collapseType, COLLAPSE_PBR);
    EXPECT_EQ(pbr.rgbGen, CGEN_IDENTITY);
    EXPECT_TRUE(pbr.enablePhysicalMapping);
    // Specular mapping is on in glConfig2, but the physical map came first and takes precedence,
    // so the later specular map only causes the warning.
    EXPECT_FALSE(pbr.enableSpecularMapping);
    EXPECT_TRUE(log.Contains("Supposedly you shouldn't have a specularMap after a physicalMap (in shader 'p/pbr')?"));

    shader_t* both = Find("p/both");
    ASSERT_EQ(StageCount(both), 1);
    // The diffuse and specular stages still merge, and as no physical map is left the result is
    // phong and not PBR.
    EXPECT_EQ(both->stages[0].collapseType, COLLAPSE_PHONG);
    // A physical map does not stand alone, so it is gone before the merge.
    EXPECT_TRUE(log.Contains("Shader p/both has unexpected standalone physicalMap stage (ignored)"));

    shader_t* sky = Find("p/sky");
    EXPECT_TRUE(sky->isSky);
    // A missing outer box is replaced by the black cube, while the "-" given for the inner box
    // means none and leaves a null pointer.
    EXPECT_EQ(sky->skyOuterBox, builtinImages.blackCubeImage);
    EXPECT_EQ(sky->skyInnerBox, nullptr);
    EXPECT_EQ(sky->skyCloudHeight, 128.0f);
    EXPECT_TRUE(log.Contains("could not find cubemap 'env/none' for outer skybox in shader 'p/sky'"));
}

TEST_F(Finish, StagesOfUnlitShadersApplyNoLight) {
    Start({{"scripts/n.shader",
            "n/unlit\n{\n{\nmap textures/wall\n}\n{\nmap textures/wall\nblendFunc filter\n}\n"
            "{\nmap textures/wall\nblendFunc add\n}\n}\n"
            "n/lit\n{\n{\nmap textures/wall\n}\n{\nmap $lightmap\nblendFunc filter\n}\n{\nmap textures/wall\nblendFunc add\n}\n}\n"
            "n/decal\n{\nsort decal\n{\nmap textures/wall\n}\n{\nmap textures/wall\nblendFunc add\n}\n}\n"}});
    struct Case {
        // One expected flag for each stage that is left after finishing, not for each stage in the
        // script. n/lit has three stages in the script but two here, because its colour map and
        // lightmap merge into one.
        const char* name;
        std::vector<bool> applies;
    };
    const Case cases[] = {
        {"n/unlit", {true, false, true}},   // a filter multiplies what is there, so it adds no light of its own
        {"n/lit", {false, false}},
        {"n/decal", {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shader_t* s = Find(c.name);
        // Fatal, because the loop below indexes the stages by the size of the expected list.
        ASSERT_EQ(StageCount(s), static_cast<int>(c.applies.size()));
        for (size_t i = 0; i < c.applies.size(); i++) EXPECT_EQ(s->stages[i].appliesNoLight, c.applies[i]) << i;
    }
}

TEST_F(Finish, TheMaterialSystemLearnsTheLargestStageCount) {
    glConfig2.materialSystemAvailable = true;
    std::string four;
    // Additive colour stages do not merge with each other, so all four are still there after
    // finishing.
    for (int i = 0; i < 4; i++) four += "{\nmap textures/wall\nblendFunc add\n}\n";
    Start({{"scripts/m.shader", "m/three\n{\n{\nmap textures/wall\n}\n{\nmap textures/wall\nblendFunc add\n}\n"
                                "{\nmap textures/wall\nblendFunc add\n}\n}\nm/four\n{\n" + four + "}\n"}});
    EXPECT_EQ(shaderRegistry.maxSurfaceCommands, 4);   // "<default>": one stage
    Find("m/three");
    // Three stages still fit into the 4 that one stage had already set, so nothing changes. The
    // fourth stage in m/four raises the value to 8, which shows that it is not the bare stage
    // count.
    EXPECT_EQ(shaderRegistry.maxSurfaceCommands, 4);
    Find("m/four");
    EXPECT_EQ(shaderRegistry.maxSurfaceCommands, 8);
}

} // namespace
