// A no-world scene submitted through the export table: polygons and sprites drawn in sort order,
// autosprite quads facing the camera, visibility tests, and the limits of polygons and draw surfaces.
#include "frame/tess/TessGL.h"
#include "SceneView.h"
#include "ExpectDrop.h"
#include "LogCapture.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "renderer/assets/world/tr_world.h"

namespace {

using TessTest::Solid;

// Fixture for scenes drawn through the export table. The renderer is started once for the suite,
// so shaders, cvars and global state changed by one test stay changed for the next unless that
// test puts them back.
class Scene : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        const char* opaque = "\t\tmap textures/white.png\n";
        auto script = [](const char* name, const char* cull, const std::string& stage) {
            return std::string(name) + "\n{\n\t" + cull + "\n\t{\n" + stage + "\t}\n}\n";
        };
        // The one texture is plain white, so the colour a probe reads comes from the rgbGen
        // constant and the blend alone. scene/frontSided names no cull mode and so keeps the
        // default, which the culling test relies on.
        StartRenderer({{"scripts/scene.shader",
                        script("scene/red", "cull none", std::string(opaque) + "\t\trgbGen const ( 1 0 0 )\n") +
                            script("scene/blue", "cull none", std::string(opaque) + "\t\trgbGen const ( 0 0 1 )\n") +
                            script("scene/addGreen", "cull none",
                                   std::string(opaque) + "\t\tblendFunc GL_ONE GL_ONE\n\t\trgbGen const ( 0 1 0 )\n") +
                            script("scene/redDepth", "cull none\n\tsort 2", std::string(opaque) + "\t\trgbGen const ( 1 0 0 )\n") +
                            std::string("scene/frontSided\n{\n\t{\n\t\tmap textures/white.png\n\t}\n}\n") +
                            script("scene/sprite", "cull none", std::string(opaque) + "\t\trgbGen const ( 1 1 0 )\n")}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}}});
    }

    // A frame of one no-world scene; its commands have run, the frame waits for EndFrame.
    void RenderFrame(Vec3f origin, float yawDegrees, const std::function<void()>& fill) {
        // The frame is left open so that a test can probe pixels and read per-frame counters
        // first. Each call needs a matching EndFrame before the next frame begins.
        SceneView::Frame(*re, width, height, RDF_NOWORLDMODEL, fill, origin, yawDegrees);
    }
    void EndFrame() { re->EndFrame(nullptr, nullptr); }
    static void Square(int shader, float x, float y, float z, float s) { SceneView::Square(*re, shader, x, y, z, s); }
    // The whole window seen from the origin along +x, 90 degrees both ways.
    static refdef_t WholeWindow(int rdflags) {
        // The zeroed refdef puts the eye at the origin. The axes are forward, left and up, so a
        // positive y appears on the left half of the window.
        refdef_t fd{};
        fd.width = width;
        fd.height = height;
        fd.fov_x = fd.fov_y = 90;
        R_SetVec3(fd.viewaxis[0], {1, 0, 0});
        R_SetVec3(fd.viewaxis[1], {0, 1, 0});
        R_SetVec3(fd.viewaxis[2], {0, 0, 1});
        fd.rdflags = rdflags;
        return fd;
    }
    static void Sprite(int shader, Vec3f origin, float radius) {
        refEntity_t entity{};
        entity.reType = RT_SPRITE;
        R_SetVec3(entity.origin, origin);
        entity.radius = radius;
        entity.customShader = shader;
        // Full white and opaque, so the entity colour cannot darken a shader that makes use of it.
        for (uint8_t& c : entity.shaderRGBA) c = 255;
        re->AddRefEntityToScene(&entity);
    }
    int CenterX() const { return width / 2; }
    int CenterY() const { return height / 2; }
};

