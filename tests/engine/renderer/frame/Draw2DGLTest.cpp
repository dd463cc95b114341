// The 2D exports of the renderer's table drawn by the back end through the tessellator, read back
// from the window before any swap; and the checks of what the cgame may queue.
#include <cstring>

#include "frame/tess/TessGL.h"
#include "filesystem/FileSystem.h"
#include "renderer/Font.h"
#include "renderer/frame/tr_draw2d.h"

namespace {

using TessTest::Solid;
using TessTest::Texels;

class Draw2D : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        // Left half red, right half blue, so cut texture coordinates show in the colour.
        Texels halves = {255, 0, 0, 255, 0, 0, 255, 255};
        // A 256 x 16 grading table: red is the column, green the row.
        Texels grade;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 256; ++x) grade.insert(grade.end(), {byte(x), byte(y * 16), 7, 255});
        StartRenderer({{"scripts/test.shader", "gui/halves\n{\n\t{\n\t\tmap textures/halves.png\n\t\tnearest\n\t\trgbGen vertex\n\t}\n}\n"
                                               "gui/white\n{\n\t{\n\t\tmap textures/white.png\n\t\trgbGen vertex\n\t\talphaGen vertex\n\t}\n}\n"
                                               "gui/grade\n{\n\tnopicmip\n\t{\n\t\tmap textures/grade.png\n\t}\n}\n"},
                       {"fonts/DejaVuSans.ttf", ImageTest::ReadBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}}, {"textures/halves.png", {halves, 2, 1}},
                       {"textures/grade.png", {grade, 256, 16}}});
    }
    void SetUp() override {
        TessTest::TessGL::SetUp();
        Begin2D(0, 0, 0, 0);
        backEnd.projection2D = false;   // the first command enters 2D mode itself
        re->SetClipRegion(nullptr);
        const float white[4] = {1, 1, 1, 1};
        re->SetColor(white);
    }
    // A first draw, far from every probe, so the back end is in 2D mode before the commands that
    // follow: entering it sets the whole-window scissor and an identity model-view.
    void Enter2D() { re->DrawStretchPic(630, 470, 1, 1, 0, 0, 1, 1, Shader("gui/white")); }
    // Runs the queued commands and draws what they left in the batch.
    static void Execute() {
        R_FlushRenderCommands();
        Tess_End();
    }
};

TEST_F(Draw2D, AStretchedPictureTakesTheColourInsideItsRectangleOnly) {
    const float red[4] = {1, 0, 0, 1};
    re->SetColor(red);
    re->DrawStretchPic(100, 50, 64, 32, 0, 0, 1, 1, Shader("gui/white"));
    Execute();
    ExpectColor(Probe(101, 51), {1, 0, 0}, "top-left corner inside");
    ExpectColor(Probe(162, 80), {1, 0, 0}, "bottom-right corner inside");
    ExpectColor(Probe(99, 60), {0, 0, 0}, "left of it");
    ExpectColor(Probe(165, 60), {0, 0, 0}, "right of it");
    ExpectColor(Probe(120, 83), {0, 0, 0}, "below it");
}

TEST_F(Draw2D, AClipRegionCutsTheTextureInProportion) {
    // The picture spans x 0..64 with the red half at 0..32; clipped to x 32..64 only blue is left,
    // stretched over the visible part.
    const float region[4] = {32, 0, 64, 480};
    re->SetClipRegion(region);
    re->DrawStretchPic(0, 0, 64, 16, 0, 0, 1, 1, Shader("gui/halves"));
    Execute();
    ExpectColor(Probe(30, 8), {0, 0, 0}, "cut away");
    ExpectColor(Probe(34, 8), {0, 0, 1}, "left edge of what is left");
    ExpectColor(Probe(62, 8), {0, 0, 1}, "right edge");
}

