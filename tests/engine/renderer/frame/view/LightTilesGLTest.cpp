// The tiled light renderer's data: the light buffer written by SetupLightsCommand and the light tiles
// classified after the depth pass of a hand-built view.
#include <algorithm>

#include "frame/tess/TessGL.h"
#include "LogCapture.h"
#include "ViewCommands.h"
#include "renderer/frame/view/tr_view.h"

namespace {

using TessTest::Solid;

// Renders a grey wall with chosen lights on a real GL context, then reads back the tile texture
// and the light uniform buffer to check them word by word. Most tests pass a light list to
// Classify, which queues the light setup and a depth-pass view, flushes them and returns the tile
// words; Tile and Column turn a place in the scene into an index into those words. The light at
// index i belongs to layer i % 4 under the number i / 4 + 1, and 0 means no light. Two tests call
// the counting and record-filling functions directly.
class LightTiles : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        StartRenderer({{"scripts/tiles.shader", "tiles/grey\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t}\n}\n"}},
                      {{"textures/white.png", {Solid(2, 2, 128, 128, 128), 2, 2}}});
    }
    void SetUp() override {
        TessGL::SetUp();
        // A fatal assertion in SetUp keeps the test body from running, so no test reaches the
        // readback without the tile framebuffer and program.
        ASSERT_TRUE(glConfig2.realtimeLighting) << "the tiled renderer is on by default";
        ASSERT_NE(fboSet.lighttileFBO, nullptr);
        ASSERT_NE(gl_lighttileShader, nullptr);
    }
    static trRefLight_t Light(Vec3f origin, float radius) {
        trRefLight_t light{};
        light.rlType = RL_OMNI;
        light.origin = origin;
        light.radius = radius;
        light.color = {1, 1, 1};
        light.scale = 1;
        return light;
    }
    // Draws a view of a grey wall at depth 100 with the lights, and returns the four words of every tile
    // and layer: [layer][row][column].
    std::vector<std::array<uint32_t, 4>> Classify(std::vector<trRefLight_t>& lights) {
        ViewTest::View view(width, height);
        // The view only points at the caller's vector, so the vector has to stay alive and
        // unresized until the flush below.
        view.refdef.lights = lights.data();
        view.refdef.numLights = int(lights.size());
        // Drawn in the depth pass, which the tiles follow.
        view.Square(R_GetShaderByHandle(Shader("tiles/grey")), 0, 0, 100, 300, SS_DEPTH);
        view.Finish();
        re->BeginFrame();
        ViewTest::Queue<ClearBufferCommand>(view);
        // Queued ahead of the view because the tiles are built while the view is drawn and need
        // this view's lights by then. The command pointer can be null, hence the guard.
        if (auto* cmd = R_GetRenderCommand<SetupLightsCommand>()) cmd->refdef = view.refdef;
        if (auto* cmd = ViewTest::Queue<DrawViewCommand>(view)) cmd->depthPass = 1;
        // Runs the queued commands now; without it the texture would be read before the tiles are
        // drawn.
        R_FlushRenderCommands();
        Image* tiles = builtinImages.lighttileRenderImage;
        std::vector<std::array<uint32_t, 4>> words(size_t(tiles->width) * size_t(tiles->height) * 4);
        GL_Bind(tiles);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // The texture holds unsigned integers, so it has to be read with an integer format; the
        // size above assumes four layers.
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, words.data());
        re->EndFrame(nullptr, nullptr);
        return words;
    }
    // A tile covers 16 x 16 pixels, and the words run by column, then row, then layer. Pixel (328,
    // 240) is column 20, row 15.
    static std::array<uint32_t, 4> Tile(const std::vector<std::array<uint32_t, 4>>& words, int layer, int pixelX, int pixelY) {
        Image* tiles = builtinImages.lighttileRenderImage;
        size_t column = size_t(pixelX / 16), row = size_t(pixelY / 16);
        return words[(size_t(layer) * tiles->height + row) * tiles->width + column];
    }
    // The window column of a point at depth 100, x units to the side.
    int Column(float x) const { return int(float(width) / 2 + x / (100.0f * float(width) / float(height)) * float(width) / 2); }
};

TEST_F(LightTiles, EachLightIsNumberedInTheTilesItReaches) {
    std::vector<trRefLight_t> lights(9, Light({0, 0, 500}, 10));   // behind the eye: in no tile
    // Indices 0, 4 and 8 all fall in layer 0 and get the numbers 1, 2 and 3. The lights between
    // them stay behind the eye, so the other layers must be empty.
    lights[0] = Light({-90, 0, -100}, 10);
    lights[4] = Light({0, 0, -100}, 10);
    lights[8] = Light({90, 0, -100}, 10);
    auto words = Classify(lights);
    const int y = height / 2;
    const std::array<uint32_t, 4> one{1, 0, 0, 0}, two{2, 0, 0, 0}, three{3, 0, 0, 0}, none{0, 0, 0, 0};
    EXPECT_EQ(Tile(words, 0, Column(-90), y), one);
    // The middle of the window can lie on a tile border, as 320 does with 16-pixel tiles; 8 pixels
    // more lands inside the tile.
    EXPECT_EQ(Tile(words, 0, Column(0) + 8, y), two);
    EXPECT_EQ(Tile(words, 0, Column(90), y), three);
    EXPECT_EQ(Tile(words, 0, 2, 2), none) << "a corner far from every light";
    for (int layer = 1; layer < 4; layer++) EXPECT_EQ(Tile(words, layer, Column(0) + 8, y), none) << layer;
}

