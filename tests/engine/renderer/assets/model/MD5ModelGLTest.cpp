// MD5 meshes from generated texts: bind pose, bounds and scale, bone names, vertex-buffer surfaces
// split within the bone limit, the drawn pose on the GPU and CPU paths alike, and a refusal with a
// warning for every index or count outside its range.
#include <functional>

#include "frame/scene/SceneView.h"
#include "frame/tess/TessGL.h"
#include "LogCapture.h"
#include "ModelView.h"
#include "ModelWriters.h"
#include "renderer/assets/model/tr_model.h"

namespace {

using namespace ModelTest;

// A vertical strip of quads facing the x axis: row i at z = 10 i, y = -10 and +10, each vertex on the
// joint of its row, joint i at (0, 0, 10 i) under joint i - 1.
Md5Mesh Strip(int bones, const std::string& shader = "models/green") {
    // A strip of n bones has 2n vertexes, 2n weights and 2(n - 1) triangles: 30 bones give 60
    // vertexes and 58 triangles. The tests rely on these numbers.
    Md5Mesh m;
    Md5MeshPart part;
    part.shader = shader;
    for (int i = 0; i < bones; i++) {
        // Joint 0 gets parent -1, which marks the root. The others hang on the joint before them,
        // so a parent comes earlier in the list than its children.
        m.joints.push_back({"bone" + std::to_string(i), i - 1, {0, 0, 10.0f * float(i)}, {0, 0, 0}});
        for (int side = 0; side < 2; side++) {
            // The vertex takes the current number of weights as its first weight, so it must be
            // added before its own weight is. Vertex k thus uses weight k alone, with the full
            // bias of 1.
            part.verts.push_back({float(side), float(i) / float(bones), int(part.weights.size()), 1});
            part.weights.push_back({i, 1.0f, {0, side ? 10.0f : -10.0f, 0}});
        }
        if (i > 0) {
            // a and b are the lower row, c and d the upper. For i = 1 the triangles are (0, 2, 1)
            // and (1, 2, 3). Each one spans two neighbouring joints, so it needs two bones in its
            // vertex-buffer surface.
            int a = 2 * (i - 1), b = a + 1, c = a + 2, d = a + 3;
            part.tris.push_back({a, c, b});
            part.tris.push_back({b, c, d});
        }
    }
    m.meshes.push_back(part);
    return m;
}

// Unlike the MD3 cases, the change is made to the description before it is written, so the counts
// in the text follow the changed lists. The joint count is the exception and has an override.
struct BadCase {
    const char* file;
    std::function<void(Md5Mesh&)> change;
    const char* warning;
};

// The changes are written for Strip(5): 5 joints, 10 vertexes, 10 weights and 8 triangles. Index 5
// is therefore the first bad bone, and 10 the first bad vertex or weight. Vertex 4 with 5 weights
// would use weights 4 to 8, which exist, so it breaks only the limit of 4 per vertex. A parent of
// -1 is the root, which is why the negative case uses -2.
std::vector<BadCase> BadCases() {
    return {
        {"bad/version.md5mesh", [](Md5Mesh& m) { m.version = 11; }, "has wrong version (11 should be 10)"},
        {"bad/nobones.md5mesh", [](Md5Mesh& m) { m.numJointsOverride = 0; }, "has no bones"},
        {"bad/manybones.md5mesh", [](Md5Mesh& m) { m.numJointsOverride = 257; }, "has more than 256 bones (257)"},
        {"bad/parent.md5mesh", [](Md5Mesh& m) { m.joints[3].parent = 7; }, "has bone 'bone3' with bad parent index 7 while numBones is 5"},
        {"bad/parentself.md5mesh", [](Md5Mesh& m) { m.joints[2].parent = 2; }, "bad parent index 2"},
        {"bad/parentneg.md5mesh", [](Md5Mesh& m) { m.joints[1].parent = -2; }, "bad parent index -2"},
        {"bad/weights5.md5mesh", [](Md5Mesh& m) { m.meshes[0].verts[4].numWeights = 5; }, "vertex 4 requires more than 4 weights on surface (0)"},
        {"bad/firstweight.md5mesh", [](Md5Mesh& m) { m.meshes[0].verts[9].firstWeight = 10; }, "vertex 9 uses weights beyond the 10"},
        {"bad/negweight.md5mesh", [](Md5Mesh& m) { m.meshes[0].verts[0].firstWeight = -1; }, "vertex 0 has bad weights (-1, 1)"},
        {"bad/joint.md5mesh", [](Md5Mesh& m) { m.meshes[0].weights[2].joint = 5; }, "has a weight on bone 5 of 5"},
        {"bad/tri.md5mesh", [](Md5Mesh& m) { m.meshes[0].tris[1][2] = 10; }, "has a triangle with vertex 10 of 10"},
        {"bad/verts.md5mesh", [](Md5Mesh& m) { m.meshes[0].verts.resize(10000, m.meshes[0].verts[0]); }, "has more than 9999 verts on a surface (10000)"},
        {"bad/nomesh.md5mesh", [](Md5Mesh& m) { m.meshes.clear(); }, "has no surfaces"},
    };
}

class MD5Models : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        // The bone limit takes effect while a model loads, and a name registered before returns
        // its old handle. Each limit under test therefore needs its own copy of the strip under a
        // separate name.
        std::map<std::string, std::string> files = {
            {"scripts/models.shader", "models/green\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( 0 1 0 )\n\t}\n}\n"},
            {"models/strip30.md5mesh", WriteMd5Mesh(Strip(30))},
            {"models/strip30b.md5mesh", WriteMd5Mesh(Strip(30))},
            {"models/strip30c.md5mesh", WriteMd5Mesh(Strip(30))},
            {"models/strip6.md5mesh", WriteMd5Mesh(Strip(6))},
            {"models/strip6split.md5mesh", WriteMd5Mesh(Strip(6))},
        };
        for (const BadCase& c : BadCases()) {
            Md5Mesh m = Strip(5);
            c.change(m);
            files[c.file] = WriteMd5Mesh(m);
        }
        StartRenderer(files, {{"textures/white.png", {TessTest::Solid(2, 2, 255, 255, 255), 2, 2}}});
    }
    // Runs after a failed assertion too, so a limit set by one test does not reach the next. Since
    // 0 is itself a limit under test, -1 is what ends the override.
    void TearDown() override { R_SetSkinningBoneLimitOverride(-1); }
    static const md5Model_t* Md5(int handle) {
        const model_t* model = R_GetModelByHandle(handle);
        // A handle of another model type gives null, so the caller's check fails before md5 is
        // used.
        return model->type == MOD_MD5 ? model->md5 : nullptr;
    }
};

