// MD3 models registered from generated files: levels of detail, tags, surface names, skins,
// listModels, and a refusal with a warning (never a drop or a bad read) for each malformed field.
#include <functional>

#include "frame/tess/TessGL.h"
#include "LogCapture.h"
#include "framework/CommandSystem.h"
#include "ModelWriters.h"
#include "framework/CvarSystem.h"
#include "renderer/frame/model/tr_mesh.h"

namespace {

using namespace ModelTest;

// Writes a well-formed file, then lets the patch overwrite bytes in the finished image. The writer
// has already computed its counts and offsets, so a patched field disagrees with the rest of the
// file instead of being carried through it.
std::string Patched(const Md3& model, const std::function<void(Bytes&, size_t surface)>& patch) {
    size_t surface = 0;
    // WriteMd3 fills in surface, so this must run before the patch is called with it.
    Bytes b{WriteMd3(model, &surface)};
    patch(b, surface);
    return b.data;
}

// One malformed file: the name it is registered under, the edit that breaks it, and a piece of the
// warning the loader must log. The second argument of the edit is the byte offset of the first
// surface header.
struct BadCase {
    const char* file;
    std::function<void(Bytes&, size_t)> patch;
    const char* warning;
};

// The patches are written for QuadModel(8, {0, 4}): two frames, one tag and one surface of 4
// vertexes and 2 triangles. Its surface starts at byte 444. The triangles follow the 108-byte
// surface header and one 68-byte shader entry, so s + 108 + 68 = 620 is the first index and 624
// the second. Several values sit just past a limit: index 4 of 4 vertexes, 10000 vertexes against
// 9999, 20000 triangles against 19999. Index -1 is reported as unsigned, hence 4294967295.
std::vector<BadCase> BadCases() {
    return {
        {"bad/version.md3", [](Bytes& b, size_t) { b.PatchInt(4, 14); }, "has wrong version (14 should be 15)"},
        {"bad/noframes.md3", [](Bytes& b, size_t) { b.PatchInt(MD3_NUM_FRAMES, 0); }, "has no frames"},
        {"bad/frames.md3", [](Bytes& b, size_t) { b.PatchInt(MD3_OFS_FRAMES, 1 << 20); }, "has its frames outside the file"},
        {"bad/tags.md3", [](Bytes& b, size_t) { b.PatchInt(MD3_NUM_TAGS, -1); }, "has a negative tags count"},
        {"bad/end.md3", [](Bytes& b, size_t) { b.PatchInt(MD3_OFS_END, 1 << 24); }, "has an end offset outside the file"},
        {"bad/surfaces.md3", [](Bytes& b, size_t) { b.PatchInt(MD3_OFS_SURFACES, -8); }, "has its surfaces outside the file"},
        {"bad/surfend.md3", [](Bytes& b, size_t s) { b.PatchInt(s + SURF_OFS_END, 1 << 20); }, "surface ending outside the file"},
        {"bad/surfloop.md3", [](Bytes& b, size_t s) { b.PatchInt(s + SURF_OFS_END, 0); }, "surface ending outside the file"},
        {"bad/tris.md3", [](Bytes& b, size_t s) { b.PatchInt(s + SURF_OFS_TRIS, 1 << 20); }, "has its triangles outside"},
        {"bad/index.md3", [](Bytes& b, size_t s) { b.PatchInt(s + 108 + 68 + 4, 4); }, "triangle index 4 beyond its 4 vertexes"},
        {"bad/negindex.md3", [](Bytes& b, size_t s) { b.PatchInt(s + 108 + 68, -1); }, "triangle index 4294967295"},
        {"bad/verts.md3", [](Bytes& b, size_t s) { b.PatchInt(s + SURF_NUM_VERTS, 10000); }, "has more than 9999 verts on a surface (10000)"},
        {"bad/negverts.md3", [](Bytes& b, size_t s) { b.PatchInt(s + SURF_NUM_VERTS, -3); }, "negative texture coordinates count"},
        {"bad/manytris.md3", [](Bytes& b, size_t s) { b.PatchInt(s + SURF_NUM_TRIS, 20000); }, "has more than 19999 triangles on a surface (20000)"},
        {"bad/surfframes.md3", [](Bytes& b, size_t s) { b.PatchInt(s + SURF_NUM_FRAMES, 3); }, "has a surface with 3 frames instead of 2"},
        {"bad/short.md3", [](Bytes& b, size_t) { b.data.resize(60); }, "has its header outside the file"},
    };
}

// The renderer starts once for the whole suite, so the tests share one model registry. Each test
// therefore registers the models it uses itself and does not count on another having run.
class MD3Models : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        // The models differ in what the tests measure. The frame count tells lod.md3 (1) from
        // lod_1.md3 (3), and the half-size tells the fallback levels apart (8, 4 and 2). The
        // version of fallback_1.md3 is patched to 3 so that the middle level is refused.
        std::map<std::string, std::string> files = {
            {"scripts/models.shader", "models/quad\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t}\n}\n"
                                      "models/other\n{\n\t{\n\t\tmap textures/white.png\n\t}\n}\n"},
            {"models/two.md3", WriteMd3(QuadModel(8, {0, 16}))},
            {"models/lod.md3", WriteMd3(QuadModel(8, {0}))},
            {"models/lod_1.md3", WriteMd3(QuadModel(4, {0, 0, 0}))},
            {"models/fallback_2.md3", WriteMd3(QuadModel(2, {0}))},
            {"models/fallback_1.md3", Patched(QuadModel(4, {0}), [](Bytes& b, size_t) { b.PatchInt(4, 3); })},
            {"models/fallback.md3", WriteMd3(QuadModel(8, {0}))},
            {"models/names.md3", [] {
                 Md3 m = QuadModel(8, {0}, "Body_1");
                 Md3 n = QuadModel(8, {0}, "a_");
                 // Only the surface is taken over from the second model; the frames and the tag
                 // stay those of the first. Both surfaces name the shader models/quad, so a
                 // different shader can come only from the skin.
                 m.surfaces.push_back(n.surfaces[0]);
                 return WriteMd3(m);
             }()},
            {"models/names.skin", "body,models/other\n"},
        };
        // The base model has two frames because the case with a wrong surface frame count expects
        // the text "3 frames instead of 2".
        for (const BadCase& c : BadCases()) files[c.file] = Patched(QuadModel(8, {0, 4}), c.patch);
        StartRenderer(files, {{"textures/white.png", {TessTest::Solid(2, 2, 255, 255, 255), 2, 2}}});
    }
    static const model_t* Model(int handle) { return R_GetModelByHandle(handle); }
};

