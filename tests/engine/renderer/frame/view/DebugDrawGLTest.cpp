// The debug batch and the overlays drawn at the end of a view's main pass.
#include <functional>

#include "frame/tess/TessGL.h"
#include "ViewCommands.h"
#include "renderer/frame/scene/tr_light.h"
#include "renderer/frame/view/tr_view.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/assets/world/tr_world.h"

namespace {

using TessTest::Solid;

// Draws debug primitives and overlays, then reads the window back to see whether their colours
// appear. Most tests build a ViewTest::View, turn on one overlay cvar, draw the view between
// BeginFrame and EndFrame, and count or probe pixels before the frame ends. Each overlay is also
// drawn in a state where it should be absent, so a match cannot come from the scene itself. The
// renderer is shared by the suite and there is no TearDown here, so each test restores the cvars
// and globals it changes.
class DebugDraw : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        // The constant 0.25 is stored as 64 of 255, a grey that is easily told from white outlines
        // and from the black clear colour.
        StartRenderer({{"scripts/debug.shader", "debug/dim\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( 0.25 0.25 0.25 )\n\t}\n}\n"}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}}});
    }
    static void Set(const char* name, const char* value) { R_SetCvarUnlatched(Cvar_Find(name), value); }

    // Pixels of the colour inside the rectangle (top-down rows, ends included).
    static int Count(std::array<float, 3> color, int x0, int y0, int x1, int y1) {
        // Both ends belong to the rectangle, so 10 to 12 is three pixels wide.
        const int w = x1 - x0 + 1, h = y1 - y0 + 1;
        std::vector<unsigned char> pixels(size_t(w * h * 4));
        // GL counts rows from the bottom, so the read starts at the rectangle's lowest row, y1.
        // The rows arrive upside down, which makes no difference to a count.
        glReadPixels(x0, height - 1 - y1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            bool match = true;
            // The tolerance is about 7 of 255 levels per channel; alpha is ignored.
            for (size_t c = 0; c < 3; c++) match = match && std::fabs(pixels[i + c] / 255.0f - color[c]) < 0.03f;
            n += match;
        }
        return n;
    }
    // Renders the view over black with the overlay's cvar at the value.
    static void DrawOver(const char* cvar, const char* value, const std::function<void(ViewTest::View&)>& fill) {
        // The overlay's cvar is left at this value and the frame is left open: the caller reads
        // the pixels, ends the frame and resets the cvar.
        Set(cvar, value);
        Cvar_Set("r_clear", "1");   // the view's own target keeps the last frame otherwise
        ViewTest::View view(width, height);
        // The caller's changes come after the view is constructed, so they override its defaults.
        fill(view);
        re->BeginFrame();
        // glClear obeys the scissor, so it is opened to the whole window first; otherwise pixels
        // of an earlier frame could survive and be counted.
        GL_Scissor(0, 0, width, height);
        GL_ClearColor(0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ViewTest::Draw(view);
        Cvar_Set("r_clear", "0");
    }
    // It also marks a case without a fixed colour, since an empty initialiser compares equal to
    // it.
    static constexpr std::array<float, 3> black{0, 0, 0};
};

TEST_F(DebugDraw, AFullQuadBatchIsDrawnBeforeTheNextVertex) {
    Begin2D(0);
    DebugDrawBegin(3, 1);
    const Vec3f corner{10, 10, 0};
    uint32_t white = 0xffffffffu;
    // 9996 vertexes are 2499 quads. One more quad would bring the batch to 10000, which
    // Tess_CheckOverflow treats as full. All corners are the same point, so nothing visible is
    // drawn.
    for (int i = 0; i < 9996; i++) DebugDrawVertex(corner, white, nullptr);
    EXPECT_EQ(tess.numVertexes, 9996);
    // Each quad becomes two triangles: 2499 * 6 = 14994 indexes.
    EXPECT_EQ(tess.numIndexes, 9996 / 4 * 6) << "whole quads only";
    const int draws = backEnd.pc.c_drawElements;
    // Vertex 9997 finds the batch full, so the batch is drawn and this vertex becomes the first of
    // the next one.
    DebugDrawVertex(corner, white, nullptr);
    EXPECT_EQ(backEnd.pc.c_drawElements, draws + 1) << "the full batch was drawn";
    EXPECT_EQ(tess.numVertexes, 1);
    // Indexes are added when a quad's fourth vertex arrives, so a lone vertex has none.
    EXPECT_EQ(tess.numIndexes, 0);
    DebugDrawEnd();
    EXPECT_EQ(tess.numVertexes, 0);
}