TEST_F(Scene, SurfacesDrawInSortOrderWhateverTheSubmissionOrder) {
    int red = Shader("scene/red"), green = Shader("scene/addGreen"), sprite = Shader("scene/sprite");
    // The same scene is submitted in both orders and must give the same pixels, so only the sort
    // can decide what is drawn first.
    for (bool opaqueFirst : {true, false}) {
        RenderFrame({0, 0, 0}, 0, [&] {
            if (!opaqueFirst) Square(green, 50, 0, 0, 10);
            Square(red, 100, 0, 0, 40);
            if (opaqueFirst) Square(green, 50, 0, 0, 10);
            Square(green, 150, 30, 0, 10);   // behind the red square: hidden by depth
            Sprite(sprite, {100, 60, 0}, 10);
        });
        std::string order = opaqueFirst ? "opaque first" : "blend first";
        // Yellow is red (1, 0, 0) plus green (0, 1, 0), which needs the red to be in the colour
        // buffer before the green is added to it.
        ExpectColor(Probe(CenterX(), CenterY()), {1, 1, 0}, "added green over red, " + order);
        ExpectColor(Probe(CenterX() - width * 30 / 200, CenterY()), {1, 0, 0}, "blend behind red hidden, " + order);
        // The offset takes the view to be 90 degrees wide: at distance 100 half the window covers
        // 100 units, so y = 60 lies width * 60 / 200 pixels from the centre. The red square does
        // not reach that far, so the sprite is seen alone.
        ExpectColor(Probe(CenterX() - width * 60 / 200, CenterY()), {1, 1, 0}, "sprite at +60 left, " + order);
        ExpectColor(Probe(10, 10), {0, 0, 0}, "background, " + order);
        EndFrame();
    }
}

TEST_F(Scene, AutospriteQuadsFaceTheCamera) {
    int blue = Shader("scene/blue");
    // An edge-on quad in the plane y = 0, long along z: invisible unless turned to the camera.
    polyVert_t quad[4]{};
    const float corners[4][3] = {{95, 0, -30}, {105, 0, -30}, {105, 0, 30}, {95, 0, 30}};
    for (int i = 0; i < 4; i++) {
        for (int c = 0; c < 3; c++) quad[i].xyz[c] = corners[i][c];
        for (uint8_t& c : quad[i].modulate) c = 255;
    }
    // This is the shader that the handle resolves to while drawing, so setting its mode here
    // changes the following frames without another script. It is shared by the suite and gets mode
    // 0 back at the end.
    shader_t* shader = R_GetShaderByHandle(blue);
    for (int mode : {0, 1, 2}) {
        shader->autoSpriteMode = mode;
        // Straight down the x axis, and from 20 units to the side looking back at the quad.
        struct View {
            Vec3f origin;
            float yaw;
        } views[] = {{{0, 0, 0}, 0}, {{100 - 80, 60, 0}, -36.8699f}};
        // The second eye is at (20, 60, 0). The quad's centre is then 80 ahead in x and -60 in y,
        // which is 100 units away at a yaw of atan(-60 / 80), about -36.87 degrees, so it falls on
        // the centre pixel again.
        for (const View& view : views) {
            RenderFrame(view.origin, view.yaw, [&] { re->AddPolyToScene(blue, 4, quad); });
            std::array<float, 4> center = Probe(CenterX(), CenterY());
            // Without autosprite only the straight view has an expected colour. From the side the
            // flat quad shows some of its face, so that combination is drawn but not checked.
            if (mode == 0 && view.yaw == 0) ExpectColor(center, {0, 0, 0}, "edge-on without autosprite");
            else if (mode != 0) ExpectColor(center, {0, 0, 1}, "autosprite " + std::to_string(mode) + " at yaw " + std::to_string(view.yaw));
            EndFrame();
        }
    }
    // Six vertexes are no set of quads: a warning, and the batch is dropped.
    shader->autoSpriteMode = 1;
    // The hexagon has radius 20 around the view axis and would cover the centre pixel if it were
    // drawn, so a black centre proves that the batch was dropped.
    std::vector<polyVert_t> hexagon(6);
    for (int i = 0; i < 6; i++) {
        hexagon[size_t(i)].xyz[0] = 100;
        hexagon[size_t(i)].xyz[1] = 20 * std::cos(float(i) * float(M_PI) / 3);
        hexagon[size_t(i)].xyz[2] = 20 * std::sin(float(i) * float(M_PI) / 3);
    }
    TestSupport::CapturedLog log;
    RenderFrame({0, 0, 0}, 0, [&] { re->AddPolyToScene(blue, 6, hexagon.data()); });
    ExpectColor(Probe(CenterX(), CenterY()), {0, 0, 0}, "odd autosprite batch dropped");
    EndFrame();
    EXPECT_TRUE(log.Contains("Autosprite shader scene/blue had odd vertex count"));
    shader->autoSpriteMode = 0;
}

