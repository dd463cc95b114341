// Decal marks on a generated map: a quad projected onto the floor comes back as fragments clipped to
// its footprint; back-facing walls, triangle soups (while r_noMarksOnTrisurfs is on), full buffers and
// degenerate polygons give what they should.
#include "assets/world/WorldFixture.h"

namespace {

class Marks : public WorldTest::World {
protected:
    void SetUp() override {
        World::SetUp();
        BspWriter::Scene scene = WorldTest::TwoRooms();
        scene.faces = true;
        ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
    }
    // A square of half-size h around (x, y) at height z, projected by projection.
    int Mark(float x, float y, float z, float h, Vec3f projection, int maxPoints = 256, int maxFragments = 32,
             int numPoints = 4) {
        const float square[4][3] = {{x - h, y - h, z}, {x + h, y - h, z}, {x + h, y + h, z}, {x - h, y + h, z}};
        const float p[3] = {projection.x, projection.y, projection.z};
        return RE_MarkFragments(numPoints, square, p, maxPoints, points, maxFragments, fragments);
    }
    // Summed area of the fragments (each a convex fan) and the range of their heights.
    float Area(int count, float& minZ, float& maxZ) const {
        float area = 0;
        minZ = 1e9f;
        maxZ = -1e9f;
        for (int f = 0; f < count; f++) {
            const markFragment_t& frag = fragments[f];
            for (int i = 0; i < frag.numPoints; i++) {
                minZ = std::min(minZ, points[frag.firstPoint + i][2]);
                maxZ = std::max(maxZ, points[frag.firstPoint + i][2]);
            }
            for (int i = 1; i + 1 < frag.numPoints; i++) {
                const float* a = points[frag.firstPoint];
                const float* b = points[frag.firstPoint + i];
                const float* c = points[frag.firstPoint + i + 1];
                area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) * 0.5f;
            }
        }
        return area;
    }
    float points[256][3];
    markFragment_t fragments[32];
};

TEST_F(Marks, AQuadOnTheFloorComesBackClippedToItsFootprint) {
    int count = Mark(40, 90, 8, 8, {0, 0, -16});
    ASSERT_GE(count, 1);
    float minZ, maxZ;
    EXPECT_NEAR(Area(count, minZ, maxZ), 256.0f, 0.5f) << "the whole 16 x 16 footprint";
    EXPECT_NEAR(minZ, 0.0f, 1e-3);
    EXPECT_NEAR(maxZ, 0.0f, 1e-3);
    for (int f = 0; f < count; f++) {
        for (int i = 0; i < fragments[f].numPoints; i++) {
            EXPECT_GE(points[fragments[f].firstPoint + i][0], 32.0f - 0.5f);
            EXPECT_LE(points[fragments[f].firstPoint + i][0], 48.0f + 0.5f);
        }
    }
}

TEST_F(Marks, LimitsAndDegenerateInput) {
    EXPECT_EQ(Mark(40, 90, 8, 8, {0, 0, 16}), 0) << "the floor seen from behind";
    EXPECT_EQ(Mark(40, 90, 8, 8, {0, 0, -16}, 256, 32, 2), 0) << "two points make no polygon";
    EXPECT_EQ(Mark(40, 90, 8, 8, {0, 0, -16}, 256, 1), 1) << "maxFragments 1";
    EXPECT_EQ(Mark(40, 90, 8, 8, {0, 0, -16}, 2, 32), 0) << "no fragment fits two points";
    EXPECT_EQ(Mark(40, 90, 8, 8, {0, 0, -16}, 256, 0), 0);
}

TEST_F(Marks, TriangleSoupsTakeMarksOnlyWhenAllowed) {
    legacyCvar_t* cvar = Cvar_Find("r_noMarksOnTrisurfs");
    ASSERT_NE(cvar, nullptr);
    float minZ, maxZ;
    cvar->intValue = 1;
    int count = Mark(190, 20, 12, 6, {0, 0, -16});
    ASSERT_GE(count, 1);
    Area(count, minZ, maxZ);
    EXPECT_NEAR(maxZ, 0.0f, 1e-3) << "the floor under the soup only";
    // The cvar is a cheat: the test sets the value the renderer reads.
    cvar->intValue = 0;
    count = Mark(190, 20, 12, 6, {0, 0, -16});
    Area(count, minZ, maxZ);
    cvar->intValue = 1;
    EXPECT_NEAR(maxZ, 4.0f, 1e-3) << "the soup at z = 4 takes the mark too";
}

TEST_F(Marks, APolygonOfSeventyPointsUsesItsFirstSixtyFour) {
    float circle[70][3];
    for (int i = 0; i < 70; i++) {
        // 64 points make a full circle; the last six repeat its start.
        double a = 2 * M_PI * double(i % 64) / 64.0;
        circle[i][0] = float(40 + 8 * std::cos(a));
        circle[i][1] = float(90 + 8 * std::sin(a));
        circle[i][2] = 8;
    }
    const float down[3] = {0, 0, -16};
    int count = RE_MarkFragments(70, circle, down, 256, points, 32, fragments);
    ASSERT_GE(count, 1);
    float minZ, maxZ;
    // Pieces that would need more than 61 points are not clipped further, so some area may be missing.
    float area = Area(count, minZ, maxZ);
    EXPECT_LE(area, float(M_PI * 64) + 1.0f);
    EXPECT_GT(area, float(M_PI * 64) / 2);
    for (int f = 0; f < count; f++) EXPECT_LE(fragments[f].numPoints, 64);
}

} // namespace