TEST_F(MD5Models, EachIndexOrCountOutOfRangeIsRefusedWithItsWarning) {
    for (const BadCase& c : BadCases()) {
        TestSupport::CapturedLog log;
        EXPECT_EQ(RE_RegisterModel(c.file), 0) << c.file;
        EXPECT_TRUE(log.Contains(c.warning)) << c.file << " should warn: " << c.warning;
    }
}

TEST_F(MD5Models, TheBindPoseGivesBoundsScaleAndBones) {
    int handle = RE_RegisterModel("models/strip30.md5mesh");
    const md5Model_t* md5 = Md5(handle);
    ASSERT_NE(md5, nullptr);
    EXPECT_EQ(md5->numBones, 30);
    EXPECT_EQ(md5->bones[0].rotation.w, -1.0f) << "w of a zero rotation is -1";
    float mins[3], maxs[3];
    RE_ModelBounds(handle, mins, maxs);
    EXPECT_FLOAT_EQ(mins[1], -10);
    // The top joint is number 29, at z = 29 * 10 = 290.
    EXPECT_FLOAT_EQ(maxs[2], 290);
    EXPECT_FLOAT_EQ(md5->internalScale, 290) << "the largest coordinate of the bounds";
    // Loaded positions are divided by the internal scale: vertex 59 is in the top row, and 290 /
    // 290 = 1.
    EXPECT_NEAR(md5->surfaces[0].verts[59].position.z, 1.0f, 1e-6);
    // Bone names are matched without regard to case.
    EXPECT_EQ(RE_BoneIndex(handle, "BONE7"), 7);
    EXPECT_EQ(RE_BoneIndex(handle, "bone0"), 0);
    EXPECT_EQ(RE_BoneIndex(handle, "nobone"), -1);

    // Bone 0 is a tag like the others.
    refEntity_t e{};
    e.hModel = handle;
    e.skeleton.numBones = 30;
    // The skeleton scale applies to the tag origin: z = 3 * 2 = 6.
    e.skeleton.scale = 2;
    R_SetVec3(e.skeleton.bones[0].t.trans, {1, 2, 3});
    orientation_t tag{};
    EXPECT_EQ(RE_LerpTag(&tag, &e, "bone0", 0), 0);
    EXPECT_EQ(tag.origin[2], 6.0f);
    // The skeleton now holds bones 0 to 4, so bone 7 is refused although the model has it.
    e.skeleton.numBones = 5;
    EXPECT_EQ(RE_LerpTag(&tag, &e, "bone7", 0), -1) << "only bones the skeleton holds";
}