TEST(Draw2DClip, EdgeCases) {
    struct Case {
        float region[4];
        float x, w;
        bool queued;
        float x2, w2, s1, s2;
    } cases[] = {
        {{32, 0, 64, 100}, 0, 32, false, 0, 0, 0, 0},     // touching the left edge: nothing
        {{32, 0, 64, 100}, 64, 10, false, 0, 0, 0, 0},    // starting at the right edge: nothing
        {{32, 0, 32, 100}, 0, 32, true, 0, 32, 0, 1},     // x0 = x1: no clipping
        {{0, 0, 0, 0}, 0, 32, true, 0, 32, 0, 1},         // no region
        {{16, 0, 48, 100}, 0, 64, true, 16, 32, 0.25f, 0.75f},
    };
    for (const Case& c : cases) {
        float x = c.x, y = 10, w = c.w, h = 20, s1 = 0, t1 = 0, s2 = 1, t2 = 1;
        bool queued = R_ClipStretchPic(c.region, x, y, w, h, s1, t1, s2, t2);
        EXPECT_EQ(queued, c.queued) << c.x << " " << c.w;
        if (!queued || !c.queued) continue;
        EXPECT_FLOAT_EQ(x, c.x2);
        EXPECT_FLOAT_EQ(w, c.w2);
        EXPECT_FLOAT_EQ(s1, c.s1);
        EXPECT_FLOAT_EQ(s2, c.s2);
        EXPECT_FLOAT_EQ(t1, 0);
        EXPECT_FLOAT_EQ(t2, 1);
    }
    // The top and bottom cut the same way.
    const float region[4] = {0, 15, 100, 25};
    float x = 0, y = 10, w = 10, h = 20, s1 = 0, t1 = 0, s2 = 1, t2 = 1;
    ASSERT_TRUE(R_ClipStretchPic(region, x, y, w, h, s1, t1, s2, t2));
    EXPECT_FLOAT_EQ(y, 15);
    EXPECT_FLOAT_EQ(h, 10);
    EXPECT_FLOAT_EQ(t1, 0.25f);
    EXPECT_FLOAT_EQ(t2, 0.75f);
}

TEST_F(Draw2D, RotatedQuadsAndGradientsPlaceTheirCorners) {
    // A 40 x 40 square turned by 45 degrees covers its centre and the middle of each side's
    // extension, but no longer its corners.
    re->DrawRotatedPic(100, 100, 40, 40, 0, 0, 1, 1, Shader("gui/white"), 45);
    const float blue[4] = {0, 0, 1, 1};
    re->DrawStretchPicGradient(200, 100, 40, 40, 0, 0, 1, 1, Shader("gui/white"), blue, 0);
    Execute();
    ExpectColor(Probe(120, 120), {1, 1, 1}, "centre");
    ExpectColor(Probe(120, 100 - 6), {1, 1, 1}, "beyond the top side, on the diagonal's end");
    ExpectColor(Probe(102, 102), {0, 0, 0}, "a corner of the unrotated square");
    // From the 2D colour on top to the gradient colour at the bottom, at pixel centres.
    for (int y : {101, 120, 138}) {
        const float f = (static_cast<float>(y) + 0.5f - 100) / 40;
        ExpectColor(Probe(220, y), {1 - f, 1 - f, 1}, "gradient row " + std::to_string(y));
    }
}

TEST_F(Draw2D, PolygonsUseTheirOwnColoursAndTheIndexedOnesTheirTranslation) {
    polyVert_t fan[4] = {};
    const float corners[4][2] = {{10, 200}, {50, 200}, {50, 240}, {10, 240}};
    for (int i = 0; i < 4; ++i) {
        fan[i].xyz[0] = corners[i][0];
        fan[i].xyz[1] = corners[i][1];
        fan[i].modulate[1] = fan[i].modulate[3] = 255;   // green
    }
    re->Add2dPolys(fan, 4, Shader("gui/white"));
    polyVert_t triangle[3] = {};
    const float points[3][2] = {{0, 0}, {40, 0}, {0, 40}};
    for (int i = 0; i < 3; ++i) {
        triangle[i].xyz[0] = points[i][0];
        triangle[i].xyz[1] = points[i][1];
        triangle[i].modulate[0] = triangle[i].modulate[3] = 255;   // red
    }
    int indexes[3] = {0, 2, 1};   // wound the other way: still drawn
    re->Add2dPolysIndexed(triangle, 3, indexes, 3, 300, 200, Shader("gui/white"));
    Execute();
    ExpectColor(Probe(30, 220), {0, 1, 0}, "inside the fan");
    ExpectColor(Probe(305, 205), {1, 0, 0}, "inside the translated triangle");
    ExpectColor(Probe(335, 235), {0, 0, 0}, "beyond its long side");
}