TEST_F(DebugDraw, LightScissorsAreOutlinedIntoTheView) {
    // The rectangle covers columns 100 to 149 and window rows 100 to 139, counted from the bottom.
    interaction_t interaction{};
    interaction.scissorX = 100;
    interaction.scissorY = 100;
    interaction.scissorWidth = 50;
    interaction.scissorHeight = 40;
    for (const char* on : {"0", "1"}) {
        Set("r_showLightScissors", on);
        ViewTest::View view(width, height);
        // The interaction list hangs on the refdef while its length is in the view parms, so both
        // have to be set.
        view.refdef.interactions = &interaction;
        view.parms.numInteractions = 1;
        // The dim square lies behind the outline, so a pixel the overlay leaves alone reads
        // 64/255.
        view.Square(R_GetShaderByHandle(Shader("debug/dim")), 0, 0, 100, 300);
        re->BeginFrame();
        ViewTest::Draw(view);
        // Window rows count from the bottom; Probe counts from the top.
        const std::array<float, 3> dim{64 / 255.0f, 64 / 255.0f, 64 / 255.0f}, white{1, 1, 1};
        const bool shown = on[0] == '1';
        ExpectColor(Probe(100, height - 1 - 100), shown ? white : dim, std::string("corner, r_showLightScissors ") + on);
        // Column 149 is the last one inside: 100 + 50 - 1. Row 120 keeps the probe away from the
        // corners.
        ExpectColor(Probe(149, height - 1 - 120), shown ? white : dim, std::string("right edge, r_showLightScissors ") + on);
        ExpectColor(Probe(125, height - 1 - 120), dim, std::string("inside, r_showLightScissors ") + on);
        // Probing comes before EndFrame because the back buffer's contents are not dependable
        // after a swap.
        re->EndFrame(nullptr, nullptr);
    }
    Set("r_showLightScissors", "0");
}

