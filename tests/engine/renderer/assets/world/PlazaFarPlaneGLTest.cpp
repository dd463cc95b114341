// The automatic far plane on the built-in map: from the spawn points and along the south wall, with the
// door between the rooms shut (the other room's area hidden, as the client's area mask has it), every
// wall that is drawn lies before the far plane, so no sky shows where a wall stands.
#include <cmath>
#include <cstring>

#include "RendererFixture.h"
#include "WorldFixture.h"

namespace WorldTest {
namespace {

class PlazaFarPlane : public PlazaWorld {
protected:
    void SetUp() override {
        PlazaWorld::SetUp();
        R_ModelInit();
        ASSERT_EQ(TestSupport::DropMessage([] { RE_LoadWorldMap("maps/plaza.bsp"); }), std::nullopt);
        re->EndRegistration();
    }
};

struct Eye {
    Vec3f origin;
    float yaw;
    int hiddenArea;  // the room beyond the shut door
};

// One frame from the eye, read back before the swap (rows bottom up), and the far plane it had.
std::vector<uint8_t> Draw(RendererExports& re, const Eye& eye, float& zFar) {
    const int width = glConfig.vidWidth, height = glConfig.vidHeight;
    re.BeginFrame();
    re.ClearScene();
    refdef_t fd{};
    fd.width = width;
    fd.height = height;
    fd.fov_x = 90;
    fd.fov_y = float(2.0 * std::atan(std::tan(M_PI / 4) * height / width) * 180.0 / M_PI);
    R_SetVec3(fd.vieworg, eye.origin);
    const float yaw = float(eye.yaw * M_PI / 180.0);
    R_SetVec3(fd.viewaxis[0], {std::cos(yaw), std::sin(yaw), 0});
    R_SetVec3(fd.viewaxis[1], {-std::sin(yaw), std::cos(yaw), 0});
    R_SetVec3(fd.viewaxis[2], {0, 0, 1});
    fd.time = 1000;
    fd.areamask[eye.hiddenArea >> 3] = uint8_t(1 << (eye.hiddenArea & 7));
    GL_ClearColor(0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    re.RenderScene(&fd);
    zFar = tr.viewParms.zFar;
    R_FlushRenderCommands();
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    re.EndFrame(nullptr, nullptr);
    return rgba;
}

TEST_F(PlazaFarPlane, NoSkyShowsWhereAWallStands) {
    ASSERT_EQ(glConfig.vidWidth, 640);
    // The spawn points at eye height, looking east as a player enters, and two turns along the south wall
    // of the west room towards the east room (the far wall is beyond every bound of the west room).
    const Eye eyes[] = {
        {{-384, -128, 64}, 0, 1}, {{-384, 128, 64}, 0, 1}, {{384, -128, 64}, 0, 0}, {{384, 128, 64}, 0, 0},
        {{-64, -232, 64}, 20, 1}, {{-200, -232, 64}, 35, 1},
    };
    for (const Eye& eye : eyes) {
        SCOPED_TRACE(testing::Message() << "from " << eye.origin.x << " " << eye.origin.y << " yaw " << eye.yaw);
        float zFar = 0, farEnough = 0;
        const std::vector<uint8_t> fitted = Draw(*re, eye, zFar);
        // A far plane well beyond the map draws every wall.
        R_SetCvarUnlatched(Cvar_Find("r_zfar"), "4000");
        const std::vector<uint8_t> reference = Draw(*re, eye, farEnough);
        R_SetCvarUnlatched(Cvar_Find("r_zfar"), "0");
        EXPECT_GT(zFar, 0.0f);
        // Rows from the horizon up to a small rise: every ray there meets a wall below the room tops.
        const int width = glConfig.vidWidth, height = glConfig.vidHeight;
        int probes = 0, differing = 0;
        for (int y = height / 2; y < height / 2 + height / 12; y += 4) {
            for (int x = 0; x < width; x += 8, probes++) {
                const uint8_t* a = &fitted[(size_t(y) * width + x) * 4];
                const uint8_t* b = &reference[(size_t(y) * width + x) * 4];
                int d = 0;
                for (int k = 0; k < 3; k++) d += std::abs(int(a[k]) - int(b[k]));
                differing += d > 24;
            }
        }
        EXPECT_LE(differing, probes / 100) << "zFar " << zFar;
    }
}

} // namespace
} // namespace WorldTest
