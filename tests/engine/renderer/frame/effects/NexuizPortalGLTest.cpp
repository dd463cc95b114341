// The portal shader of Debian's nexuiz-data scripts shows the view of a portal entity's camera.
#include <filesystem>

#include "renderer/frame/scene/tr_portal.h"
#include "renderer/assets/tr_tangent.h"
#include "frame/scene/SceneView.h"
#include "frame/tess/TessGL.h"

namespace {

const std::string nexuizData = "/usr/share/games/nexuiz/data";

class NexuizPortal : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(nexuizData + "/data.pk3")) return;
        for (const char* name : {"data", "textures"}) {
            FS::PakInfo pak;
            pak.name = name;
            pak.type = FS::PakType::ZIP;
            pak.path = nexuizData + "/" + name + ".pk3";
            FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        }
        // The data lack the texture the portal shader names: a clear stand-in lets the view through.
        StartRenderer({{"scripts/red.shader", "s/red\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"}},
                      {{"textures/common/mirror1.png", {TessTest::Solid(2, 2, 0, 0, 0, 0), 2, 2}}});
    }
    void SetUp() override {
        if (!std::filesystem::exists(nexuizData + "/data.pk3")) GTEST_SKIP() << "nexuiz-data is not installed";
        TessGL::SetUp();
    }
};

TEST_F(NexuizPortal, ThePortalShaderShowsTheCameraView) {
    const int portal = Shader("textures/common/portal");
    const shader_t* shader = R_GetShaderByHandle(portal);
    ASSERT_TRUE(shader->isPortal);
    ASSERT_EQ(shader->sort, float(SS_PORTAL));

    // The portal square at x 100 faces the eye; its camera at (0, 500, 0) looks along +y.
    SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, [&] {
        polyVert_t v[4]{};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; i++) {
            v[i].xyz[0] = 100;
            v[i].xyz[1] = corners[i][0] * 40;
            v[i].xyz[2] = corners[i][1] * 40;
        }
        const Vec3f n = R_CalcTriangleNormal({v[0].xyz[0], v[0].xyz[1], v[0].xyz[2]}, {v[1].xyz[0], v[1].xyz[1], v[1].xyz[2]},
                                             {v[2].xyz[0], v[2].xyz[1], v[2].xyz[2]});
        if (n.x > 0) std::swap(v[1], v[3]);
        re->AddPolyToScene(portal, 4, v);
        refEntity_t e{};
        e.reType = RT_PORTALSURFACE;
        R_SetVec3(e.origin, {100, 0, 0});
        R_SetVec3(e.oldorigin, {0, 500, 0});
        R_SetVec3(e.axis[0], {0, 1, 0});
        R_SetVec3(e.axis[1], {-1, 0, 0});
        R_SetVec3(e.axis[2], {0, 0, 1});
        re->AddRefEntityToScene(&e);
        // In front of the camera only.
        for (int i = 0; i < 4; i++) {
            v[i].xyz[0] = corners[i][0] * 300;
            v[i].xyz[1] = 700;
            v[i].xyz[2] = corners[i][1] * 300;
        }
        re->AddPolyToScene(Shader("s/red"), 4, v);
    });
    EXPECT_EQ(tr.sceneViewNum, 1) << "the main view and the camera's";
    ExpectColor(Probe(width / 2, height / 2), {1, 0, 0}, "the camera's view through the portal");
    ExpectColor(Probe(2, 2), {0, 0, 0}, "outside the portal");

    const viewParms_t& view = tr.viewParms;
    const drawSurf_t* surface = &view.drawSurfs[view.firstDrawSurf + view.firstDrawSurfBySort[SS_PORTAL]];
    int scissor[4];
    ASSERT_EQ(R_PortalOnScreen(surface, scissor), PORTAL_SUB_VIEW);
    viewParms_t sub;
    ASSERT_TRUE(R_BuildPortalView(surface, scissor, &sub));
    EXPECT_FALSE(sub.isMirror);
    EXPECT_EQ(sub.portalLevel, 1);
    // The eye looked at the portal along +x from 100 units away: the camera's view looks along +y
    // from 100 units before the camera.
    EXPECT_NEAR(sub.orientation.origin.x, 0.0f, 1e-2f);
    EXPECT_NEAR(sub.orientation.origin.y, 400.0f, 1e-2f);
    EXPECT_NEAR(sub.orientation.axis[0].y, 1.0f, 1e-4f);
    EXPECT_NEAR(sub.orientation.axis[2].z, 1.0f, 1e-4f);
    // Only what lies beyond the camera (y > 500) shows: 100 units ahead of the sub-view's eye.
    EXPECT_NEAR(sub.portalPlane.normal.z, -1.0f, 1e-4f);
    EXPECT_NEAR(sub.portalPlane.distance, -100.0f, 1e-2f);
    const Plane world = R_PortalPlaneInWorld(sub);
    EXPECT_NEAR(world.normal.y, 1.0f, 1e-4f);
    EXPECT_NEAR(world.distance, 500.0f, 1e-2f);
}

} // namespace
