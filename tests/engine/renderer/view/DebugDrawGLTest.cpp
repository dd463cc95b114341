// The debug batch and the overlays drawn at the end of a view's main pass.
#include "../tess/TessGL.h"
#include "ViewCommands.h"
#include "renderer/view/tr_view.h"

namespace {

using TessTest::Solid;

class DebugDraw : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        // The stage's constant 0.25 on a white texture gives 0.25 * 255 = 63.75, which the window
        // stores as 64. That is the dim grey the scissor test compares with.
        StartRenderer({{"scripts/debug.shader", "debug/dim\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( 0.25 0.25 0.25 )\n\t}\n}\n"}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}}});
    }
    static void Set(const char* name, const char* value) { R_SetCvarUnlatched(Cvar_Find(name), value); }
};

TEST_F(DebugDraw, AFullQuadBatchIsDrawnBeforeTheNextVertex) {
    Begin2D(0);
    DebugDrawBegin(3, 1);
    const Vec3f corner{10, 10, 0};
    uint32_t white = 0xffffffffu;
    // All vertices share one corner, since only the counts matter. 9996 vertices make 2499 quads
    // of 6 indexes, 14994 in all.
    for (int i = 0; i < 9996; i++) DebugDrawVertex(corner, white, nullptr);
    EXPECT_EQ(tess.numVertexes, 9996);
    EXPECT_EQ(tess.numIndexes, 9996 / 4 * 6) << "whole quads only";
    const int draws = backEnd.pc.c_drawElements;
    DebugDrawVertex(corner, white, nullptr);
    EXPECT_EQ(backEnd.pc.c_drawElements, draws + 1) << "the full batch was drawn";
    // The vertex that found the batch full opens the next one. It has no indexes yet, because
    // these are added once four vertices complete a quad.
    EXPECT_EQ(tess.numVertexes, 1);
    EXPECT_EQ(tess.numIndexes, 0);
    DebugDrawEnd();
    EXPECT_EQ(tess.numVertexes, 0);
}

TEST_F(DebugDraw, LightScissorsAreOutlinedIntoTheView) {
    // The rectangle covers columns 100 to 149 and rows 100 to 139, so 149 is its last column and
    // (125, 120) its middle.
    interaction_t interaction{};
    interaction.scissorX = 100;
    interaction.scissorY = 100;
    interaction.scissorWidth = 50;
    interaction.scissorHeight = 40;
    for (const char* on : {"0", "1"}) {
        Set("r_showLightScissors", on);
        ViewTest::View view(width, height);
        view.refdef.interactions = &interaction;
        view.parms.numInteractions = 1;
        // A dim square lies under the whole rectangle, so a white pixel can only come from the
        // outline.
        view.Square(R_GetShaderByHandle(Shader("debug/dim")), 0, 0, 100, 300);
        re->BeginFrame();
        ViewTest::Draw(view);
        // Window rows count from the bottom; Probe counts from the top.
        const std::array<float, 3> dim{64 / 255.0f, 64 / 255.0f, 64 / 255.0f}, white{1, 1, 1};
        const bool shown = on[0] == '1';
        ExpectColor(Probe(100, height - 1 - 100), shown ? white : dim, std::string("corner, r_showLightScissors ") + on);
        ExpectColor(Probe(149, height - 1 - 120), shown ? white : dim, std::string("right edge, r_showLightScissors ") + on);
        ExpectColor(Probe(125, height - 1 - 120), dim, std::string("inside, r_showLightScissors ") + on);
        re->EndFrame(nullptr, nullptr);
    }
    Set("r_showLightScissors", "0");
}

TEST_F(DebugDraw, LightTransformsOutlineEachLight) {
    // The view looks down the negative z axis, so bounds from -120 to -80 put the box in front of
    // the eye, with its near face 80 units away.
    trRefLight_t light{};
    light.rlType = RL_OMNI;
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
        // At 640 by 480, for example, the view at depth 80 reaches 80 * 640 / 480 = 106.7 units to
        // each side. 40 units are then 120 pixels, and the edge is at column 320 - 120 = 200. Two
        // columns either way are probed as well, as rounding may shift the line, and one match is
        // enough.
        int lit = 0;
        for (int dx = -2; dx <= 2; dx++) {
            std::array<float, 4> got = Probe(edgeX + dx, height / 2);
            bool match = true;
            for (int i = 0; i < 3; i++) match = match && std::fabs(got[size_t(i)] - c.color[size_t(i)]) < 0.03f;
            lit += match;
        }
        EXPECT_GT(lit, 0) << name << ": the box outline is drawn in its colour";
        // A black centre shows that the box is outlined and not filled.
        ExpectColor(Probe(width / 2, height / 2), {0, 0, 0}, std::string(name) + ": nothing inside");
        re->EndFrame(nullptr, nullptr);
        // Switched off before the next case, so that each cvar has to draw the outline by itself.
        Set(name, "0");
    }
    Cvar_Set("r_clear", "0");
}

} // namespace