TEST_F(Scene, VisTestsSeeThroughToTheOpaquePolygon) {
    // Vis tests are measured in the depth pass, which draws the depth variants of opaque shaders.
    int red = Shader("scene/red");
    shader_t* depth = R_GetShaderByHandle(Shader("scene/redDepth"));
    // The script's "sort 2" has to land on the depth sort value, or the shader would not serve as
    // a depth variant and the rest of the test would measure nothing.
    ASSERT_EQ(depth->sort, float(SS_DEPTH));
    // The link is made by hand and must be cleared at the end, or later tests that use scene/red
    // would draw its depth variant too.
    R_GetShaderByHandle(red)->depthShader = depth;
    qhandle_t front = re->RegisterVisTest(), behind = re->RegisterVisTest();
    ASSERT_GT(front, 0);
    ASSERT_GT(behind, 0);
    // The red square stands at x = 100, so one point lies 50 units in front of it and the other 50
    // units behind it, both on the view axis.
    const float frontPoint[3] = {50, 0, 0}, behindPoint[3] = {150, 0, 0};
    // Visibility is read after several frames rather than from the first one. glFinish waits until
    // the GL work of the frame is complete, so the outcome does not depend on how far the GPU lags
    // behind.
    for (int frame = 0; frame < 4; frame++) {
        RenderFrame({0, 0, 0}, 0, [&] {
            Square(red, 100, 0, 0, 40);
            re->AddVisTestToScene(front, frontPoint, 0, 2);
            re->AddVisTestToScene(behind, behindPoint, 0, 2);
        });
        glFinish();
        EndFrame();
    }
    EXPECT_NEAR(re->CheckVisibility(front), 1.0f, 0.01f);
    EXPECT_NEAR(re->CheckVisibility(behind), 0.0f, 0.01f);
    // Valid handles run from 1 to MAX_VISTESTS, which is 256, so 0 and 257 are the nearest values
    // outside the range. They count as not visible instead of raising an error.
    EXPECT_EQ(re->CheckVisibility(0), 0.0f);
    EXPECT_EQ(re->CheckVisibility(257), 0.0f);
    re->UnregisterVisTest(front);
    re->UnregisterVisTest(behind);
    R_GetShaderByHandle(red)->depthShader = nullptr;
}

TEST_F(Scene, BadPolygonSizesAreIgnoredWithOneWarningAndTheFrameDraws) {
    int red = Shader("scene/red");
    std::vector<polyVert_t> many(10000);
    for (polyVert_t& v : many) v.xyz[0] = 100;
    TestSupport::CapturedLog log;
    RenderFrame({0, 0, 0}, 0, [&] {
        // Three kinds of bad size: too few vertexes for a triangle, far too many, and a batch of
        // three polygons with one vertex each. Together they may log just one warning, and the
        // square after them must still be accepted.
        re->AddPolyToScene(red, 2, many.data());
        re->AddPolyToScene(red, 10000, many.data());
        re->AddPolysToScene(red, 1, many.data(), 3);
        Square(red, 100, 0, 0, 40);
    });
    ExpectColor(Probe(CenterX(), CenterY()), {1, 0, 0}, "the good polygon");
    EndFrame();
    EXPECT_EQ(log.Count("RE_AddPolyToScene: ignoring polygons"), 1);
}

