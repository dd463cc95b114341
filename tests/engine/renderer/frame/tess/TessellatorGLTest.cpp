// Batches of the tessellator: overflow limits, merged static-buffer ranges, empty batches,
// r_debugSort, and the r_showTris outlines.
#include "ExpectDrop.h"
#include "TessGL.h"
#include "LogCapture.h"

namespace {

using TessTest::Solid;

// Fills the global batch, ends or overflows it, then checks the tess fields, the back-end
// counters, the log or the pixels drawn. A test opens a batch with Open, adds data through Append
// or the renderer's own functions, and draws it with Tess_End. The renderer is started once and
// shared by the suite, so TearDown discards what a test left in the batch and restores two of the
// debug cvars; r_showBatches is restored by the test that uses it.
class Tessellator : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        // White texels times the constant 0 give a black fill, against which coloured outlines
        // stand out. The second shader exists for its sort value of 10, which the r_debugSort test
        // compares with 4.
        StartRenderer({{"scripts/t.shader", "gui/black\n{\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( 0 0 0 )\n\t}\n}\n"
                                            "gui/sorted\n{\n\tsort 10\n\t{\n\t\tmap textures/white.png\n\t}\n}\n"}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}}});
    }
    void TearDown() override {
        // Some tests stop with a batch still open, and leftover data would make the next
        // Tess_Begin report unflushed vertexes.
        Tess_Reset();
        Cvar_Set("r_showTris", "0");
        Cvar_Set("r_debugSort", "0");
    }
    static void Open(int shader = 0) {
        // Shader 0 passes a null shader, which is enough for tests that never draw the batch.
        Tess_Begin(Tess_StageIteratorColor, shader ? R_GetShaderByHandle(shader) : nullptr, nullptr, true, -1, 0, false);
    }
    // Appends a surface of v vertexes and i indexes (all naming vertex 0 of the surface).
    static void Append(int v, int i) {
        // This has to come first: it may draw the batch and start a new one, which changes the
        // counts used as write positions below.
        Tess_CheckOverflow(v, i);
        for (int k = 0; k < v; k++) tess.verts[tess.numVertexes + k] = {};
        // numVertexes is advanced after this loop, so it still names the surface's first vertex.
        // Equal indexes make triangles without area, which cover no pixels.
        for (int k = 0; k < i; k++) tess.indexes[tess.numIndexes + k] = uint32_t(tess.numVertexes);
        tess.numVertexes += v;
        tess.numIndexes += i;
    }
};

// The limits are exclusive: 9999 vertexes fit, while a total of 10000 already counts as full. A
// surface that fits an empty batch causes a restart; one that reaches a limit by itself is dropped
// with an error.
TEST_F(Tessellator, OverflowLimitsOfABatch) {
    Begin2D(0);
    Open(Shader("gui/black"));
    Append(9999, 3);
    EXPECT_EQ(tess.numVertexes, 9999);
    int batches = backEnd.pc.c_batches;
    Append(1, 3);   // no room left: the batch so far is drawn and a new one holds the surface
    EXPECT_EQ(backEnd.pc.c_batches, batches + 1);
    EXPECT_EQ(tess.numVertexes, 1);
    EXPECT_DROP(Append(10000, 3), "Tess_CheckOverflow: verts > max (10000 > 10000)");
    // The drop left Append before it wrote anything, so a fresh batch is opened for the next case.
    Open(Shader("gui/black"));
    EXPECT_DROP(Append(3, 60000), "Tess_CheckOverflow: indexes > max (60000 > 60000)");
    Open(Shader("gui/black"));
    EXPECT_DROP(Append(-3, 3), "Tess_CheckOverflow: negative counts (-3 vertexes, 3 indexes)");
    // The negative counts were refused before Append could subtract 3 from the vertex count.
    EXPECT_EQ(tess.numVertexes, 0);
}