TEST_F(MD5Models, VertexBufferSurfacesStayWithinTheBoneLimit) {
    // Must come before the registration, since the surfaces are split while the model loads. With
    // 30 bones and room for 24, one surface is not enough.
    R_SetSkinningBoneLimitOverride(24);
    const md5Model_t* md5 = Md5(RE_RegisterModel("models/strip30b.md5mesh"));
    ASSERT_NE(md5, nullptr);
    ASSERT_GE(md5->numVBOSurfaces, 2);
    int triangles = 0;
    for (int i = 0; i < md5->numVBOSurfaces; i++) {
        const vboMD5Mesh_t* mesh = md5->vboSurfaces[i];
        EXPECT_LE(mesh->numBoneRemap, 24);
        EXPECT_EQ(std::string(mesh->vbo->name), "MD5 surface VBO models/strip30b.md5mesh " + std::to_string(i));
        triangles += mesh->numIndexes / 3;
    }
    // 29 quads of two triangles make 58; a lower sum would mean lost triangles, a higher one
    // repeated ones.
    EXPECT_EQ(triangles, 58) << "every triangle is placed once";

    // With no room for a bone no triangle can be placed, so the loader gives up on the buffers
    // with a warning but keeps the model.
    R_SetSkinningBoneLimitOverride(0);
    TestSupport::CapturedLog log;
    md5 = Md5(RE_RegisterModel("models/strip30c.md5mesh"));
    ASSERT_NE(md5, nullptr) << "the model loads without buffers";
    EXPECT_EQ(md5->numVBOSurfaces, 0);
    EXPECT_TRUE(log.Contains("R_LoadMD5: could not add triangles to a remaining VBO surfaces for model 'models/strip30c.md5mesh'"));
}

TEST_F(MD5Models, APosedMeshDrawsAlikeWholeSplitAndOnTheCPU) {
    if (!glConfig2.vboVertexSkinningAvailable) GTEST_SKIP() << "no GPU skinning";
    // Registered before the limit is lowered, so it loads as one surface. The second copy loads
    // under a limit of 3 and its 6 bones need at least two.
    int whole = RE_RegisterModel("models/strip6.md5mesh");
    R_SetSkinningBoneLimitOverride(3);
    int split = RE_RegisterModel("models/strip6split.md5mesh");
    ASSERT_GT(whole, 0);
    ASSERT_GT(split, 0);
    EXPECT_EQ(Md5(whole)->numVBOSurfaces, 1);
    EXPECT_GE(Md5(split)->numVBOSurfaces, 2);

    // Draws one posed frame and returns it as a grid. The pixels are read from the back buffer and
    // the counters from tr.pc, both before EndFrame closes the frame.
    auto draw = [&](int handle) {
        SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, [&] {
            refEntity_t e{};
            e.reType = RT_MODEL;
            e.hModel = handle;
            R_SetVec3(e.origin, {120, 0, -25});
            R_SetVec3(e.axis[0], {1, 0, 0});
            R_SetVec3(e.axis[1], {0, 1, 0});
            R_SetVec3(e.axis[2], {0, 0, 1});
            // The transforms below are given in model space, not relative to the parent, so joint
            // i carries its full height of 10 i.
            e.skeleton.type = SK_ABSOLUTE;
            e.skeleton.numBones = 6;
            e.skeleton.scale = 1;
            // The box must enclose the posed strip, or culling could drop it. Joint 5 moves 25
            // units along y, so the vertexes reach from y = -10 to 35 and from z = 0 to 50.
            R_SetVec3(e.skeleton.bounds[0], {-20, -60, -10});
            R_SetVec3(e.skeleton.bounds[1], {20, 60, 60});
            // A shear: each joint 5 units further left than the one below.
            for (int i = 0; i < 6; i++) {
                e.skeleton.bones[i].parentIndex = int16_t(i - 1);
                e.skeleton.bones[i].t = transform_t{{0, 0, 0, 1}, {0, 5.0f * float(i), 10.0f * float(i)}, 1};
            }
            re->AddRefEntityToScene(&e);
        });
        std::string grid = ReadGrid(width, height);
        // The model's one box test is counted for r_speeds 2.
        EXPECT_EQ(tr.pc.c_box_cull_md5_in + tr.pc.c_box_cull_md5_clip + tr.pc.c_box_cull_md5_out, 1);
        re->EndFrame(nullptr, nullptr);
        return grid;
    };
    std::string gpu = draw(whole);
    ExpectGolden(gpu, "PosedMD5.golden");
    // The first frame is the reference for both other paths. They are compared within a tolerance
    // because their arithmetic may round differently.
    ExpectSimilar(gpu, draw(split), "split into surfaces of 3 bones");
    // Turns the vertex buffers off for one draw, so the same model is skinned on the CPU. The
    // value is put back at once because the suite shares the cvar.
    Cvar_Find("r_vboModels")->intValue = 0;
    std::string cpu = draw(whole);
    Cvar_Find("r_vboModels")->intValue = 1;
    ExpectSimilar(gpu, cpu, "CPU skinning");
}

} // namespace