TEST_F(Scene, AFullDrawSurfaceArrayStopsWithOneWarning) {
    int blue = Shader("scene/blue"), red = Shader("scene/red");
    // Static storage keeps the address valid for as long as the frame's records point at it.
    static int skipSurface = SF_SKIP;
    TestSupport::CapturedLog log;
    RenderFrame({0, 0, 0}, 0, [&] {
        Square(blue, 100, 0, 0, 40);
        // The view of the blue square is queued; more surfaces than the frame holds follow, as a
        // large world of a later view would add them.
        refdef_t fd = WholeWindow(RDF_NOWORLDMODEL);
        re->RenderScene(&fd);
        // The count is larger than MAX_DRAWSURFS. If the index wrapped round instead of stopping,
        // these records would overwrite the blue square's record, which is queued but not yet
        // drawn.
        for (int i = 0; i < 70000; i++) R_AddDrawSurf(&skipSurface, R_GetShaderByHandle(red), -1, 0);
    });
    ExpectColor(Probe(CenterX(), CenterY()), {0, 0, 1}, "the first view's surface was not overwritten");
    // The counter stops exactly at the limit. It is read before EndFrame because the scene
    // counters start again from zero for the next frame.
    EXPECT_EQ(sceneCounters.numDrawSurfs, MAX_DRAWSURFS);
    EndFrame();
    EXPECT_EQ(log.Count("draw surfaces are used up"), 1);
}

