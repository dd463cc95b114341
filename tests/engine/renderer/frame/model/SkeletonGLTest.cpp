// Skeletal animations from generated MD5 texts: registration and listAnimations, poses built and
// blended against this test's own interpolation, model checks, and refusals of malformed texts.
#include <cmath>
#include <functional>

#include "frame/tess/TessGL.h"
#include "LogCapture.h"
#include "assets/model/ModelWriters.h"
#include "framework/CommandSystem.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/frame/scene/tr_scene.h"

namespace {

using namespace ModelTest;

// Joint 0 moves (tx ty tz), joint 1 turns (qx qy qz), joint 2 keeps its base pose.
Md5Anim Walk() {
    Md5Anim a;
    a.numAnimatedComponents = 6;
    // The numbers after the parent are the flags and the start index. Flags 7 are bits 0 to 2, the
    // position, read from component 0. Flags 56 are bits 3 to 5, the rotation, read from component
    // 3. Flags 0 read nothing.
    a.joints = {{"bone0", -1, 7, 0, {0, 0, 0}, {0, 0, 0}},
                {"bone1", 0, 56, 3, {0, 0, 10}, {0, 0, 0}},
                {"bone2", 1, 0, 0, {0, 0, 20}, {0.1f, 0.2f, 0.3f}}};
    // Frame n reaches from -(n + 1) to n + 1, so a test can tell from a single bound which frames
    // were merged.
    a.bounds = {{-1, -1, -1, 1, 1, 1}, {-2, -2, -2, 2, 2, 2}, {-3, -3, -3, 3, 3, 3}};
    a.frames = {{0, 0, 0, 0, 0, 0}, {10, 20, 30, 0.5f, 0.1f, 0}, {-4, 8, 2, 0, 0.7f, 0.2f}};
    return a;
}

struct Pose {
    Vec3f position;
    Quaternion rotation;
};

// The test's own reading of a channel: base values replaced by the flagged components, w derived.
Pose Channel(const Md5Anim& a, int joint, int frame) {
    const Md5AnimJoint& j = a.joints[size_t(joint)];
    float v[6] = {j.basePosition[0], j.basePosition[1], j.basePosition[2], j.baseQuat[0], j.baseQuat[1], j.baseQuat[2]};
    // Moves on only for flagged values, because a frame stores no entry for the others. For joint
    // 1 in frame 1, bits 3 to 5 read components 3 to 5, which are 0.5, 0.1 and 0.
    int c = j.startIndex;
    for (int bit = 0; bit < 6; bit++) {
        if (j.flags & (1 << bit)) v[bit] = a.frames[size_t(frame)][size_t(c++)];
    }
    // The format stores only x, y and z of a unit quaternion, and w is the negative root of what
    // remains. With 0.5, 0.1 and 0 that is 1 - 0.25 - 0.01 = 0.74, so w is about -0.86. If
    // rounding or the data leaves less than nothing, w is 0 and the division below restores unit
    // length.
    double t = 1.0 - double(v[3]) * v[3] - double(v[4]) * v[4] - double(v[5]) * v[5];
    Quaternion q{v[3], v[4], v[5], t < 0 ? 0.0f : float(-std::sqrt(t))};
    double n = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
    return {{v[0], v[1], v[2]}, {float(q.x / n), float(q.y / n), float(q.z / n), float(q.w / n)}};
}

Quaternion ReferenceSlerp(Quaternion a, Quaternion b, double f) {
    double dot = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
    // A quaternion and its negative are the same rotation. Flipping the second one when the dot
    // product is negative makes the blend take the shorter arc.
    double sign = dot < 0 ? -1 : 1;
    dot *= sign;
    // Rounding can push the dot product just above 1, where acos would return NaN.
    double angle = std::acos(std::min(dot, 1.0));
    double s0 = 1 - f, s1 = f;
    // For nearly equal rotations the sine in the divisor goes to zero, so the linear weights set
    // above are kept.
    if (angle > 1e-6) {
        s0 = std::sin((1 - f) * angle) / std::sin(angle);
        s1 = std::sin(f * angle) / std::sin(angle);
    }
    s1 *= sign;
    return {float(s0 * a.x + s1 * b.x), float(s0 * a.y + s1 * b.y), float(s0 * a.z + s1 * b.z), float(s0 * a.w + s1 * b.w)};
}

// Compares the quaternions component by component, so a bone with the same rotation but the
// opposite sign fails too.
void ExpectBone(const refBone_t& bone, const Pose& p, const std::string& what) {
    const Transform t = R_BoneTransform(bone.t);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(t.translation[c], p.position[c], 1e-5) << what;
    const Quaternion& q = t.rotation;
    EXPECT_NEAR(q.x, p.rotation.x, 1e-5) << what;
    EXPECT_NEAR(q.y, p.rotation.y, 1e-5) << what;
    EXPECT_NEAR(q.z, p.rotation.z, 1e-5) << what;
    EXPECT_NEAR(q.w, p.rotation.w, 1e-5) << what;
}

// +170 and -170 degrees about joint 1's z, each with the negative w the format implies.
Md5Anim Turn() {
    Md5Anim a = Walk();
    // A quaternion holds half the angle, hence 85 degrees for a turn of 170. The derived w is
    // about -0.087. With z = -s the whole quaternion is the negative of +170 degrees, and with z =
    // s it is the negative of -170.
    float s = std::sin(float(85 * M_PI / 180));
    a.frames[0] = {0, 0, 0, 0, 0, -s};
    a.frames[1] = {0, 0, 0, 0, 0, s};
    return a;
}

// One way to spoil the walk animation: the file name it is stored under, the edit applied to a
// fresh copy, and a part of the warning that its registration must log.
struct BadCase {
    const char* file;
    std::function<void(Md5Anim&)> change;
    const char* warning;
};

std::vector<BadCase> BadCases() {
    // Some edits sit just past a limit. Parent 2 exists but comes after its child, joint 1. Three
    // rotation components from index 4 end at 7, beyond the 6 there are. The last case only adds a
    // fourth frame here, and the set-up then changes the number in its text.
    return {
        {"bad/version.md5anim", [](Md5Anim& a) { a.version = 9; }, "RE_RegisterAnimation: 'bad/version.md5anim' has wrong version (9 should be 10)"},
        {"bad/noframes.md5anim", [](Md5Anim& a) { a.frames.clear(); }, "model 'bad/noframes.md5anim' has animation with no frames"},
        {"bad/joints.md5anim", [](Md5Anim& a) { a.numJointsOverride = 300; }, "has more than 256 joints (300)"},
        {"bad/parent.md5anim", [](Md5Anim& a) { a.joints[1].parent = 2; }, "has channel 'bone1' with bad parent index 2 while numBones is 3"},
        {"bad/components.md5anim", [](Md5Anim& a) { a.joints[1].startIndex = 4; }, "has channel 'bone1' with components 4..7 beyond the 6 animated ones"},
        {"bad/negoffset.md5anim", [](Md5Anim& a) { a.joints[0].startIndex = -1; }, "components -1..2"},
        {"bad/counts.md5anim", [](Md5Anim& a) { a.numAnimatedComponents = 2000000000; }, "has bad counts"},
        {"bad/number.md5anim", [](Md5Anim& a) { a.frames.push_back(a.frames[0]); a.bounds.push_back(a.bounds[0]); },
         "RE_RegisterAnimation: expected '3' found '7' in model 'bad/number.md5anim'"},
    };
}

// The renderer is started once for the whole suite with all generated files in place, and the
// tests register what they need by name.
class Skeletons : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        Md5Mesh mesh;
        Md5MeshPart part{"models/none", {{0, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}}, {{0, 1, 2}},
                         {{0, 1, {0, 0, 0}}, {1, 1, {1, 0, 0}}, {2, 1, {0, 1, 0}}}};
        // BONE1 differs from the animation's bone1 only in case, and the check against this mesh
        // must still succeed. The two copies below each break one rule: one renames a bone, the
        // other adds a fourth.
        mesh.joints = {{"bone0", -1, {0, 0, 0}, {0, 0, 0}}, {"BONE1", 0, {0, 0, 10}, {0, 0, 0}}, {"bone2", 1, {0, 0, 20}, {0, 0, 0}}};
        mesh.meshes = {part};
        Md5Mesh other = mesh;
        other.joints[2].name = "tail";
        Md5Mesh four = mesh;
        four.joints.push_back({"bone3", 2, {0, 0, 30}, {0, 0, 0}});
        std::map<std::string, std::string> files = {
            {"anims/walk.md5anim", WriteMd5Anim(Walk())},
            {"anims/broken.md5anim", "MD5Version 10 nonsense"},
            {"anims/turn.md5anim", WriteMd5Anim(Turn())},
            {"models/three.md5mesh", WriteMd5Mesh(mesh)},
            {"models/other.md5mesh", WriteMd5Mesh(other)},
            {"models/four.md5mesh", WriteMd5Mesh(four)},
        };
        for (const BadCase& c : BadCases()) {
            Md5Anim a = Walk();
            c.change(a);
            std::string text = WriteMd5Anim(a);
            // The search from the end finds the header of the added fourth frame. Both strings
            // have seven characters, so the rest of the text stays as written.
            if (std::string(c.file) == "bad/number.md5anim") text.replace(text.rfind("frame 3"), 7, "frame 7");
            files[c.file] = text;
        }
        StartRenderer(files, {});
    }
};