TEST_F(MD3Models, EachMalformedFieldIsRefusedWithItsWarning) {
    for (const BadCase& c : BadCases()) {
        // A new log for each case keeps the warning of an earlier file from satisfying this one.
        TestSupport::CapturedLog log;
        EXPECT_EQ(RE_RegisterModel(c.file), 0) << c.file;
        EXPECT_TRUE(log.Contains(c.warning)) << c.file << " should warn: " << c.warning;
        // A failed name is never read again.
        log.Clear();
        EXPECT_EQ(RE_RegisterModel(c.file), 0) << c.file;
        EXPECT_FALSE(log.Contains(c.warning)) << c.file;
    }
}

TEST_F(MD3Models, RegistrationIsByExactNameWithinTheLengthLimit) {
    int handle = RE_RegisterModel("models/two.md3");
    ASSERT_GT(handle, 0);
    // A repeated registration gives back the handle of the first, so the same name cannot be used
    // to load a file a second time.
    EXPECT_EQ(RE_RegisterModel("models/two.md3"), handle);
    EXPECT_NE(RE_RegisterModel("models/TWO.md3"), handle) << "the registry compares names case-sensitively";
    TestSupport::CapturedLog log;
    // A name of 64 characters is already too long; the refusal gives handle 0, as for a malformed
    // file.
    EXPECT_EQ(RE_RegisterModel(std::string(64, 'm').c_str()), 0);
    EXPECT_TRUE(log.Contains("Model name exceeds MAX_QPATH"));
    // The empty name is refused with the same message as a null one.
    EXPECT_EQ(RE_RegisterModel(""), 0);
    EXPECT_TRUE(log.Contains("RE_RegisterModel: NULL name"));
    // A ".mdc" name reads the ".md3" file.
    EXPECT_GT(RE_RegisterModel("models/two.mdc"), 0);
    // Valid indexes end at 1023, so MAX_MOD_KNOWN itself is the first one out of range. The
    // returned model is ignored here; the warning is what counts.
    R_GetModelByHandle(MAX_MOD_KNOWN);
    EXPECT_TRUE(log.Contains("R_GetModelByHandle: index=1024 out of range"));
}