TEST_F(Tessellator, TouchingStaticRangesMerge) {
    Begin2D(0);
    Open(Shader("gui/black"));
    VBO* vbo = tr.genericVBO;
    IBO* ibo = tr.genericIBO;
    // The last two arguments are the index count and the first index, so this covers indexes 12 to
    // 17. The next call adds 18 to 23 and the third 6 to 11, leaving one range of 18 indexes from
    // 6. Its offset is in bytes: 6 * 4 = 24.
    Tess_DrawVBOSurface(vbo, ibo, 6, 12);
    Tess_DrawVBOSurface(vbo, ibo, 6, 18);   // follows
    Tess_DrawVBOSurface(vbo, ibo, 6, 6);    // precedes
    EXPECT_EQ(tess.multiDrawPrimitives, 1);
    EXPECT_EQ(tess.multiDrawOffsets[0], 24);
    EXPECT_EQ(tess.multiDrawIndexCounts[0], 18);
    EXPECT_EQ(tess.multiDrawFirstIndex[0], 6);
    Tess_DrawVBOSurface(vbo, ibo, 6, 100);   // touches neither
    EXPECT_EQ(tess.multiDrawPrimitives, 2);
    Tess_Reset();

    // The 1001st range restarts the batch: the first 1000 are drawn first.
    Open(Shader("gui/black"));
    // Empty ranges two indexes apart do not touch, so each keeps its own slot and the limit is
    // reached without drawing any triangles.
    for (int i = 0; i < MAX_MULTIDRAW_PRIMITIVES; i++) Tess_DrawVBOSurface(vbo, ibo, 0, i * 2);
    EXPECT_EQ(tess.multiDrawPrimitives, MAX_MULTIDRAW_PRIMITIVES);
    int batches = backEnd.pc.c_batches;
    // The last range began at 1998, so 5000 cannot be merged into it and needs a slot of its own.
    Tess_DrawVBOSurface(vbo, ibo, 0, 5000);
    EXPECT_EQ(backEnd.pc.c_batches, batches + 1);
    EXPECT_EQ(tess.multiDrawPrimitives, 1);
    Tess_Reset();
    R_BindNullVBO();
    R_BindNullIBO();
}

TEST_F(Tessellator, EmptyBatchesAndDebugSortDrawNothing) {
    Begin2D(0, 0, 1, 0);
    // A batch without vertexes or indexes must not be counted either, so the counter is compared
    // across Tess_End.
    int batches = backEnd.pc.c_batches;
    Open(Shader("gui/black"));
    Tess_End();
    EXPECT_EQ(backEnd.pc.c_batches, batches);

    const Vec4f corners[4] = {{0, 0, 0, 1}, {16, 0, 0, 1}, {16, 16, 0, 1}, {0, 16, 0, 1}};
    const float white[4] = {1, 1, 1, 1};
    Cvar_Set("r_debugSort", "4");
    Open(Shader("gui/sorted"));
    Tess_AddQuadStampExt2(corners, white);
    Tess_End();
    ExpectColor(Probe(8, 8), {0, 1, 0}, "sort 10 is above r_debugSort 4");
    Cvar_Set("r_debugSort", "0");
    Open(Shader("gui/sorted"));
    Tess_AddQuadStampExt2(corners, white);
    Tess_End();
    ExpectColor(Probe(8, 8), {1, 1, 1}, "drawn with r_debugSort 0");

    TestSupport::CapturedLog log;
    // The second Open finds the quad that was never ended: 4 vertexes and the 6 indexes of its two
    // triangles.
    Open();
    Tess_AddQuadStampExt2(corners, white);
    Open();
    EXPECT_TRUE(log.Contains("Tess_Begin: unflushed data: numVertexes=4 numIndexes=6 multiDrawPrimitives=0"));
}

