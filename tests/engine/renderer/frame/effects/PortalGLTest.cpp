// Mirror and portal surfaces in a scene without a world: the on-screen test (off screen, seen from
// behind, too far), the mirrored sub-view and its nesting limit.
#include "assets/model/ModelWriters.h"
#include "LogCapture.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/frame/scene/tr_portal.h"
#include "renderer/assets/tr_tangent.h"
#include "frame/scene/SceneView.h"
#include "frame/tess/TessGL.h"

namespace {

class Portals : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        StartRenderer({{"scripts/portal.shader",
                        "s/mirror\n{\n\tportal\n\t{\n\t\tmap $whiteimage\n\t\tblendFunc GL_ONE GL_ONE\n\t}\n}\n"
                        "s/short\n{\n\tportal 64\n\t{\n\t\tmap $whiteimage\n\t}\n}\n"
                        "s/window\n{\n\tportal\n\t{\n\t\tmap $whiteimage\n\t\tblendFunc GL_ZERO GL_ONE\n\t}\n}\n"
                        "s/red\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"
                        "s/oneSided\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"},
                       {"models/mirror.md3", MirrorMd3()},
                       {"models/mirror.md5mesh", MirrorMd5()},
                       {"models/mirror.iqm", MirrorIqm()}},
                      {});
    }
    // Mirror quads of half-size 30 facing -x around the model's origin, drawn without colour so that
    // only the view behind them shows. MD3: its normals along -x (latitude 180, longitude 90 degrees).
    static std::string MirrorMd3() {
        ModelTest::Md3 model = ModelTest::QuadModel(30, {0}, "mirror", "s/window");
        model.surfaces[0].normal = uint16_t(128 << 8 | 64);
        return ModelTest::WriteMd3(model);
    }
    // MD5 and IQM: every vertex on the one joint "root", at the origin in the bind pose. The MD5 normals
    // come from the triangles at load, wound to point them along -x.
    static std::string MirrorMd5() {
        ModelTest::Md5Mesh model;
        model.joints = {{"root", -1, {0, 0, 0}, {0, 0, 0}}};
        ModelTest::Md5MeshPart part;
        part.shader = "s/window";
        const float corners[4][2] = {{-30, 30}, {30, 30}, {30, -30}, {-30, -30}};
        for (int i = 0; i < 4; i++) {
            part.verts.push_back({float(i & 1), float(i / 2), i, 1});
            part.weights.push_back({0, 1.0f, {0, corners[i][0], corners[i][1]}});
        }
        part.tris = {{0, 2, 1}, {0, 3, 2}};
        model.meshes.push_back(part);
        return ModelTest::WriteMd5Mesh(model);
    }
    static std::string MirrorIqm() {
        ModelTest::Iqm model;
        model.positions = {{0, -30, -30}, {0, 30, -30}, {0, 30, 30}, {0, -30, 30}};
        model.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        model.normals = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
        model.tangents = {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}};
        model.blendIndexes = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
        model.blendWeights = {{255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}};
        model.triangles = {{0, 1, 2}, {0, 2, 3}};
        model.meshes = {{"mirror", "s/window", 0, 4, 0, 2}};
        model.joints = {{"root", -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
        return ModelTest::WriteIqm(model);
    }
    void SetUp() override {
        TessGL::SetUp();
        mirror = Shader("s/mirror");
        shortRange = Shader("s/short");
    }

    // A square in the plane x = distance around (y, z), facing the origin (or away from it).
    void Square(int shader, float distance, float y, float z, float half, bool facingOrigin = true) {
        polyVert_t v[4]{};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; i++) {
            v[i].xyz[0] = distance;
            v[i].xyz[1] = y + corners[i][0] * half;
            v[i].xyz[2] = z + corners[i][1] * half;
            for (uint8_t& c : v[i].modulate) c = 255;
        }
        const Vec3f n = R_CalcTriangleNormal({v[0].xyz[0], v[0].xyz[1], v[0].xyz[2]}, {v[1].xyz[0], v[1].xyz[1], v[1].xyz[2]},
                                             {v[2].xyz[0], v[2].xyz[1], v[2].xyz[2]});
        if ((n.x < 0) != facingOrigin) std::swap(v[1], v[3]);
        re->AddPolyToScene(shader, 4, v);
    }
    void PortalEntity(Vec3f origin, Vec3f camera) {
        refEntity_t e{};
        e.reType = RT_PORTALSURFACE;
        R_SetVec3(e.origin, origin);
        R_SetVec3(e.oldorigin, camera);
        R_SetVec3(e.axis[0], {-1, 0, 0});
        R_SetVec3(e.axis[1], {0, -1, 0});
        R_SetVec3(e.axis[2], {0, 0, 1});
        re->AddRefEntityToScene(&e);
    }
    void Frame(const std::function<void()>& fill) {
        SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, fill);
    }
    // The view's PORTAL-sorted draw surfaces.
    static std::vector<const drawSurf_t*> PortalSurfaces() {
        std::vector<const drawSurf_t*> list;
        const viewParms_t& view = tr.viewParms;
        for (int i = view.firstDrawSurfBySort[SS_PORTAL]; i < view.firstDrawSurfBySort[SS_PORTAL + 1]; i++) {
            list.push_back(&view.drawSurfs[view.firstDrawSurf + i]);
        }
        return list;
    }

    int mirror = 0, shortRange = 0;
};