TEST_F(MD3Models, LevelsOfDetailComeFromTheNumberedFiles) {
    const model_t* lod = Model(RE_RegisterModel("models/lod.md3"));
    ASSERT_EQ(lod->type, MOD_MESH);
    // There is no lod_2.md3, so the count stops at the base file and lod_1.md3.
    EXPECT_EQ(lod->numLods, 2);
    EXPECT_EQ(lod->mdv[0]->numFrames, 1) << "LOD 0 is the file itself";
    EXPECT_EQ(lod->mdv[1]->numFrames, 3) << "LOD 1 is lod_1.md3";

    // LOD 1 is refused after LOD 2 loaded: the model keeps LOD 2 in every slot it counts.
    TestSupport::CapturedLog log;
    const model_t* fallback = Model(RE_RegisterModel("models/fallback.md3"));
    ASSERT_EQ(fallback->type, MOD_MESH);
    // The warning carries the registered name, although the wrong version stands in
    // fallback_1.md3.
    EXPECT_TRUE(log.Contains("R_LoadMD3: models/fallback.md3 has wrong version (3 should be 15)"));
    // Without this check a count of zero would skip the loop below and the test would pass without
    // looking at a slot.
    ASSERT_GE(fallback->numLods, 1);
    for (int i = 0; i < fallback->numLods; i++) {
        ASSERT_NE(fallback->mdv[i], nullptr) << i;
        // The upper y bound of a quad equals its half-size, so 2 identifies fallback_2.md3, where
        // the other files would give 4 or 8.
        EXPECT_FLOAT_EQ(fallback->mdv[i]->frames[0].bounds[1].y, 2.0f) << "slot " << i << " holds LOD 2";
    }
    float mins[3], maxs[3];
    RE_ModelBounds(fallback->index, mins, maxs);
    EXPECT_FLOAT_EQ(maxs[2], 2.0f);
}

TEST_F(MD3Models, TagsInterpolateBetweenFramesWithNormalisedAxes) {
    refEntity_t e{};
    e.hModel = RE_RegisterModel("models/two.md3");
    ASSERT_GT(e.hModel, 0);
    // The tag sits at the frame offset plus the half-size: z = 0 + 8 = 8 in frame 0 and 16 + 8 =
    // 24 in frame 1. The backlerp is the weight of the old frame, so 0.25 gives 0.25 * 8 + 0.75 *
    // 24 = 20. In the last case frame 9 does not exist and must give the z of the last frame, 24.
    struct Case {
        int oldframe, frame;
        float backlerp, z;
    } cases[] = {{0, 1, 0.0f, 24.0f}, {0, 1, 1.0f, 8.0f}, {0, 1, 0.25f, 20.0f}, {1, 1, 0.5f, 24.0f}, {-5, 9, 0.0f, 24.0f}};
    for (const Case& c : cases) {
        e.oldframe = c.oldframe;
        e.frame = c.frame;
        e.backlerp = c.backlerp;
        orientation_t tag{};
        EXPECT_EQ(RE_LerpTag(&tag, &e, "tag_top", 0), 0);
        EXPECT_NEAR(tag.origin[2], c.z, 1e-5) << c.oldframe << "->" << c.frame << " at " << c.backlerp;
        // Both frames store identity axes, so whatever the blend, the normalised result must be
        // the identity again.
        for (int r = 0; r < 3; r++) {
            for (int k = 0; k < 3; k++) EXPECT_NEAR(tag.axis[r][k], r == k ? 1.0f : 0.0f, 1e-6);
        }
    }
    orientation_t tag{};
    // A leftover value shows that a failed lookup also resets the tag to a zero origin and
    // identity axes.
    tag.origin[0] = 5;
    EXPECT_EQ(RE_LerpTag(&tag, &e, "tag_none", 0), -1);
    EXPECT_EQ(tag.origin[0], 0.0f);
    EXPECT_EQ(tag.axis[1][1], 1.0f);
    EXPECT_EQ(RE_LerpTag(&tag, &e, "tag_top", 1), -1) << "no tag at or after index 1";
    EXPECT_EQ(RE_BoneIndex(e.hModel, "tag_top"), -1) << "MD3 models have no bones";
}