TEST_F(Skeletons, RegistrationAndListing) {
    int walk = RE_RegisterAnimation("anims/walk.md5anim");
    ASSERT_GT(walk, 0);
    // Names are matched without regard to case, so the second call returns the existing handle.
    EXPECT_EQ(RE_RegisterAnimation("ANIMS/WALK.md5anim"), walk);
    EXPECT_EQ(RE_AnimNumFrames(walk), 3);
    EXPECT_EQ(RE_AnimFrameRate(walk), 24);
    TestSupport::CapturedLog log;
    // A failed load still leaves an entry. The first call returns its handle, later calls for the
    // same name return 0, and the entry reports no frames. A positive handle alone therefore does
    // not mean that the animation can be used.
    int broken = RE_RegisterAnimation("anims/broken.md5anim");
    EXPECT_GT(broken, 0) << "the first call names the bad entry";
    EXPECT_TRUE(log.Contains("couldn't load 'anims/broken.md5anim'"));
    EXPECT_EQ(RE_RegisterAnimation("anims/broken.md5anim"), 0);
    EXPECT_EQ(RE_AnimNumFrames(broken), 0);
    EXPECT_EQ(RE_RegisterAnimation("models/x.iqm:run"), 0) << "IQM animations come only from their model";
    EXPECT_EQ(RE_RegisterAnimation(""), 0);
    EXPECT_TRUE(log.Contains("Empty name passed to RE_RegisterAnimation"));
    R_GetAnimationByHandle(5000);
    EXPECT_TRUE(log.Contains("R_GetAnimationByHandle: index=5000 out of range"));

    log.Clear();
    Cmd::ExecuteCommand("listAnimations");
    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "'<default animation>'");
    // Holds only while walk is the first animation registered after the default one.
    EXPECT_EQ(lines[1], "'anims/walk.md5anim'");
    // Compared from the colon on, because the count before it depends on how many animations have
    // been registered.
    EXPECT_EQ(lines.back().substr(lines.back().find(':')), ": Total animations");
}