TEST_F(Portals, AMirrorFacingTheViewRendersTheReflectedView) {
    Frame([&] {
        Square(mirror, 100, 0, 0, 30);
        PortalEntity({100, 0, 0}, {100, 0, 0});
    });
    EXPECT_EQ(tr.sceneViewNum, 1) << "the main view and one sub-view";
    const std::vector<const drawSurf_t*> surfaces = PortalSurfaces();
    ASSERT_EQ(surfaces.size(), 1u);

    int scissor[4];
    ASSERT_EQ(R_PortalOnScreen(surfaces[0], scissor), PORTAL_SUB_VIEW);
    // The square covers the middle of the window.
    EXPECT_GT(scissor[0], 0);
    EXPECT_LT(scissor[2], width - 1);
    EXPECT_LT(scissor[0], width / 2);
    EXPECT_GT(scissor[2], width / 2);

    viewParms_t sub;
    ASSERT_TRUE(R_BuildPortalView(surfaces[0], scissor, &sub));
    EXPECT_TRUE(sub.isMirror);
    EXPECT_EQ(sub.portalLevel, 1);
    EXPECT_EQ(sub.mirrorCount, 1);
    const Vec3f expected[4] = {{200, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Vec3f got[4] = {sub.orientation.origin, sub.orientation.axis[0], sub.orientation.axis[1], sub.orientation.axis[2]};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(got[i].x, expected[i].x, 1e-3f) << i;
        EXPECT_NEAR(got[i].y, expected[i].y, 1e-3f) << i;
        EXPECT_NEAR(got[i].z, expected[i].z, 1e-3f) << i;
    }
    EXPECT_EQ(sub.scissorWidth, scissor[2] + 1 - scissor[0]);
    EXPECT_GE(sub.zNear, 70.0f);
    // The clip plane lies on the mirror, 100 units ahead of the mirrored eye (eye space looks down -z)
    // with that eye on its far side, and keeps the real eye's side (x < 100) of the world.
    const float eye[4] = {sub.portalPlane.normal.x, sub.portalPlane.normal.y, sub.portalPlane.normal.z, sub.portalPlane.distance};
    const float eyeExpected[4] = {0, 0, -1, -100};
    const Plane world = R_PortalPlaneInWorld(sub);
    const float inWorld[4] = {world.normal.x, world.normal.y, world.normal.z, world.distance};
    const float worldExpected[4] = {-1, 0, 0, -100};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(eye[i], eyeExpected[i], 1e-3f) << "eye-space plane term " << i;
        EXPECT_NEAR(inWorld[i], worldExpected[i], 1e-3f) << "world plane term " << i;
    }
}

TEST_F(Portals, AMirrorShowsWhatIsBehindTheViewer) {
    // A red square behind the eye shows only in the mirror ahead.
    const int window = Shader("s/window"), red = Shader("s/red");
    Frame([&] {
        Square(window, 100, 0, 0, 60);
        PortalEntity({100, 0, 0}, {100, 0, 0});
        Square(red, -50, 0, 0, 40, false);
    });
    ASSERT_EQ(tr.sceneViewNum, 1);
    ExpectColor(Probe(width / 2, height / 2), {1, 0, 0}, "the mirrored square");
    ExpectColor(Probe(2, 2), {0, 0, 0}, "outside the mirror");

    // Without the portal entity there is no sub-view and nothing red.
    Frame([&] {
        Square(window, 100, 0, 0, 60);
        Square(red, -50, 0, 0, 40, false);
    });
    EXPECT_EQ(tr.sceneViewNum, 0);
    ExpectColor(Probe(width / 2, height / 2), {0, 0, 0}, "no mirror view");
}