TEST_F(Tessellator, ShowTrisOutlinesTheTriangles) {
    const Vec4f corners[4] = {{8, 8, 0, 1}, {72, 8, 0, 1}, {72, 72, 0, 1}, {8, 72, 0, 1}};
    const float white[4] = {1, 1, 1, 1};
    // Scans a 69 by 69 pixel square that reaches slightly past the quad's edges, so outline pixels
    // just outside the fill are counted too.
    auto redPixels = [] {
        int count = 0;
        for (int y = 6; y < 75; y++) {
            for (int x = 6; x < 75; x++) {
                std::array<float, 4> c = Probe(x, y);
                count += c[0] > 0.9f && c[1] < 0.1f && c[2] < 0.1f;
            }
        }
        return count;
    };
    for (const char* showTris : {"0", "1"}) {
        Cvar_Set("r_showTris", showTris);
        Begin2D(0);
        Open(Shader("gui/black"));
        Tess_AddQuadStampExt2(corners, white);
        Tess_End();
        int red = redPixels();
        // The outlines of two triangles: four edges and the diagonal, about 64 pixels each.
        if (showTris[0] == '0') EXPECT_EQ(red, 0);
        else EXPECT_GT(red, 4 * 60);
        ExpectColor(Probe(50, 30), {0, 0, 0}, std::string("inside a triangle, r_showTris ") + showTris);
    }
}

// r_showBatches outlines each batch in the text colour of its number: 8 is colour 0, dark grey.
TEST_F(Tessellator, ShowBatchesColoursTheOutlinesByBatchNumber) {
    const Vec4f corners[4] = {{8, 8, 0, 1}, {72, 8, 0, 1}, {72, 72, 0, 1}, {8, 72, 0, 1}};
    const float white[4] = {1, 1, 1, 1};
    struct Case {
        int batch;
        std::array<float, 3> outline;
    } cases[] = {{8, {0.2f, 0.2f, 0.2f}}, {9, {1, 0, 0}}, {14, {1, 0, 1}}};
    Cvar_Set("r_showBatches", "1");
    for (const Case& c : cases) {
        Begin2D(0);
        Open(Shader("gui/black"));
        Tess_AddQuadStampExt2(corners, white);
        backEnd.pc.c_batches = c.batch - 1;   // Tess_End counts this batch first
        Tess_End();
        // The point is midway along the top edge, away from the corners where the diagonal meets
        // it.
        ExpectColor(Probe(40, 8), c.outline, "the top edge of batch " + std::to_string(c.batch));
    }
    Cvar_Set("r_showBatches", "0");
}

TEST_F(Tessellator, FlaresAreCountedOnlyWhenTheyFaceTheViewer) {
    // The viewer sits at the origin and the flare 100 units along x, so a normal of -x points back
    // at the viewer. The z normal is edge-on, with a dot product of 0, and is not counted.
    backEnd.viewParms = {};
    backEnd.viewParms.orientation.origin = {0, 0, 0};
    Open(Shader("gui/black"));
    struct Case {
        Vec3f normal;
        int counted;
    } cases[] = {{{-1, 0, 0}, 1}, {{1, 0, 0}, 0}, {{0, 0, 1}, 0}};
    for (const Case& c : cases) {
        flareSurface_t flare{SF_FLARE, {100, 0, 0}, c.normal, {1, 1, 1}};
        // The counter runs on across surfaces, so each case checks its increase.
        int before = tr.pc.c_flareTests;
        Tess_Surface(&flare);
        EXPECT_EQ(tr.pc.c_flareTests - before, c.counted) << c.normal.x << " " << c.normal.z;
    }
    Tess_Reset();
}

TEST_F(Tessellator, BadSurfacesAreNoticedAndSkippedOnesIgnored) {
    TestSupport::CapturedLog log;
    // Surfaces are told apart by the integer they begin with, so a bare int is enough here. The
    // value 77 stands for a type the renderer does not know, which must be reported like a bad
    // one.
    int bad = SF_BAD, skip = SF_SKIP, unknown = 77;
    Tess_Surface(&skip);
    EXPECT_FALSE(log.Contains("Bad surface tesselated."));
    Tess_Surface(&bad);
    EXPECT_EQ(log.Count("Bad surface tesselated."), 1);
    Tess_Surface(&unknown);
    EXPECT_EQ(log.Count("Bad surface tesselated."), 2);
}

} // namespace
