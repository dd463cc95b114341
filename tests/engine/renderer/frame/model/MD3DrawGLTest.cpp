// A posed MD3 in a no-world view: a body blended halfway between two frames with its skin, a head
// placed at the body's tag; drawn from its own buffers and on the CPU alike.
#include "frame/scene/SceneView.h"
#include "frame/tess/TessGL.h"
#include "LogCapture.h"
#include "assets/model/ModelView.h"
#include "assets/model/ModelWriters.h"
#include "renderer/assets/model/tr_model.h"

namespace {

using namespace ModelTest;

class MD3Draw : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        auto shader = [](const char* name, const char* color) {
            return std::string(name) + "\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( " + color +
                   " )\n\t}\n}\n";
        };
        StartRenderer({{"scripts/models.shader", shader("models/white", "1 1 1") + shader("models/red", "1 0 0") +
                                                     shader("models/blue", "0 0 1")},
                       {"models/body.md3", WriteMd3(QuadModel(20, {-10, 30}, "body_1", "models/white"))},
                       {"models/head.md3", WriteMd3(QuadModel(6, {0}, "head", "models/blue"))},
                       {"models/body.skin", "body,models/red\n"},
                       {"models/five.md3", WriteMd3(QuadModel(8, {0, 1, 2, 3, 4}))}},
                      {{"textures/white.png", {TessTest::Solid(2, 2, 255, 255, 255), 2, 2}}});
    }

    // The body at x = 120 between its frames, the head 10 units nearer at the body's tag.
    void DrawPose() {
        int body = RE_RegisterModel("models/body.md3"), head = RE_RegisterModel("models/head.md3");
        int skin = RE_RegisterSkin("models/body.skin");
        ASSERT_GT(body, 0);
        ASSERT_GT(head, 0);
        SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, [&] {
            refEntity_t b{};
            b.reType = RT_MODEL;
            b.hModel = body;
            b.customSkin = skin;
            R_SetVec3(b.origin, {120, 0, 0});
            R_SetVec3(b.axis[0], {1, 0, 0});
            R_SetVec3(b.axis[1], {0, 1, 0});
            R_SetVec3(b.axis[2], {0, 0, 1});
            b.oldframe = 0;
            b.frame = 1;
            b.backlerp = 0.5f;
            re->AddRefEntityToScene(&b);
            orientation_t tag{};
            ASSERT_EQ(RE_LerpTag(&tag, &b, "tag_top", 0), 0);
            refEntity_t h = b;
            h.hModel = head;
            h.customSkin = 0;
            h.frame = h.oldframe = 0;
            R_SetVec3(h.origin, {b.origin[0] + tag.origin[0] - 10, b.origin[1] + tag.origin[1], b.origin[2] + tag.origin[2]});
            re->AddRefEntityToScene(&h);
        });
    }
    static void SetVBOModels(int value) {
        // The cvar is latched: flip the value the front end reads without a renderer restart.
        Cvar_Find("r_vboModels")->intValue = value;
    }
};

TEST_F(MD3Draw, APosedModelMatchesTheReviewedPicture) {
    SetVBOModels(1);
    TestSupport::CapturedLog log;
    DrawPose();
    std::string gpu = ReadGrid(width, height);
    re->EndFrame(nullptr, nullptr);
    ExpectGolden(gpu, "PosedMD3.golden");
    // The body is red at its middle (the blend of z -10 and 30 is 10), the head blue above it.
    int cx = width / 2, cy = height / 2;
    float unitsToPixels = float(width / 2) / 120.0f;
    ExpectColor(Probe(cx, cy - int(10 * unitsToPixels)), {1, 0, 0}, "body middle");
    ExpectColor(Probe(cx, cy - int(30 * unitsToPixels)), {0, 0, 1}, "head at the tag");
    ExpectColor(Probe(cx, cy + int(15 * unitsToPixels)), {0, 0, 0}, "below the blended body");

    SetVBOModels(0);
    DrawPose();
    std::string cpu = ReadGrid(width, height);
    re->EndFrame(nullptr, nullptr);
    SetVBOModels(1);
    ExpectSimilar(gpu, cpu, "buffers against CPU frames");
    EXPECT_FALSE(log.Contains("no shader for surface"));
}

TEST_F(MD3Draw, FramesOutsideTheModelWrapOrFallBackToTheFirst) {
    int five = RE_RegisterModel("models/five.md3");
    ASSERT_GT(five, 0);
    struct Case {
        int renderfx, frame, oldframe, expectedFrame, expectedOld;
    } cases[] = {{RF_WRAP_FRAMES, 12, -1, 2, 4}, {0, 5, 1, 0, 0}, {0, 3, 1, 3, 1}};
    for (const Case& c : cases) {
        SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, [&] {
            refEntity_t e{};
            e.reType = RT_MODEL;
            e.hModel = five;
            e.renderfx = c.renderfx;
            R_SetVec3(e.origin, {100, 0, 0});
            R_SetVec3(e.axis[0], {1, 0, 0});
            R_SetVec3(e.axis[1], {0, 1, 0});
            R_SetVec3(e.axis[2], {0, 0, 1});
            e.frame = c.frame;
            e.oldframe = c.oldframe;
            re->AddRefEntityToScene(&e);
        });
        // The entity record keeps the frames the view drew.
        const trEntity_t& drawn = backEndData[tr.smpFrame]->entities[0].e;
        EXPECT_EQ(drawn.frame, c.expectedFrame) << c.frame;
        EXPECT_EQ(drawn.oldframe, c.expectedOld) << c.oldframe;
        re->EndFrame(nullptr, nullptr);
    }
}

// One model ahead, one behind and one on the right edge of the view: the sphere test settles the first two,
// the box test the third, and r_speeds 2 counts each result once.
TEST_F(MD3Draw, CullResultsAreCounted) {
    int five = RE_RegisterModel("models/five.md3");
    ASSERT_GT(five, 0);
    SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, [&] {
        for (Vec3f origin : {Vec3f{100, 0, 0}, Vec3f{-100, 0, 0}, Vec3f{100, -100, 0}}) {
            refEntity_t e{};
            e.reType = RT_MODEL;
            e.hModel = five;
            R_SetVec3(e.origin, origin);
            R_SetVec3(e.axis[0], {1, 0, 0});
            R_SetVec3(e.axis[1], {0, 1, 0});
            R_SetVec3(e.axis[2], {0, 0, 1});
            re->AddRefEntityToScene(&e);
        }
    });
    const frontEndCounters_t pc = tr.pc;
    re->EndFrame(nullptr, nullptr);
    EXPECT_EQ(pc.c_sphere_cull_mdv_in, 1);
    EXPECT_EQ(pc.c_sphere_cull_mdv_clip, 1);
    EXPECT_EQ(pc.c_sphere_cull_mdv_out, 1);
    EXPECT_EQ(pc.c_box_cull_mdv_in + pc.c_box_cull_mdv_clip + pc.c_box_cull_mdv_out, 1);
    EXPECT_EQ(pc.c_box_cull_mdv_clip, 1);
    EXPECT_EQ(tr.pc.c_sphere_cull_mdv_in, 0) << "cleared with the frame";
}

} // namespace