TEST_F(Skeletons, MalformedAnimationsAreRefusedWithTheirWarnings) {
    for (const BadCase& c : BadCases()) {
        // A new capture for each case keeps a warning logged for an earlier file from satisfying
        // this one.
        TestSupport::CapturedLog log;
        int handle = RE_RegisterAnimation(c.file);
        EXPECT_EQ(RE_AnimNumFrames(handle), 0) << c.file;
        EXPECT_TRUE(log.Contains(c.warning)) << c.file << " should warn: " << c.warning;
        EXPECT_TRUE(log.Contains(std::string("couldn't load '") + c.file + "'")) << c.file;
    }
}

TEST_F(Skeletons, BuiltPosesEqualTheInterpolatedFrames) {
    int walk = RE_RegisterAnimation("anims/walk.md5anim");
    Md5Anim a = Walk();
    // The last two cases lie outside the three frames: 99 must be read as frame 2 and -3 as frame
    // 0.
    struct Case {
        int start, end;
        float frac;
    } cases[] = {{0, 1, 0.0f}, {0, 1, 0.3f}, {1, 2, 0.75f}, {1, 99, 0.5f}, {-3, 2, 1.0f}};
    for (const Case& c : cases) {
        refSkeleton_t skel{};
        ASSERT_TRUE(RE_BuildSkeleton(&skel, walk, c.start, c.end, c.frac, false));
        EXPECT_EQ(skel.type, SK_RELATIVE);
        EXPECT_EQ(skel.numBones, 3);
        int s = std::clamp(c.start, 0, 2), e = std::clamp(c.end, 0, 2);
        std::string what = std::to_string(c.start) + "->" + std::to_string(c.end) + " at " + std::to_string(c.frac);
        for (int j = 0; j < 3; j++) {
            Pose p0 = Channel(a, j, s), p1 = Channel(a, j, e);
            // Positions are mixed linearly and rotations by slerp. From frame 0 to 1 at 0.3, joint
            // 0 moves from (0, 0, 0) towards (10, 20, 30) and lands on (3, 6, 9).
            Pose expected{p0.position * (1 - c.frac) + p1.position * c.frac, ReferenceSlerp(p0.rotation, p1.rotation, c.frac)};
            ExpectBone(skel.bones[j], expected, what + " joint " + std::to_string(j));
            // The three joints form a chain, so each parent is the joint before it and the root
            // has -1.
            EXPECT_EQ(skel.bones[j].parentIndex, j - 1);
            EXPECT_EQ(skel.bones[j].t.scale, 1.0f);
        }
        if (c.frac == 0.0f) { EXPECT_EQ(R_Vec3(skel.bones[0].t.trans), Channel(a, 0, s).position) << "frac 0 is the start exactly"; }
        // The bounds enclose both frames whatever the fraction is: from frame 0 to 1 at 0.0 the
        // maximum is already frame 1's 2.
        EXPECT_EQ(skel.bounds[1][0], float(std::max(s, e) + 1)) << what;
    }
    refSkeleton_t skel{};
    // The last argument clears the root's position. Frame 1 has its root at x = 10 and its bounds
    // start at -2, so the minimum moves to -12.
    ASSERT_TRUE(RE_BuildSkeleton(&skel, walk, 1, 1, 0, true));
    EXPECT_EQ(R_Vec3(skel.bones[0].t.trans), Vec3f{});
    EXPECT_FLOAT_EQ(skel.bounds[0][0], -12.0f) << "the bounds move with the cleared root";
    EXPECT_FALSE(RE_BuildSkeleton(&skel, 0, 0, 1, 0.5f, false)) << "the default animation has no frames";
}