TEST_F(Scene, SceneBuffersKeepTheirLimits) {
    refEntity_t entity{};
    entity.reType = RT_SPRITE;
    re->BeginFrame();
    // One more than the limit: the last entity is dropped without an error and the count stays at
    // the maximum.
    for (int i = 0; i < MAX_REF_ENTITIES + 1; i++) re->AddRefEntityToScene(&entity);
    EXPECT_EQ(sceneCounters.numEntities, MAX_REF_ENTITIES);
    EndFrame();
    EXPECT_EQ(sceneCounters.numEntities, 0);
    // An unknown entity type is a caller's error and ends in a drop, unlike a full buffer, which
    // only ignores the addition.
    entity.reType = 3;
    EXPECT_DROP(re->AddRefEntityToScene(&entity), "RE_AddRefEntityToScene: bad reType 3");

    // Three polygons of 4 vertexes with 9 vertexes left: two fit, the limit is noted once.
    int red = Shader("scene/red");
    // The level is lowered to debug so that the messages checked below reach the capture, and is
    // set back to notice after the polygon checks.
    Cvar::SetValue("logs.level.default", "debug");
    TestSupport::CapturedLog log;
    re->BeginFrame();
    // Moving the counter imitates a nearly full buffer without filling it. The first two polygons
    // take 4 + 4 = 8 of the 9 vertexes, and the third needs 4 with 1 left.
    sceneCounters.numPolyVerts = r_maxpolyverts->intValue - 9;
    std::vector<polyVert_t> verts(12);
    re->AddPolysToScene(red, 4, verts.data(), 3);
    EXPECT_EQ(sceneCounters.numPolys, 2);
    EXPECT_EQ(log.Count("RE_AddPolyToScene: r_max_polys or r_max_polyverts reached"), 1);
    re->AddPolyToScene(0, 4, verts.data());
    EXPECT_TRUE(log.Contains("RE_AddPolyToScene: NULL poly shader"));
    EndFrame();
    Cvar::SetValue("logs.level.default", "notice");

    // A refused light still closes the range of the restricted light before it.
    bool realtime = glConfig2.realtimeLighting;
    // Forced on so that lights are accepted whatever the configuration of the machine. The old
    // value is kept and put back after the light checks.
    glConfig2.realtimeLighting = true;
    Cvar_Set("r_realtimeLightingCastShadows", "0");
    re->BeginFrame();
    const float origin[3] = {0, 0, 0};
    // The last argument makes this a restricted light: its range opens at the current entity
    // count, which is 0 here, and stays open until the next call that adds a light.
    re->AddLightToScene(origin, 100, 1, 1, 1, 1, 0, 2);
    entity.reType = RT_SPRITE;
    re->AddRefEntityToScene(&entity);
    re->AddRefEntityToScene(&entity);
    // The zero in place of 100 gets this light refused, but the call must still close the range
    // after entities 0 and 1. Otherwise the range would run on to whatever is added later.
    re->AddLightToScene(origin, 0, 1, 1, 1, 1, 0, 0);
    re->AddLightToScene(origin, 100, 3, 1, 1, 1, 0, 1);
    const trRefLight_t* lights = backEndData[tr.smpFrame]->lights;
    // Two lights are stored out of three calls, so the third call's light is lights[1].
    ASSERT_EQ(sceneCounters.numLights, 2);
    EXPECT_EQ(lights[0].restrictInteractionFirst, 0);
    EXPECT_EQ(lights[0].restrictInteractionLast, 1);
    EXPECT_TRUE(lights[0].noShadows);
    // The inverse light stores its scale of 3 negated. It also keeps its shadows although the cvar
    // is 0, while the ordinary light before it loses them.
    EXPECT_EQ(lights[1].scale, -3.0f);
    EXPECT_TRUE(lights[1].inverseShadows);
    EXPECT_FALSE(lights[1].noShadows);
    EndFrame();
    Cvar_Set("r_realtimeLightingCastShadows", "1");
    glConfig2.realtimeLighting = realtime;

    // 256 registered tests; the next is refused; a freed handle is handed out again.
    std::vector<qhandle_t> handles;
    // Handles are the slot number plus one, so the first is 1 and the last equals MAX_VISTESTS.
    // That leaves 0 free to mean refused.
    for (int i = 0; i < MAX_VISTESTS; i++) handles.push_back(re->RegisterVisTest());
    EXPECT_EQ(handles.front(), 1);
    EXPECT_EQ(handles.back(), MAX_VISTESTS);
    EXPECT_EQ(re->RegisterVisTest(), 0);
    EXPECT_TRUE(log.Contains("RE_RegisterVisTest - MAX_VISTESTS hit"));
    re->UnregisterVisTest(7);
    EXPECT_EQ(re->RegisterVisTest(), 7);
    // Handle 7 was given out again, so the list matches the registered tests once more and each is
    // released once. Leftover tests would take slots from the rest of the suite.
    for (qhandle_t handle : handles) re->UnregisterVisTest(handle);
    EXPECT_EQ(tr.numVisTests, 0);
}

