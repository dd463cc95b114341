// IQM models from generated files: validation of every section, name, index, pose and animation,
// blend weights, joints and their animations, and a posed model drawn on the GPU and CPU alike.
#include <functional>

#include "frame/scene/SceneView.h"
#include "frame/tess/TessGL.h"
#include "LogCapture.h"
#include "ModelView.h"
#include "ModelWriters.h"
#include "renderer/assets/model/tr_model.h"

namespace {

using namespace ModelTest;

// A quad facing the x axis, half-size 20, its bottom on joint "root" and its top on joint "top"; one
// looping animation "wave" of three frames moving "top" along y by 0, 10 and 20.
Iqm QuadIqm() {
    Iqm m;
    m.positions = {{0, -20, 0}, {0, 20, 0}, {0, 20, 40}, {0, -20, 40}};
    m.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    m.normals = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    m.tangents = {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}};
    // The two lower vertexes follow joint 0 and the two upper ones joint 1, each with its full
    // weight of 255 in the first slot, so moving "top" shears the quad.
    m.blendIndexes = {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    m.blendWeights = {{255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    m.meshes = {{"body", "models/yellow", 0, 4, 0, 2}};
    m.joints = {{"root", -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}, {"top", 0, {0, 0, 40}, {0, 0, 0, 1}, {1, 1, 1}}};
    IqmPose still{-1, 0, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    // A pose has a parent, a channel mask, ten offsets and ten scales. Mask 0x2 animates only
    // channel 1, the y translation, as offset + frame value * scale: frame 1 gives 0 + 10 * 1 =
    // 10. The other channels keep their offsets, such as z = 40. The still pose has mask 0 and
    // takes nothing from the frame data, so one channel per frame is enough.
    IqmPose moving{0, 0x2, {0, 0, 40, 0, 0, 0, 1, 1, 1, 1}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
    m.poses = {still, moving};
    m.numFrames = 3;
    m.numFrameChannels = 1;
    m.frameData = {0, 10, 20};
    m.anims = {{"wave", 0, 3, 15.7f, 1}};
    // One box per frame: the y maximum grows from 20 to 40 along with the upper vertexes.
    m.bounds = {{0, -20, 0, 0, 20, 40}, {0, -20, 0, 0, 30, 40}, {0, -20, 0, 0, 40, 40}};
    return m;
}

// One way to spoil the valid quad. The change edits the model before it is written, for faults the
// writer can express. The patch edits the finished bytes, for headers that contradict their file.
// The warning is a part of the expected log text.
struct BadCase {
    const char* file;
    std::function<void(Iqm&)> change;
    std::function<void(std::string&)> patch;
    const char* warning;
};

// Overwrites one header field in place and leaves the rest of the file as it was. The string must
// already be long enough to hold the field, since nothing checks that here.
void PatchField(std::string& data, int field, int32_t value) { std::memcpy(&data[IqmField(field)], &value, 4); }

// The suite's set-up writes the files from this table and the test walks it again, so both see the
// same names and warnings. Rows aim at a single fault: bad/huge patches the size field to match
// its resized data, so only the size itself is out of range, and bad/channels masks three channels
// in the first pose, which with the one of the second makes 4 where the frame has 1.
std::vector<BadCase> BadCases() {
    auto none = [](Iqm&) {};
    auto raw = [](std::string&) {};
    return {
        {"bad/short.iqm", none, [](std::string& d) { d.resize(123); }, "R_LoadIQModel: file size of bad/short.iqm is too small."},
        {"bad/magic.iqm", none, [](std::string& d) { d[15] = 'x'; }, "doesn't contain an IQM header"},
        {"bad/version.iqm", [](Iqm& m) { m.version = 1; }, raw, "is a unsupported IQM version (1), only version 2 is supported."},
        {"bad/filesize.iqm", none, [](std::string& d) { PatchField(d, IQM_FILESIZE, int32_t(d.size()) + 1); }, "has an invalid file size"},
        {"bad/huge.iqm", none, [](std::string& d) { d.resize(16 * 1024 * 1024 + 1); PatchField(d, IQM_FILESIZE, 16 * 1024 * 1024 + 1); },
         "has an invalid file size 16777217."},
        {"bad/format.iqm", [](Iqm& m) { m.positionFormat = 1; }, raw, "uses an unsupported vertex format."},
        {"bad/scale.iqm", [](Iqm& m) { m.joints[1].scale = {1, 2, 1}; }, raw, "contains an invalid scale: 1.000000 2.000000 1.000000"},
        {"bad/text.iqm", [](Iqm& m) { m.terminateText = false; }, raw, "text section that does not end in a NUL"},
        {"bad/triangle.iqm", [](Iqm& m) { m.triangles[1][2] = 4; }, raw, "triangle vertex beyond its 4 vertexes"},
        {"bad/meshrange.iqm", [](Iqm& m) { m.meshes[0].numVertexes = 3; }, raw, "contains an invalid mesh."},
        {"bad/parent.iqm", [](Iqm& m) { m.joints[1].parent = 2; }, raw, "contains an invalid joint."},
        {"bad/order.iqm", [](Iqm& m) { m.joints[0].parent = 1; }, raw, "contains an invalid parent joint number."},
        {"bad/animrange.iqm", [](Iqm& m) { m.anims[0].count = 4; }, raw, "contains an invalid animation."},
        {"bad/poses.iqm", [](Iqm& m) { m.poses.pop_back(); }, raw, "has 1 poses for 2 joints."},
        {"bad/channels.iqm", [](Iqm& m) { m.poses[0].mask = 0x7; }, raw, "masks 4 channels of its 1 frame channels."},
        {"bad/framedata.iqm", none, [](std::string& d) { PatchField(d, IQM_OFS_FRAMES, int32_t(d.size()) - 2); },
         "has the section frames exceeding the end of file"},
        {"bad/frames.iqm", [](Iqm& m) { m.bounds.clear(); }, [](std::string& d) { PatchField(d, IQM_NUM_FRAMES, 1 << 30); }, "invalid frame count"},
        {"bad/blendindex.iqm", [](Iqm& m) { m.blendIndexes[3][0] = 2; }, raw, "has a blend index 2 beyond its 2 joints."},
        {"bad/vertexes.iqm", none, [](std::string& d) { PatchField(d, IQM_NUM_VERTEXES, -4); }, "has a negative count in the vertexarray section"},
        {"bad/joints.iqm", [](Iqm& m) {
             // Joints 2 to 256 join the existing two, making 257, one above the limit. Each hangs
             // from the one before it, so the parent order stays valid, and poses and animations
             // are dropped because their number would no longer match the joints.
             for (int i = 2; i < 257; i++) m.joints.push_back({"j" + std::to_string(i), i - 1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
             m.poses.clear();
             m.anims.clear();
         }, raw, "has more than 256 joints (257)."},
    };
}

// The quad with its skeleton extended by a chain to count joints; a count below 2 still leaves the
// original two. Without poses and animations the joint count has nothing to disagree with, so the
// model loads.
Iqm ManyJoints(int count) {
    Iqm m = QuadIqm();
    for (int i = 2; i < count; i++) m.joints.push_back({"j" + std::to_string(i), i - 1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
    m.poses.clear();
    m.anims.clear();
    return m;
}

class IQMModels : public TessTest::TessGL {
protected:
    // The renderer starts once for the whole suite, so a model registered by one test stays loaded
    // for the next. Tests that depend on a first load therefore have files of their own: drawn.iqm
    // for the animation lookup before loading and limited.iqm for the bone limit, though their
    // contents equal quad.iqm and many.iqm.
    static void SetUpTestSuite() {
        Iqm weights = QuadIqm();
        weights.blendWeights = {{10, 100, 100, 55}, {0, 200, 100, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}};
        weights.blendIndexes = {{0, 1, 1, 1}, {0, 1, 0, 1}, {1, 0, 0, 0}, {1, 0, 0, 0}};
        std::map<std::string, std::string> files = {
            {"scripts/models.shader", "models/yellow\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( 1 1 0 )\n\t}\n}\n"},
            {"models/quad.iqm", WriteIqm(QuadIqm())},
            {"models/drawn.iqm", WriteIqm(QuadIqm())},
            {"models/weights.iqm", WriteIqm(weights)},
            {"models/many.iqm", WriteIqm(ManyJoints(40))},
            {"models/limited.iqm", WriteIqm(ManyJoints(40))},
        };
        for (const BadCase& c : BadCases()) {
            Iqm m = QuadIqm();
            // The order matters: the model is changed, then written, and only then patched,
            // because patches address bytes of the finished file.
            c.change(m);
            std::string data = WriteIqm(m);
            c.patch(data);
            files[c.file] = data;
        }
        StartRenderer(files, {{"textures/white.png", {TessTest::Solid(2, 2, 255, 255, 255), 2, 2}}});
    }
    // Takes back the bone limit that one test sets, so that it does not affect models loaded by
    // later tests.
    void TearDown() override { R_SetSkinningBoneLimitOverride(-1); }
    // Gives null for a model of another type, so a test can assert on the result before it reads
    // any field.
    static const IQModel_t* IqmOf(int handle) {
        const model_t* model = R_GetModelByHandle(handle);
        return model->type == MOD_IQM ? model->iqm : nullptr;
    }
};

TEST_F(IQMModels, EachMalformedSectionIsRefusedWithItsWarning) {
    for (const BadCase& c : BadCases()) {
        // A new log for each file keeps the warning of one case from satisfying the check of
        // another.
        TestSupport::CapturedLog log;
        EXPECT_EQ(RE_RegisterModel(c.file), 0) << c.file;
        EXPECT_TRUE(log.Contains(c.warning)) << c.file << " should warn: " << c.warning;
    }
}

TEST_F(IQMModels, JointsWeightsAndBoundsComeFromTheFile) {
    int handle = RE_RegisterModel("models/quad.iqm");
    const IQModel_t* iqm = IqmOf(handle);
    ASSERT_NE(iqm, nullptr);
    EXPECT_EQ(iqm->num_joints, 2);
    // Positions are stored divided by this scale, here the largest coordinate of the quad. The z
    // of vertex 2 is at index 3 * 2 + 2, and 40 / 40 = 1.
    EXPECT_FLOAT_EQ(iqm->internalScale, 40);
    EXPECT_FLOAT_EQ(iqm->positions[3 * 2 + 2], 1.0f);
    EXPECT_FLOAT_EQ(iqm->joints[1].translation.z, 40) << "joints are kept in model space";
    EXPECT_FLOAT_EQ(iqm->bitangents[2], -1.0f) << "normal x tangent, times the handedness";
    float mins[3], maxs[3];
    RE_ModelBounds(handle, mins, maxs);
    EXPECT_FLOAT_EQ(maxs[2], 40);
    // Bone names are found regardless of case: the file calls this joint "top".
    EXPECT_EQ(RE_BoneIndex(handle, "TOP"), 1);
    EXPECT_EQ(RE_BoneIndex(handle, "root"), 0);
    EXPECT_STREQ(iqm->surfaces[0].name, "body");
    EXPECT_STREQ(iqm->surfaces[0].shader->name, "models/yellow");

    const IQModel_t* weights = IqmOf(RE_RegisterModel("models/weights.iqm"));
    ASSERT_NE(weights, nullptr);
    // The first weight is replaced by 255 minus the other three, kept in a byte. Vertex 0 gets 255
    // - 255 = 0 instead of 10; vertex 1 gets 255 - 300 = -45, which wraps to 211.
    const uint8_t expected[2][4] = {{0, 100, 100, 55}, {211, 200, 100, 0}};
    for (int v = 0; v < 2; v++) {
        for (int k = 0; k < 4; k++) EXPECT_EQ(weights->blendWeights[4 * v + k], expected[v][k]) << v << " " << k;
    }
}

TEST_F(IQMModels, TheAnimationIsNamedAfterTheModelAndLoops) {
    // This needs a model that no earlier test has loaded. The failed lookup must not stick: the
    // same name has to succeed once the model is registered.
    EXPECT_EQ(RE_RegisterAnimation("models/drawn.iqm:wave"), 0) << "before the model loads";
    int model = RE_RegisterModel("models/drawn.iqm");
    ASSERT_GT(model, 0);
    int byModel = RE_RegisterAnimation("models/drawn.iqm");
    int byName = RE_RegisterAnimation("models/drawn.iqm:wave");
    EXPECT_GT(byModel, 0);
    EXPECT_GT(byName, 0) << "the model loader fills the name asked for earlier";
    EXPECT_NE(byModel, byName);
    EXPECT_EQ(RE_AnimNumFrames(byName), 3);
    // The file's rate of 15.7 is cut to a whole number, not rounded.
    EXPECT_EQ(RE_AnimFrameRate(byName), 15);

    // Frame numbers wrap around the three frames in both directions, and y is blended between the
    // two. From 1 to 2 at 0.25 it is 10 + 0.25 * 10 = 12.5; frame 3 is frame 0 again, -1 is frame
    // 2 with y = 20, and 4 to 5 blends frames 1 and 2 to 15.
    struct Case {
        int start, end;
        float frac, y;
    } cases[] = {{0, 1, 0.5f, 5}, {1, 2, 0.25f, 12.5f}, {2, 3, 1.0f, 0}, {-1, 0, 0.0f, 20}, {4, 5, 0.5f, 15}};
    for (const Case& c : cases) {
        refSkeleton_t skel{};
        ASSERT_TRUE(RE_BuildSkeleton(&skel, byName, c.start, c.end, c.frac, false));
        EXPECT_EQ(skel.numBones, 2);
        EXPECT_EQ(skel.bones[1].parentIndex, 0);
        EXPECT_NEAR(skel.bones[1].t.trans[1], c.y, 1e-5) << c.start << "->" << c.end << " at " << c.frac;
        EXPECT_NEAR(skel.bones[1].t.trans[2], 40, 1e-5);
    }
    refSkeleton_t skel{};
    EXPECT_TRUE(RE_CheckSkeleton(&skel, model, byName));
    EXPECT_EQ(skel.bones[1].parentIndex, 0);
    TestSupport::CapturedLog log;
    EXPECT_FALSE(RE_CheckSkeleton(&skel, RE_RegisterModel("models/many.iqm"), byName));
    EXPECT_TRUE(log.Contains("has different number of bones than animation 'models/drawn.iqm:wave': 40 != 2"));
}

TEST_F(IQMModels, BuffersOnlyWhenSkinningTakesEveryJoint) {
    // The limit has to be set before limited.iqm is registered, because its buffers are made or
    // left out at loading. The quad's two joints fit under the limit, so it still gets buffers
    // where vertex skinning is available.
    R_SetSkinningBoneLimitOverride(32);
    const IQModel_t* many = IqmOf(RE_RegisterModel("models/limited.iqm"));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->surfaces[0].vbo, nullptr) << "40 joints and a limit of 32";
    const IQModel_t* quad = IqmOf(RE_RegisterModel("models/quad.iqm"));
    ASSERT_NE(quad, nullptr);
    if (glConfig2.vboVertexSkinningAvailable) { EXPECT_NE(quad->surfaces[0].vbo, nullptr); }
}

TEST_F(IQMModels, APosedModelDrawsAlikeOnTheGPUAndTheCPU) {
    int handle = RE_RegisterModel("models/drawn.iqm");
    ASSERT_GT(handle, 0);
    int wave = RE_RegisterAnimation("models/drawn.iqm:wave");
    // Draws one frame with nothing but the posed quad and returns it as a grid. Both calls build
    // the entity and skeleton afresh, so the two pictures can differ only by the state changed
    // between them.
    auto draw = [&] {
        SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, [&] {
            refEntity_t e{};
            e.reType = RT_MODEL;
            e.hModel = handle;
            // The quad reaches from z = 0 to 40, so an origin of -20 centres it vertically around
            // 0.
            R_SetVec3(e.origin, {120, 0, -20});
            R_SetVec3(e.axis[0], {1, 0, 0});
            R_SetVec3(e.axis[1], {0, 1, 0});
            R_SetVec3(e.axis[2], {0, 0, 1});
            // Frame 2 on both sides with no blending gives the extreme pose, with "top" moved by
            // 20 along y.
            ASSERT_TRUE(RE_BuildSkeleton(&e.skeleton, wave, 2, 2, 0, false));
            // The cgame's step: bones from their parents' space into the model's.
            for (int i = 0; i < e.skeleton.numBones; i++) {
                // Converting in place works because parents precede their children, so a parent is
                // already in model space when its child is combined with it. A root has parent -1
                // and needs no conversion.
                int parent = e.skeleton.bones[i].parentIndex;
                if (parent < 0) continue;
                Transform t = TransformCombine(R_BoneTransform(e.skeleton.bones[i].t), R_BoneTransform(e.skeleton.bones[parent].t));
                R_SetBoneTransform(e.skeleton.bones[i].t, t);
            }
            e.skeleton.type = SK_ABSOLUTE;
            e.skeleton.scale = 1;
            re->AddRefEntityToScene(&e);
        });
        // The picture and the cull counters are both read before EndFrame closes the frame.
        // Whichever way the box test goes, exactly one of the three counters rises.
        std::string grid = ReadGrid(width, height);
        // The model's one box test is counted for r_speeds 2.
        EXPECT_EQ(tr.pc.c_box_cull_md5_in + tr.pc.c_box_cull_md5_clip + tr.pc.c_box_cull_md5_out, 1);
        re->EndFrame(nullptr, nullptr);
        return grid;
    };
    std::string gpu = draw();
    ExpectGolden(gpu, "PosedIQM.golden");
    Cvar_Find("r_vboModels")->intValue = 0;
    // The CPU path is taken by surfaces without buffers.
    IQSurface_t& surface = IqmOf(handle)->surfaces[0];
    // The buffers belong to the loaded model, which outlives this test. The pointers are kept and
    // put back after the second drawing, as is r_vboModels, so that later drawing finds them
    // unchanged.
    VBO* vbo = surface.vbo;
    IBO* ibo = surface.ibo;
    surface.vbo = nullptr;
    surface.ibo = nullptr;
    std::string cpu = draw();
    surface.vbo = vbo;
    surface.ibo = ibo;
    Cvar_Find("r_vboModels")->intValue = 1;
    ExpectSimilar(gpu, cpu, "CPU skinning");
}

} // namespace