TEST_F(Skeletons, OrientationsFarApartTakeTheShorterArc) {
    int turn = RE_RegisterAnimation("anims/turn.md5anim");
    ASSERT_GT(turn, 0);
    refSkeleton_t skel{};
    ASSERT_TRUE(RE_BuildSkeleton(&skel, turn, 0, 1, 0.5f, false));
    // At 180 degrees z is the sine of 90 degrees, so its size is 1, while the long way round would
    // pass through 0 degrees with z = 0. The sign is ignored because both signs mean the same
    // rotation.
    EXPECT_NEAR(std::fabs(skel.bones[1].t.rot[2]), 1.0f, 1e-5) << "halfway is 180 degrees, not 0";
}

TEST_F(Skeletons, BlendingNeedsEqualBoneCounts) {
    refSkeleton_t a{}, b{};
    a.numBones = 20;
    b.numBones = 21;
    // A recognisable position, checked again after the refused blend to show that the first
    // skeleton was left unchanged.
    R_SetVec3(a.bones[0].t.trans, {1, 2, 3});
    TestSupport::CapturedLog log;
    EXPECT_FALSE(RE_BlendSkeleton(&a, &b, 0.5f));
    EXPECT_TRUE(log.Contains("RE_BlendSkeleton: different number of bones 20 != 21"));
    EXPECT_EQ(R_Vec3(a.bones[0].t.trans), (Vec3f{1, 2, 3}));
    // The counts are equal this time, so the refusal must come from the limit of MAX_BONES and not
    // from a mismatch.
    a.numBones = b.numBones = 300;
    EXPECT_FALSE(RE_BlendSkeleton(&a, &b, 0.5f)) << "more bones than a pose holds";

    a.numBones = b.numBones = 2;
    // Bone 1 goes from no rotation at the origin to a half turn about z at x = 4. A quarter of the
    // way, the translation is 1.
    a.bones[1].t = transform_t{{0, 0, 0, 1}, {0, 0, 0}, 1};
    b.bones[1].t = transform_t{{0, 0, -1, 0}, {4, 0, 0}, 1};
    R_SetVec3(b.bounds[1], {9, 9, 9});
    ASSERT_TRUE(RE_BlendSkeleton(&a, &b, 0.25f));
    EXPECT_NEAR(a.bones[1].t.trans[0], 1.0f, 1e-6);
    Quaternion expected = ReferenceSlerp({0, 0, 0, 1}, {0, 0, -1, 0}, 0.25);
    // A weighted sum then normalised, which matches slerp only at the ends: check the direction.
    EXPECT_LT(a.bones[1].t.rot[2], 0.0f);
    // The weighted sum (0, 0, -0.25, 0.75) has w of about 0.95 once normalised, where slerp gives
    // a z of about -0.38. The limit is therefore about 0.34, loose enough for either method.
    EXPECT_GT(a.bones[1].t.rot[3], std::fabs(expected.z) * 0.9f);
    // The bounds are merged and not weighted: a quarter of 9 would be 2.25.
    EXPECT_EQ(a.bounds[1][0], 9.0f);
}