TEST_F(LightTiles, AViewWithoutLightsBuildsNoTilesAndUploadsNoLights) {
    std::vector<trRefLight_t> lights = {Light({0, 0, -100}, 10)};
    const auto lit = Classify(lights);
    const int x = Column(0) + 8, y = height / 2;
    // Proves that the first view did write a tile; otherwise two empty results would compare equal
    // below.
    ASSERT_EQ(Tile(lit, 0, x, y), (std::array<uint32_t, 4>{1, 0, 0, 0}));
    float record[12] = {};
    glBindBuffer(GL_UNIFORM_BUFFER, tr.dlightUBO);
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, LIGHT_RECORD_BYTES, record);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // A record starts with the origin and the radius, so elements 2 and 3 are the light's z and
    // radius.
    ASSERT_EQ(record[2], -100.0f);
    ASSERT_EQ(record[3], 10.0f);

    std::vector<trRefLight_t> none;
    const auto unlit = Classify(none);
    EXPECT_TRUE(unlit == lit) << "the tiles of the lit view are left as they were";
    float after[12] = {};
    glBindBuffer(GL_UNIFORM_BUFFER, tr.dlightUBO);
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, LIGHT_RECORD_BYTES, after);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_TRUE(std::equal(std::begin(record), std::end(record), std::begin(after))) << "nothing was uploaded";
}

TEST_F(LightTiles, ATileKeepsTheFirstSixteenLightsOfALayer) {
    std::vector<trRefLight_t> lights(17 * 4, Light({0, 0, 500}, 10));
    // The last of these has index 64 and number 17. A tile has room for 4 words of 4 bytes, so
    // that number must be missing from the result.
    for (int i = 0; i < 17; i++) lights[size_t(i) * 4] = Light({0, 0, -100}, 10);   // layer 0, numbers 1 to 17
    auto words = Classify(lights);
    // Each word collects four numbers, the first in the highest byte.
    const std::array<uint32_t, 4> expected{0x01020304u, 0x05060708u, 0x090a0b0cu, 0x0d0e0f10u};
    EXPECT_EQ(Tile(words, 0, Column(0) + 8, height / 2), expected);
}

// Four layers of 255 numbers make 1020 lights: index 1019 gets 1019 / 4 + 1 = 255, while index
// 1020 would need 256, which no longer fits a byte. Two of the calls exceed the limit, yet the
// message may appear only once.
TEST_F(LightTiles, TheTiledCountStopsAtTheLastEightBitNumber) {
    TestSupport::CapturedLog log;
    EXPECT_EQ(RB_TiledLightCount(17), 17);
    EXPECT_EQ(RB_TiledLightCount(1020), 1020);
    EXPECT_EQ(RB_TiledLightCount(1024), 1020);
    EXPECT_EQ(RB_TiledLightCount(1023), 1020);
    EXPECT_EQ(log.Count("only the first 1020"), 1) << "one warning";
}

TEST_F(LightTiles, LightRecordsSkipInverseLightsAndZeroWhatIsLeft) {
    std::vector<trRefLight_t> lights = {Light({1, 2, 3}, 40), Light({4, 5, 6}, 50), Light({7, 8, 9}, 60)};
    lights[1].scale = -1;   // inverse
    lights[2].rlType = RL_DIRECTIONAL;
    lights[2].direction = {0, 0, -1};
    lights[2].color = {0.5f, 0.25f, 1};
    lights[2].scale = 2;
    float records[3][12];
    // Filled with a value that no expected record contains, so a zero found later must have been
    // written by the call.
    for (auto& r : records) std::fill(std::begin(r), std::end(r), 7.0f);
    RB_FillLightRecords(lights.data(), 3, &records[0][0], 3);
    // Origin, radius, colour times scale times 4, type, direction and a zero. For the directional
    // light 0.5 * 2 * 4 = 4, 0.25 * 2 * 4 = 2 and 1 * 2 * 4 = 8. It lands in the second record
    // because the skipped light leaves no gap, and the third record is zeroed.
    const float first[12] = {1, 2, 3, 40, 4, 4, 4, 0, 0, 0, 0, 0};
    const float second[12] = {7, 8, 9, 60, 4, 2, 8, 2, 0, 0, -1, 0};
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(records[0][i], first[i]) << i;
        EXPECT_EQ(records[1][i], second[i]) << i;
        EXPECT_EQ(records[2][i], 0.0f) << i;
    }
}

TEST_F(LightTiles, MoreLightsThanTheBufferHoldsFillItExactly) {
    std::vector<trRefLight_t> lights(1100, Light({0, 0, 500}, 10));
    // The buffer has room for 1024 records, so index 1023 is the last that fits and 1024 the first
    // that does not. Their distinct origins show which one ended up in the last slot.
    lights[1023].origin = {11, 22, 33};
    lights[1024].origin = {44, 55, 66};
    // glGetError hands out one recorded error per call, so older ones are drained first and the
    // check below sees only what Classify raised.
    while (glGetError() != GL_NO_ERROR) {}
    auto words = Classify(lights);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    float last[12] = {};
    glBindBuffer(GL_UNIFORM_BUFFER, tr.dlightUBO);
    glGetBufferSubData(GL_UNIFORM_BUFFER, 1023 * LIGHT_RECORD_BYTES, LIGHT_RECORD_BYTES, last);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_EQ(last[0], 11);
    EXPECT_EQ(last[2], 33);
}

} // namespace