TEST(Draw2DPolys, UntrustedCountsAndIndexesAreRefused) {
    const int inRange[3] = {0, 1, 2}, outside[3] = {0, 1, 3}, negative[3] = {0, -1, 2};
    const int six[6] = {0, 1, 2, 2, 1, 0};
    struct Case {
        int numVerts;
        const int* indexes;
        int numIndexes;
        bool valid;
    } cases[] = {
        {3, inRange, 3, true},   {3, six, 6, true},      {2, inRange, 3, false},  {-5, inRange, 3, false},
        {3, outside, 3, false},  {3, negative, 3, false}, {3, six, 4, false},     {3, inRange, -3, false},
        {3, inRange, 0, false},  {3, nullptr, 3, false},  {SHADER_MAX_VERTEXES + 1, inRange, 3, false},
    };
    for (const Case& c : cases) EXPECT_EQ(R_Valid2dPolyIndexes(c.numVerts, c.indexes, c.numIndexes), c.valid) << c.numVerts << " " << c.numIndexes;
    for (auto [count, valid] : {std::pair{3, true}, {2, false}, {0, false}, {-1, false}, {SHADER_MAX_VERTEXES, true},
                                std::pair{SHADER_MAX_VERTEXES + 1, false}}) {
        EXPECT_EQ(R_Valid2dPolyFan(count), valid) << count;
    }
}

TEST_F(Draw2D, RefusedPolygonsQueueNothing) {
    polyVert_t verts[3] = {};
    int bad[3] = {0, 1, 7};
    const int before = backEndData[tr.smpFrame]->commands.used;
    re->Add2dPolys(verts, 2, Shader("gui/white"));
    re->Add2dPolys(verts, -1, Shader("gui/white"));
    re->Add2dPolysIndexed(verts, 3, bad, 3, 0, 0, Shader("gui/white"));
    re->Add2dPolysIndexed(verts, 3, bad, -3, 0, 0, Shader("gui/white"));
    EXPECT_EQ(backEndData[tr.smpFrame]->commands.used, before);
    Execute();
}

TEST_F(Draw2D, TheScissorLimitsDrawingUntilItIsReset) {
    Enter2D();
    re->ScissorSet(0, 480 - 20, 20, 20);   // GL's rows: the top-left 20 x 20 pixels
    re->DrawStretchPic(0, 0, 40, 40, 0, 0, 1, 1, Shader("gui/white"));
    re->ScissorEnable(true);   // changes nothing
    re->DrawStretchPic(0, 60, 40, 40, 0, 0, 1, 1, Shader("gui/white"));
    re->ScissorEnable(false);
    re->DrawStretchPic(0, 120, 40, 40, 0, 0, 1, 1, Shader("gui/white"));
    Execute();
    ExpectColor(Probe(10, 10), {1, 1, 1}, "inside the scissor");
    ExpectColor(Probe(30, 30), {0, 0, 0}, "outside the scissor");
    ExpectColor(Probe(10, 70), {0, 0, 0}, "still scissored");
    ExpectColor(Probe(30, 150), {1, 1, 1}, "after the reset");
}

TEST_F(Draw2D, AMatrixTransformMovesLaterDrawsAndOneResetUndoesIt) {
    Matrix4 shift = Matrix4Identity();
    shift[12] = 100;   // x translation
    Enter2D();
    re->SetMatrixTransform(shift.data());
    re->SetMatrixTransform(shift.data());   // replaces, does not stack
    re->DrawStretchPic(0, 300, 20, 20, 0, 0, 1, 1, Shader("gui/white"));
    re->ResetMatrixTransform();
    re->ResetMatrixTransform();
    re->DrawStretchPic(0, 340, 20, 20, 0, 0, 1, 1, Shader("gui/white"));
    Execute();
    ExpectColor(Probe(110, 310), {1, 1, 1}, "moved by 100");
    ExpectColor(Probe(10, 310), {0, 0, 0}, "not where it was drawn");
    ExpectColor(Probe(10, 350), {1, 1, 1}, "after the reset");
    EXPECT_EQ(glState.stackIndex, 0);
}