TEST_F(Scene, BotDebugStreamsDrawWarnOrDrop) {
    // Joins raw memory pieces in the order given, with no padding between them. The stream is
    // packed, so a struct copied whole could add gaps that the reader does not expect.
    auto bytes = [](std::initializer_list<std::pair<const void*, size_t>> parts) {
        std::vector<char> out;
        for (auto [data, size] : parts) out.insert(out.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
        return out;
    };
    // The first byte of each command selects it, and begin carries one more byte as its argument.
    // The value 9 is no command at all.
    const uint8_t begin[2] = {0, 1}, vertex = 3, end = 1, stop = 5, bad = 9;
    const float size = 2.0f;
    const float points[3][3] = {{100, -10, 0}, {100, 10, 0}, {100, 0, 10}};
    const uint32_t white = 0xffffffffu;
    // The stream is 6 bytes for begin and its size, 17 for each of the three vertexes (1 command,
    // 12 position, 4 colour) and 2 for end and stop, 59 in all.
    std::vector<char> lines = bytes({{begin, 2}, {&size, 4}});
    for (const auto& p : points) {
        std::vector<char> v = bytes({{&vertex, 1}, {p, 12}, {&white, 4}});
        lines.insert(lines.end(), v.begin(), v.end());
    }
    std::vector<char> tail = bytes({{&end, 1}, {&stop, 1}});
    lines.insert(lines.end(), tail.begin(), tail.end());

    Cvar_Set("r_debugSurface", "1");
    TestSupport::CapturedLog log;
    re->SendBotDebugDrawCommands(lines);
    // Taken before the frame, so the difference is what an otherwise empty scene draws: exactly
    // one call for the whole triangle.
    int draws = backEnd.pc.c_drawElements;
    RenderFrame({0, 0, 0}, 0, [] {});
    EXPECT_EQ(backEnd.pc.c_drawElements, draws + 1);
    EndFrame();
    EXPECT_FALSE(log.Contains("malformed bot debug draw commands"));

    // An unknown command only warns, and the frame goes on to its end. Data that runs out inside a
    // command, as in the next stream, drops instead.
    re->SendBotDebugDrawCommands(bytes({{&bad, 1}}));
    RenderFrame({0, 0, 0}, 0, [] {});
    EndFrame();
    EXPECT_TRUE(log.Contains("malformed bot debug draw commands"));

    // A vertex cut short after its command byte.
    re->SendBotDebugDrawCommands(bytes({{begin, 2}, {&size, 4}, {&vertex, 1}, {points[0], 6}}));
    EXPECT_DROP(RenderFrame({0, 0, 0}, 0, [] {}), "IPC: Unexpected end of message");
    // The drop happens in the middle of a batch. Vertexes left in the tessellator would be drawn
    // as part of the next surface, so the count has to be back at zero.
    EXPECT_EQ(tess.numVertexes, 0);
    // The drop left RenderFrame early, so the frame is still open. Its commands are flushed and
    // the frame is ended here to let the next one begin normally.
    R_FlushRenderCommands();
    EndFrame();
    Cvar_Set("r_debugSurface", "0");
    // The stream is kept from frame to frame, so an empty one replaces the broken one before other
    // tests render.
    re->SendBotDebugDrawCommands({});
}

// The area mask follows each scene, except a sky-portal scene once the world has its sky nodes.
TEST_F(Scene, ASkyPortalSceneWithSkyNodesKeepsTheAreaMask) {
    worldNode_t leaf{};
    leaf.area = 0;
    // The world is copied whole because its nodes are about to point at a local leaf. The copy
    // must be put back before the leaf goes out of scope.
    const world_t saved = s_worldData;
    s_worldData.nodes = &leaf;
    s_worldData.numNodes = 1;
    renderState.world = &s_worldData;
    struct Case {
        int rdflags;
        int skyNodes;
        uint8_t mask;
        uint8_t expected;
    } cases[] = {{0, 0, 0x01, 0x01}, {RDF_SKYBOXPORTAL, 1, 0x02, 0x01}, {RDF_SKYBOXPORTAL, 0, 0x04, 0x04}, {0, 1, 0x08, 0x08}};
    for (const Case& c : cases) {
        s_worldData.numSkyNodes = c.skyNodes;
        s_worldData.skyNodes[0] = &leaf;
        re->BeginFrame();
        re->ClearScene();
        refdef_t fd = WholeWindow(c.rdflags);
        fd.areamask[0] = c.mask;
        re->RenderScene(&fd);
        R_FlushRenderCommands();
        EXPECT_EQ(tr.refdef.areamask[0], c.expected) << "rdflags " << c.rdflags << ", sky nodes " << c.skyNodes;
        re->EndFrame(nullptr, nullptr);
    }
    renderState.world = nullptr;
    s_worldData = saved;
    // The mask lives in the global refdef and outlasts the frame, so it is cleared by hand for the
    // tests that follow.
    std::memset(tr.refdef.areamask, 0, sizeof(tr.refdef.areamask));
}

// r_showCubeProbeFace renders the chosen face of a probe as one more scene of the frame.
TEST_F(Scene, ACubeProbeFaceIsShownAsOneMoreScene) {
    worldNode_t leaf{};
    const world_t saved = s_worldData;
    s_worldData.nodes = &leaf;
    s_worldData.numNodes = 1;
    renderState.world = &s_worldData;
    cubemapProbe_t probe{{0, 0, 0}, nullptr};
    // The list holds the address of a local probe and has to be emptied before the test returns.
    cubeProbes.probes = {&probe};
    // Sets the cvar at once, where an ordinary set of a latched cvar would wait for a restart.
    R_SetCvarUnlatched(Cvar_Find("r_reflectionMapping"), "1");
    struct Case {
        const char* face;
        int rdflags;
        int scenes;
        bool warned;
    } cases[] = {{"-1", 0, 1, false}, {"5", 0, 2, false}, {"5", RDF_NOCUBEMAP, 1, false}, {"6", 0, 1, true}};
    for (const Case& c : cases) {
        Cvar::SetValue("r_showCubeProbeFace", c.face);
        TestSupport::CapturedLog log;
        re->BeginFrame();
        re->ClearScene();
        refdef_t fd = WholeWindow(c.rdflags);
        re->RenderScene(&fd);
        // Copied before the flush and EndFrame, so that nothing they do to the counter can affect
        // the check.
        const int scenes = tr.sceneCount;   // counted from the frame's start
        R_FlushRenderCommands();
        re->EndFrame(nullptr, nullptr);
        EXPECT_EQ(scenes, c.scenes) << "r_showCubeProbeFace " << c.face << ", rdflags " << c.rdflags;
        EXPECT_EQ(log.Contains("Cube probe face out of range! (1/1)"), c.warned) << "r_showCubeProbeFace " << c.face;
    }
    Cvar::SetValue("r_showCubeProbeFace", "-1");
    R_SetCvarUnlatched(Cvar_Find("r_reflectionMapping"), "0");
    cubeProbes.probes.clear();
    renderState.world = nullptr;
    s_worldData = saved;
}

// Model entities that pass their cull are lit once per frame; without a world the light is the default.
TEST_F(Scene, EntitiesInViewTakeTheirLighting) {
    // A box of 20 units centred on the entity gives the cull real bounds to test, with no brush
    // surfaces needed.
    worldSubmodel_t brush{};
    brush.mins = {-10, -10, -10};
    brush.maxs = {10, 10, 10};
    model_t* model = R_AllocModel();
    ASSERT_NE(model, nullptr);
    model->type = MOD_BSP;
    model->bsp = &brush;
    re->BeginFrame();
    re->ClearScene();
    struct Case {
        Vec3f origin;
        int renderfx;
        bool lit;
        float ambientRed;
    } cases[] = {{{100, 0, 0}, 0, true, 64 / 255.0f}, {{100, 30, 0}, RF_MINLIGHT, true, 64 / 255.0f + 0.125f},
                 {{-100, 0, 0}, 0, false, 0}, {{100, 0, 0}, RF_THIRD_PERSON, true, 64 / 255.0f}};
    for (const Case& c : cases) {
        refEntity_t entity{};
        entity.reType = RT_MODEL;
        entity.hModel = model->index;
        R_SetVec3(entity.origin, c.origin);
        R_SetVec3(entity.axis[0], {1, 0, 0});
        R_SetVec3(entity.axis[1], {0, 1, 0});
        R_SetVec3(entity.axis[2], {0, 0, 1});
        entity.renderfx = c.renderfx;
        re->AddRefEntityToScene(&entity);
    }
    refdef_t fd = WholeWindow(RDF_NOWORLDMODEL);
    re->RenderScene(&fd);
    // Entities are stored in the order they were added, from index 0 of the new frame, so entity i
    // belongs to case i. They are read before EndFrame, while this frame's data is still current.
    const trRefEntity_t* entities = backEndData[tr.smpFrame]->entities;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(entities[i].lightingCalculated, cases[i].lit) << "entity " << i;
        if (cases[i].lit) { EXPECT_FLOAT_EQ(entities[i].ambientLight.x, cases[i].ambientRed) << "entity " << i; }
    }
    EXPECT_FLOAT_EQ(entities[0].directedLight.y, 232 / 255.0f);
    R_FlushRenderCommands();
    re->EndFrame(nullptr, nullptr);
}