TEST_F(Portals, AMirrorShowsTheFaceOfAOneSidedSurfaceThatItsCameraSees) {
    // The mirror turns the picture's winding round: a one-sided square behind the eye shows in it exactly
    // when an eye at the mirrored camera, looking back, sees its front.
    const int window = Shader("s/window"), oneSided = Shader("s/oneSided");
    int seen = 0;
    for (bool facing : {true, false}) {
        const std::string what = facing ? "one way round" : "the other way round";
        SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, [&] { Square(oneSided, -50, 0, 0, 40, facing); }, {200, 0, 0}, 180);
        const bool direct = Probe(width / 2, height / 2)[0] > 0.5f;
        Frame([&] {
            Square(window, 100, 0, 0, 60);
            PortalEntity({100, 0, 0}, {100, 0, 0});
            Square(oneSided, -50, 0, 0, 40, facing);
        });
        ASSERT_EQ(tr.sceneViewNum, 1) << what;
        EXPECT_EQ(Probe(width / 2, height / 2)[0] > 0.5f, direct) << what;
        seen += direct;
    }
    EXPECT_EQ(seen, 1) << "the square's back is culled";
}

// A mirror shader on a model's surface shows the view behind the eye like one on a polygon, whether
// the model is drawn from its own buffers or from the CPU. Skeletal models give the surface where the
// entity's skeleton puts it: the pose of an absolute skeleton, else the bind pose.
TEST_F(Portals, AMirrorOnAModelSurfaceRendersTheReflectedView) {
    enum Pose { FRAME, BIND_POSE, POSED };
    struct Case {
        const char* what;
        const char* model;
        Pose pose;
    };
    const Case cases[] = {
        {"MD3 frame", "models/mirror.md3", FRAME},
        {"MD5 bind pose", "models/mirror.md5mesh", BIND_POSE},
        {"MD5 posed", "models/mirror.md5mesh", POSED},
        {"IQM bind pose", "models/mirror.iqm", BIND_POSE},
        {"IQM posed", "models/mirror.iqm", POSED},
    };
    const int red = Shader("s/red");
    for (const Case& c : cases) {
        const int model = RE_RegisterModel(c.model);
        ASSERT_GT(model, 0) << c.what;
        for (int vboModels : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (vboModels ? ", own buffers" : ", CPU surfaces"));
            Cvar_Find("r_vboModels")->intValue = vboModels;   // latched: flipped for the front end alone
            TestSupport::CapturedLog log;
            Frame([&] {
                refEntity_t e{};
                e.reType = RT_MODEL;
                e.hModel = model;
                R_SetVec3(e.origin, {100, 0, 0});
                R_SetVec3(e.axis[0], {1, 0, 0});
                R_SetVec3(e.axis[1], {0, 1, 0});
                R_SetVec3(e.axis[2], {0, 0, 1});
                e.skeleton.scale = 1;
                refBone_t& root = e.skeleton.bones[0];
                root.parentIndex = -1;
                if (c.pose == BIND_POSE) {
                    // A relative skeleton's bones are not a pose: this one would move the mirror off screen.
                    e.skeleton.type = SK_RELATIVE;
                    e.skeleton.numBones = 1;
                    root.t.trans[1] = 1000;
                } else if (c.pose == POSED) {
                    // The entity stands off screen turned half round; the pose turns the quad back and
                    // brings it before the eye, so the bind pose would show its back off screen.
                    R_SetVec3(e.origin, {100, 1000, 0});
                    R_SetVec3(e.axis[0], {-1, 0, 0});
                    R_SetVec3(e.axis[1], {0, -1, 0});
                    e.skeleton.type = SK_ABSOLUTE;
                    e.skeleton.numBones = 1;
                    R_SetVec3(e.skeleton.bounds[0], {-1, 970, -30});
                    R_SetVec3(e.skeleton.bounds[1], {1, 1030, 30});
                    root.t.rot[2] = 1;
                    root.t.scale = 1;
                    root.t.trans[1] = 1000;
                }
                re->AddRefEntityToScene(&e);
                PortalEntity({100, 0, 0}, {100, 0, 0});
                Square(red, -50, 0, 0, 40, false);
            });
            EXPECT_FALSE(log.Contains("failed to generate portal vertices"));
            EXPECT_EQ(tr.sceneViewNum, 1) << "the main view and the mirror's sub-view";
            ExpectColor(Probe(width / 2, height / 2), {1, 0, 0}, "the mirrored square");
            ExpectColor(Probe(2, 2), {0, 0, 0}, "outside the mirror");
        }
    }
    Cvar_Find("r_vboModels")->intValue = 1;
}