TEST_F(Skeletons, CheckingMatchesBonesByName) {
    int walk = RE_RegisterAnimation("anims/walk.md5anim");
    refSkeleton_t skel{};
    // A successful check also fills the skeleton, whose parent indexes are read next.
    EXPECT_TRUE(RE_CheckSkeleton(&skel, RE_RegisterModel("models/three.md5mesh"), walk));
    EXPECT_EQ(skel.bones[2].parentIndex, 1);
    EXPECT_FALSE(RE_CheckSkeleton(&skel, RE_RegisterModel("models/other.md5mesh"), walk)) << "bone2 against tail";
    TestSupport::CapturedLog log;
    EXPECT_FALSE(RE_CheckSkeleton(&skel, RE_RegisterModel("models/four.md5mesh"), walk));
    EXPECT_TRUE(log.Contains("RE_CheckSkeleton: model 'models/four.md5mesh' has different number of bones than animation 'anims/walk.md5anim': 4 != 3"));
    // Handle 0 stands for no skeletal model, so the check is refused before any bones are
    // compared.
    EXPECT_FALSE(RE_CheckSkeleton(&skel, 0, walk));
    EXPECT_TRUE(log.Contains("is not a skeletal model"));
}

TEST_F(Skeletons, SceneEntitiesWithMoreBonesThanAPoseAreRefused) {
    re->BeginFrame();
    re->ClearScene();
    // The counter is compared before and after each call, since AddRefEntityToScene gives no
    // result that is used here.
    int before = sceneCounters.numEntities;
    refEntity_t e{};
    e.reType = RT_MODEL;
    e.skeleton.numBones = MAX_BONES + 1;
    TestSupport::CapturedLog log;
    re->AddRefEntityToScene(&e);
    EXPECT_EQ(sceneCounters.numEntities, before);
    EXPECT_TRUE(log.Contains("skeleton of 257 bones refused"));
    // The limit itself is still accepted, which places the boundary exactly between 256 and 257
    // bones.
    e.skeleton.numBones = MAX_BONES;
    re->AddRefEntityToScene(&e);
    EXPECT_EQ(sceneCounters.numEntities, before + 1);
    re->EndFrame(nullptr, nullptr);
}

} // namespace