TEST_F(Scene, AViewWithoutAWorldHasAFarPlaneOf2048AndLogarithmicShadowSplits) {
    int red = Shader("scene/red");
    // The eye is moved to x = 10 so that distances from the eye and from the world origin differ.
    // A split measured from the wrong point would then be off by 10.
    RenderFrame({10, 0, 0}, 0, [&] { Square(red, 100, 0, 0, 40); });
    const viewParms_t& view = tr.viewParms;
    EXPECT_EQ(view.zFar, 2048.0f);
    EXPECT_EQ(view.zNear, 3.0f);
    ASSERT_EQ(view.numShadowSplits, 3);
    // Split i ends at 0.9 n (f/n)^t 1.005 + 0.1 (n + t (f - n)), t = i / 3, measured from the eye.
    for (int i = 1; i <= 3; i++) {
        float t = float(i) / 3;
        // For split 1, t = 1/3 gives about 23.9 + 68.5 = 92.4. For split 3 the factor 1.005 pushes
        // the end slightly past the far plane, to about 2057.
        float expected = 0.9f * 3 * std::pow(2048.0f / 3, t) * 1.005f + 0.1f * (3 + t * 2045);
        const Plane& far = view.frustums[i][5];
        // The far plane faces back along -x, so its distance is minus the world x. Split 1 ends
        // near x = 102.4 and has distance -102.4; negating it and taking off the eye's 10 gives
        // 92.4.
        EXPECT_NEAR(-far.distance - 10.0f, expected, 0.01f * expected) << "split " << i;
        EXPECT_EQ(far.normal, (Vec3f{-1, 0, 0}));
        // Each later split begins at 0.995 of the previous end, about 91.9 for split 2, so
        // neighbours overlap slightly and leave no gap between them.
        if (i > 1) { EXPECT_NEAR(view.frustums[i][4].distance - 10.0f, 0.995f * -(view.frustums[i - 1][5].distance + 10.0f), 0.5f); }
    }
    EndFrame();
}