TEST_F(Portals, SurfacesThatCannotShowASubViewOpenNone) {
    struct Case {
        const char* what;
        float distance, y;
        bool facing;
        int shader;
        Vec3f camera;   // equal to the entity origin: a mirror
        int expected;
    };
    const Case cases[] = {
        {"off the left edge", 100, 1000, true, 0, {100, 1000, 0}, PORTAL_OFF_SCREEN},
        {"seen from behind", 100, 0, false, 0, {100, 0, 0}, PORTAL_OFF_SCREEN},
        {"portal beyond its range", 100, 0, true, 1, {-500, 0, 0}, PORTAL_COMMANDS_ONLY},
        {"mirror beyond the range", 100, 0, true, 1, {100, 0, 0}, PORTAL_SUB_VIEW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int shader = c.shader ? shortRange : mirror;
        Frame([&] {
            Square(shader, c.distance, c.y, 0, 20, c.facing);
            PortalEntity({c.distance, c.y, 0}, c.camera);
        });
        const std::vector<const drawSurf_t*> surfaces = PortalSurfaces();
        ASSERT_EQ(surfaces.size(), 1u);
        int scissor[4];
        EXPECT_EQ(R_PortalOnScreen(surfaces[0], scissor), c.expected);
        EXPECT_EQ(tr.sceneViewNum, c.expected == PORTAL_SUB_VIEW ? 1 : 0);
    }
}

TEST_F(Portals, FacingMirrorsStopAtThePortalLevelLimit) {
    // Two mirrors facing each other with the eye between them: each sub-view sees the other mirror.
    Cvar_Set("r_max_portal_levels", "3");
    Frame([&] {
        Square(mirror, 100, 0, 0, 40);
        PortalEntity({100, 0, 0}, {100, 0, 0});
        polyVert_t v[4]{};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; i++) {
            v[i].xyz[0] = -100;
            v[i].xyz[1] = corners[i][0] * 40;
            v[i].xyz[2] = corners[i][1] * 40;
        }
        const Vec3f n = R_CalcTriangleNormal({v[0].xyz[0], v[0].xyz[1], v[0].xyz[2]}, {v[1].xyz[0], v[1].xyz[1], v[1].xyz[2]},
                                             {v[2].xyz[0], v[2].xyz[1], v[2].xyz[2]});
        if (n.x < 0) std::swap(v[1], v[3]);
        re->AddPolyToScene(mirror, 4, v);
        PortalEntity({-100, 0, 0}, {-100, 0, 0});
    });
    EXPECT_EQ(tr.sceneViewNum, 3) << "levels 1, 2 and 3 below the main view";
    Cvar_Set("r_max_portal_levels", "5");

    Cvar_Set("r_noportals", "1");
    Frame([&] {
        Square(mirror, 100, 0, 0, 30);
        PortalEntity({100, 0, 0}, {100, 0, 0});
    });
    EXPECT_EQ(tr.sceneViewNum, 0);
    Cvar_Set("r_noportals", "0");
}

TEST_F(Portals, WithTheRenderThreadPortalsDrawWithoutSubViews) {
    TestSupport::CapturedLog log;
    R_SetCvarUnlatched(Cvar_Find("r_smp"), "1");
    Frame([&] {
        Square(mirror, 100, 0, 0, 30);
        PortalEntity({100, 0, 0}, {100, 0, 0});
    });
    R_SetCvarUnlatched(Cvar_Find("r_smp"), "0");
    EXPECT_EQ(tr.sceneViewNum, 0);
    EXPECT_TRUE(log.Contains("portals are not compatible with r_smp"));
}

} // namespace