TEST_F(MD3Models, SurfaceNamesLoseTheirSuffixAndSkinsPickTheirShaders) {
    const model_t* model = Model(RE_RegisterModel("models/names.md3"));
    ASSERT_EQ(model->type, MOD_MESH);
    const mdvModel_t* mdv = model->mdv[0];
    ASSERT_EQ(mdv->numSurfaces, 2);
    // The loader lowercases "Body_1" and drops its "_1". In "a_" nothing follows the underscore,
    // and the name is kept whole.
    EXPECT_STREQ(mdv->surfaces[0].name, "body");
    EXPECT_STREQ(mdv->surfaces[1].name, "a_");
    EXPECT_STREQ(mdv->surfaces[0].shader->name, "models/quad");
    ASSERT_EQ(mdv->numVBOSurfaces, 2);
    EXPECT_EQ(mdv->vboSurfaces[0]->numIndexes, 6);

    int skin = RE_RegisterSkin("models/names.skin");
    ASSERT_GT(skin, 0);
    TestSupport::CapturedLog log;
    // The skin lists "body", so it matches the shortened surface name and not the "Body_1" stored
    // in the file.
    EXPECT_STREQ(R_SkinShaderForSurface(skin, &mdv->surfaces[0])->name, "models/other");
    EXPECT_EQ(R_SkinShaderForSurface(skin, &mdv->surfaces[1]), shaderRegistry.defaultShader);
    EXPECT_TRUE(log.Contains("no shader for surface a_ in skin models/names.skin"));
    // Skin 0 means no skin: the surface keeps its own shader, even where the skin above fell back
    // to the default.
    EXPECT_EQ(R_SkinShaderForSurface(0, &mdv->surfaces[1]), mdv->surfaces[1].shader);
}

TEST_F(MD3Models, ListModelsPrintsLodsTagsAndTotals) {
    RE_RegisterModel("models/two.md3");
    RE_RegisterModel("models/lod.md3");
    TestSupport::CapturedLog log;
    Cmd::ExecuteCommand("listModels frames");
    std::vector<std::string> lines = log.Lines();
    // Compares whole lines, so indentation and values must match exactly. The totals below are
    // looked for as fragments, since their numbers depend on what else is registered.
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("0.00 MB 'models/two.md3' LOD = 0"));
    EXPECT_TRUE(has("\tnumFrames = 2"));
    EXPECT_TRUE(has("\t\tmesh = 'quad'"));
    EXPECT_TRUE(has("\t\t\tnumVertexes = 4"));
    EXPECT_TRUE(has("\t\t\ttagName = 'tag_top'"));
    // The second level is listed under the name of the base file, not as lod_1.md3.
    EXPECT_TRUE(has("0.00 MB 'models/lod.md3' LOD = 1"));
    EXPECT_TRUE(log.Contains(" total models"));
    EXPECT_TRUE(log.Contains(" MB total model memory"));
}

TEST_F(MD3Models, TheLodBiasMovesWithinTheLoadedLevels) {
    const model_t* lod = Model(RE_RegisterModel("models/lod.md3"));
    ASSERT_EQ(lod->numLods, 2);
    trRefEntity_t entity{};
    entity.e.origin = {100, 0, 0};
    // With two levels the result must stay within 0 and 1, so a bias of 5 gives 1 and -3 gives 0.
    // Only the first pair spells out its type; the others are converted to it.
    for (auto [bias, expected] : {std::pair{"0", 0}, {"1", 1}, {"5", 1}, {"-3", 0}}) {
        Cvar_Set("r_lodBias", bias);
        EXPECT_EQ(R_ComputeLOD(&entity, lod), expected) << "r_lodBias " << bias;
    }
    // The cvar outlives this test, so it is set back for the tests that share the renderer.
    Cvar_Set("r_lodBias", "0");
}

} // namespace