TEST_F(Scene, SwappedCullEntitiesTurnFrontSidedShadersBackSided) {
    struct Case {
        const char* shader;
        // The swap turns front-sided culling into back-sided, while a "cull none" shader has no
        // side to swap and stays two-sided. The middle case shows that the first result comes from
        // the flag and not from the shader.
        int renderfx, expected;
    } cases[] = {{"scene/frontSided", RF_SWAPCULL, CT_BACK_SIDED}, {"scene/frontSided", 0, CT_FRONT_SIDED},
                 {"scene/sprite", RF_SWAPCULL, CT_TWO_SIDED}};
    for (const Case& c : cases) {
        int shader = Shader(c.shader);
        RenderFrame({0, 0, 0}, 0, [&] {
            refEntity_t entity{};
            entity.reType = RT_SPRITE;
            entity.renderfx = c.renderfx;
            R_SetVec3(entity.origin, {100, 0, 0});
            entity.radius = 10;
            entity.customShader = shader;
            re->AddRefEntityToScene(&entity);
        });
        // The sprite is the only thing in the scene, so the culling state left after its commands
        // have run is the one it was drawn with. It is read before EndFrame can change it.
        EXPECT_EQ(glState.faceCulling, c.expected) << c.shader << " renderfx " << c.renderfx;
        EndFrame();
    }
}

} // namespace