TEST_F(DebugDraw, LightTransformsOutlineEachLight) {
    trRefLight_t light{};
    light.rlType = RL_OMNI;
    // The box is centred on the view axis with its near face 80 units ahead, and its left edge is
    // 40 units off centre.
    light.worldBounds = {{-40, -30, -120}, {40, 30, -80}};
    light.shadowLOD = 7;
    Cvar_Set("r_clear", "1");
    struct Case {
        const char* name;
        std::array<float, 3> color;   // lines are drawn without blending
    } cases[] = {{"r_showLightTransforms", {0, 0, 1}}, {"r_showShadowLod", {0.5f, 0.5f, 0.5f}}};   // LOD 7 is grey
    for (const Case& c : cases) {
        const char* name = c.name;
        Set(name, "1");
        ViewTest::View view(width, height);
        view.refdef.lights = &light;
        view.refdef.numLights = 1;
        re->BeginFrame();
        GL_ClearColor(0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ViewTest::Draw(view);
        // The box's near face at depth 80: its left edge sits 40 units left of the centre.
        const int edgeX = int(float(width) / 2 - 40.0f / (80.0f * float(width) / float(height)) * float(width) / 2);
        // At depth 80 the view is 80 * width / height units wide on each side of the centre. In a
        // 640 by 480 window that is about 106.7, so the edge falls at 320 - 40 / 106.7 * 320 =
        // 200.
        int lit = 0;
        // Two pixels of slack on each side absorb the rounding of the edge position and of line
        // rasterisation.
        for (int dx = -2; dx <= 2; dx++) {
            std::array<float, 4> got = Probe(edgeX + dx, height / 2);
            bool match = true;
            for (int i = 0; i < 3; i++) match = match && std::fabs(got[size_t(i)] - c.color[size_t(i)]) < 0.03f;
            lit += match;
        }
        EXPECT_GT(lit, 0) << name << ": the box outline is drawn in its colour";
        ExpectColor(Probe(width / 2, height / 2), {0, 0, 0}, std::string(name) + ": nothing inside");
        re->EndFrame(nullptr, nullptr);
        // Turned off before the next case, so that each colour can come from its own overlay
        // alone.
        Set(name, "0");
    }
    Cvar_Set("r_clear", "0");
}

// An overlay's outline colour around the point where the thing it shows sits (the view centre), and
// nothing there with its cvar off.
TEST_F(DebugDraw, OverlaysShowWhatTheViewHolds) {
    // These objects are static so that the lambdas in the case table can use them without
    // capturing anything.
    static trRefEntity_t entity{};
    entity.e.axis[0] = {1, 0, 0};
    entity.e.axis[1] = {0, 1, 0};
    entity.e.axis[2] = {0, 0, 1};
    entity.e.origin = {0, 0, -100};
    entity.e.skeleton.type = SK_ABSOLUTE;
    entity.e.skeleton.numBones = 2;
    entity.e.skeleton.scale = 1;
    // A parent of -1 marks the root. The second bone sits 40 units above it, so the line between
    // them starts at the view centre and has a visible length.
    entity.e.skeleton.bones[0].parentIndex = -1;
    entity.e.skeleton.bones[1].parentIndex = 0;
    entity.e.skeleton.bones[1].t.translation = {0, 40, 0};
    static srfGeneric_t face{};
    face.surfaceType = SF_FACE;
    face.mins = {-20, -20, -120};
    face.maxs = {20, 20, -80};
    face.origin = {0, 0, -100};
    static interaction_t interaction{};
    interaction.entity = &tr.worldEntity;
    // A surface is passed as a pointer to its leading type integer, here the SF_FACE set above.
    interaction.surface = reinterpret_cast<int*>(&face);
    static trRefLight_t projected{};
    projected.rlType = RL_PROJ;
    projected.transformMatrix = Matrix4Identity();
    projected.projTarget = {0, 0, -100};
    projected.projUp = projected.projRight = projected.projTarget;

    // An empty colour accepts anything that is not black. With shown false the overlay must stay
    // absent even when its cvar is on.
    struct Case {
        const char* cvar;
        std::array<float, 3> color;
        std::function<void(ViewTest::View&)> fill;
        bool shown;
    } cases[] = {
        {"r_showEntityTransforms", {1, 1, 0}, [](ViewTest::View& v) { v.refdef.entities = &entity, v.refdef.numEntities = 1; }, true},
        {"r_showSkeleton", {}, [](ViewTest::View& v) { v.refdef.entities = &entity, v.refdef.numEntities = 1; }, true},
        {"r_showLightInteractions", {0.5f, 0.5f, 0.5f},
         [](ViewTest::View& v) { v.refdef.interactions = &interaction, v.parms.numInteractions = 1; }, true},
        {"r_showLightTransforms", {0, 0, 1}, [](ViewTest::View& v) { v.refdef.lights = &projected, v.refdef.numLights = 1; }, true},
        // Third-person entities only show in portal views.
        {"r_showEntityTransforms", {1, 1, 0},
         [](ViewTest::View& v) {
             // The copy is made when the lambda first runs, after entity has been filled. It is
             // static because the view keeps its address after the lambda returns.
             static trRefEntity_t hidden = entity;
             hidden.e.renderfx = RF_THIRD_PERSON;
             v.refdef.entities = &hidden, v.refdef.numEntities = 1;
         },
         false},
    };
    // Pixels are counted in a square of 81 by 81, 6561 in all, around the view centre.
    const int cx = width / 2, cy = height / 2, r = 40;
    for (const Case& c : cases) {
        for (const char* value : {"0", "1"}) {
            DrawOver(c.cvar, value, c.fill);
            const bool on = value[0] == '1' && c.shown;
            // The skeleton's colour is free: anything but black counts.
            const int lit = c.color == black ? (2 * r + 1) * (2 * r + 1) - Count(black, cx - r, cy - r, cx + r, cy + r)
                                             : Count(c.color, cx - r, cy - r, cx + r, cy + r);
            // For the skeleton, lit is 6561 minus the black pixels; for the other cases it is the
            // number of pixels in the expected colour.
            if (on) EXPECT_GT(lit, 0) << c.cvar << " " << value;
            else EXPECT_EQ(lit, 0) << c.cvar << " " << value << (c.shown ? "" : " (not for this view)");
            re->EndFrame(nullptr, nullptr);
        }
        Set(c.cvar, "0");
    }
}

TEST_F(DebugDraw, CubeProbesShowTheirImageAndTheNearestTwoInGreenAndRed) {
    // A white cube image reflects white whatever the direction.
    cubemapProbe_t nearest{{0, 0, -100}, builtinImages.whiteCubeImage}, second{{60, 0, -100}, nullptr};
    // A probe has to be entered twice, in the list and in the hash bucket of its origin. Both hold
    // pointers to these locals, so they must be emptied before the test returns.
    cubeProbes.probes = {&nearest, &second};
    cubeProbes.hashTable.assign(CUBE_HASH_SIZE, {});
    for (cubemapProbe_t* probe : cubeProbes.probes) cubeProbes.hashTable[size_t(R_CubeProbeHash(probe->origin))].push_back(probe);
    // The reflection program is only built with reflection mapping on.
    Set("r_reflectionMapping", "1");
    // Programs already built do not follow the cvar, so they are all shut down and built again
    // after it changes.
    GLSL_ShutdownPrograms();
    GLSL_InitPrograms(false);
    ASSERT_NE(gl_reflectionShader, nullptr);
    // From z -95 the first probe is 5 units away and the second about 60.2, which settles which of
    // them is nearest.
    const auto fill = [](ViewTest::View& v) { v.parms.orientation.origin = {0, 0, -95}; };
    const int cx = width / 2, cy = height / 2;
    for (int rdflags : {0, int(RDF_NOCUBEMAP)}) {
        for (const char* value : {"0", "1"}) {
            DrawOver("r_showCubeProbes", value, [&](ViewTest::View& v) { fill(v), v.refdef.rdflags = rdflags; });
            const bool on = value[0] == '1' && rdflags == 0;
            // Green is looked for around the centre, where the nearest probe is, and red to the
            // right of it, on the side of the second.
            const int green = Count({0, 1, 0}, cx - 30, cy - 30, cx + 30, cy + 30);
            const int red = Count({1, 0, 0}, cx + 30, cy - 30, width - 1, cy + 30);
            EXPECT_EQ(green > 0, on) << "nearest, r_showCubeProbes " << value << " rdflags " << rdflags;
            EXPECT_EQ(red > 0, on) << "second, r_showCubeProbes " << value << " rdflags " << rdflags;
            // The block is 5 by 5, so a count of 25 means the probe's image fills it completely.
            EXPECT_EQ(Count({1, 1, 1}, cx - 2, cy - 2, cx + 2, cy + 2) == 25, on) << "the probe's own image, r_showCubeProbes " << value;
            if (on) { EXPECT_EQ(Count({1, 1, 1}, cx + 40, cy - 2, cx + 44, cy + 2), 0) << "no image for a probe not rendered"; }
            re->EndFrame(nullptr, nullptr);
        }
    }
    Set("r_showCubeProbes", "0");
    Set("r_reflectionMapping", "0");
    GLSL_ShutdownPrograms();
    GLSL_InitPrograms(false);
    // The list and the table must not keep the addresses of the two local probes.
    cubeProbes.probes.clear();
    cubeProbes.hashTable.clear();
}

TEST_F(DebugDraw, BspNodesOverviewTellsVisibleLeavesFromHidden) {
    // A root node split into two leaves with surfaces; the second leaf is outside the view's cluster set.
    worldNode_t nodes[3]{};
    // Contents of -1 mark this as a decision node; the other two entries keep 0 and are leaves.
    nodes[0].contents = -1;
    // The root reaches 600 units out and the leaves 512, so its outline does not coincide with
    // theirs and each colour can be found separately.
    nodes[0].mins = {-600, -600, -64};
    nodes[0].maxs = {600, 600, 64};
    nodes[1].mins = {-512, -512, -64};
    nodes[1].maxs = {0, 512, 64};
    nodes[2].mins = {0, -512, -64};
    nodes[2].maxs = {512, 512, 64};
    nodes[1].numMarkSurfaces = nodes[2].numMarkSurfaces = 1;
    // The first leaf keeps its zeroed counts; -7 gives the second a value that does not match the
    // view's, so it is taken as hidden.
    for (int& count : nodes[2].visCounts) count = -7;
    nodes[0].children[0] = &nodes[1];
    nodes[0].children[1] = &nodes[2];
    nodes[1].parent = nodes[2].parent = &nodes[0];
    // The whole struct is saved because the fields set below point into a local array, which must
    // not stay in the global after the test.
    const world_t saved = s_worldData;
    s_worldData.nodes = nodes;
    s_worldData.numNodes = 3;
    s_worldData.numDecisionNodes = 1;
    renderState.world = &s_worldData;

    struct Case {
        const char* value;
        int rdflags;
        // Value 1 shows leaves and nodes, 2 the leaves alone and 3 the nodes alone. A view without
        // the world model shows neither, whatever the value.
        bool leaves, node;
    } cases[] = {{"0", 0, false, false}, {"1", 0, true, true}, {"2", 0, true, false}, {"3", 0, false, true}, {"1", RDF_NOWORLDMODEL, false, false}};
    // The overview's window: 300 pixels square, 20 from the left and 90 up from the bottom.
    const int x0 = 20, x1 = 319, y0 = height - 390, y1 = height - 91;
    // Both rectangle ends are included: columns 20 to 319 and rows height - 390 to height - 91 are
    // 300 each, with 90 rows left below.
    for (const Case& c : cases) {
        DrawOver("r_showBspNodes", c.value, [&](ViewTest::View& v) { v.refdef.rdflags = c.rdflags; });
        const std::string what = std::string("r_showBspNodes ") + c.value + " rdflags " + std::to_string(c.rdflags);
        // Visible leaves are yellow, hidden ones grey and decision nodes cyan; both kinds of leaf
        // appear or vanish together.
        EXPECT_EQ(Count({1, 1, 0}, x0, y0, x1, y1) > 0, c.leaves) << what << ": visible leaf";
        EXPECT_EQ(Count({0.5f, 0.5f, 0.5f}, x0, y0, x1, y1) > 0, c.leaves) << what << ": hidden leaf";
        EXPECT_EQ(Count({0, 1, 1}, x0, y0, x1, y1) > 0, c.node) << what << ": node";
        re->EndFrame(nullptr, nullptr);
    }
    Set("r_showBspNodes", "0");
    // The world pointer is cleared and the saved struct put back, so nothing global refers to the
    // local nodes any more.
    renderState.world = nullptr;
    s_worldData = saved;
}

} // namespace