TEST_F(Draw2D, AWideGradingTableFillsItsSlotsLayersOneBlockEach) {
    const int grade = Shader("gui/grade");
    re->SetColorGrading(2, grade);
    re->SetColorGrading(5, grade);                  // no such slot
    re->SetColorGrading(1, Shader("gui/white"));    // not a table
    Execute();
    ::Image* table = R_GetShaderByHandle(grade)->stages[0].bundle[0].image[0];
    EXPECT_EQ(glState.colorgradeSlots[2], table);
    EXPECT_EQ(glState.colorgradeSlots[1], nullptr);
    ::Image* volume = builtinImages.colorGradeImage;
    ASSERT_NE(volume, nullptr);
    std::vector<byte> texels(16 * 16 * 64 * 4);
    glBindTexture(GL_TEXTURE_3D, volume->texnum);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    auto at = [&](int layer, int x, int y) { return &texels[((static_cast<std::size_t>(layer) * 16 + y) * 16 + x) * 4]; };
    for (int layer : {32, 40, 47}) {
        const int block = layer - 32;
        for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {3, 9}, {15, 15}}) {
            EXPECT_EQ(at(layer, x, y)[0], block * 16 + x) << layer << " " << x << " " << y;
            EXPECT_EQ(at(layer, x, y)[1], y * 16) << layer << " " << x << " " << y;
            EXPECT_EQ(at(layer, x, y)[2], 7) << layer;
        }
    }
    // Layers of the other slots keep what they held.
    EXPECT_NE(at(31, 0, 0)[2], 7);
    EXPECT_NE(at(48, 0, 0)[2], 7);
}

TEST_F(Draw2D, TextDrawnFromGlyphsShowsEachGlyphsCoverageAtItsAdvance) {
    fontInfo_t* font = re->RegisterFont("fonts/DejaVuSans.ttf", 16);
    ASSERT_NE(font, nullptr);
    glyphInfo_t a, g;
    re->GlyphChar(font, 'A', &a);
    re->GlyphChar(font, 'g', &g);
    ASSERT_NE(a.glyph, 0);
    const float baseline = 420, left = 300;
    auto draw = [&](const glyphInfo_t& glyph, float x) {
        re->DrawStretchPic(x, baseline - static_cast<float>(glyph.top), static_cast<float>(glyph.imageWidth),
                           static_cast<float>(glyph.imageHeight), glyph.s, glyph.t, glyph.s2, glyph.t2, glyph.glyph);
    };
    draw(a, left);
    draw(g, left + static_cast<float>(a.xSkip));
    Execute();
    // Lit pixels of columns [x0, x1) around the baseline.
    auto lit = [&](int x0, int x1) {
        int count = 0;
        for (int y = static_cast<int>(baseline) - 16; y < static_cast<int>(baseline) + 6; ++y)
            for (int x = x0; x < x1; ++x) count += Probe(x, y)[0] > 0.5f;
        return count;
    };
    const int aEnd = static_cast<int>(left) + a.xSkip, gEnd = aEnd + g.xSkip;
    const int inA = lit(static_cast<int>(left), aEnd), inG = lit(aEnd, gEnd);
    EXPECT_GT(inA, 15);
    EXPECT_GT(inG, 15);
    // Coverage, not the glyphs' whole rectangles.
    EXPECT_LT(inA, a.imageWidth * a.imageHeight * 3 / 4);
    EXPECT_EQ(lit(gEnd + 2, gEnd + 20), 0);
    EXPECT_EQ(lit(static_cast<int>(left) - 20, static_cast<int>(left) - 2), 0);
    re->UnregisterFont(font);
}

} // namespace
