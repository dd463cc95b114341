/*
 * Feeds hand-built control grids, triangle lists, planes and windings to the collision code and
 * checks the facets, border planes and bounds that come back. Grid, BulgingPatch and Cylinder lay
 * out points row by row for CM_GeneratePatchFacets, and the facets in its result refer to planes
 * by index. The plane tests empty the plane hash before they store anything, because lookups
 * search what earlier calls left there. Bad input is expected to arrive as a thrown cmRefusal_t,
 * while degenerate triangles just yield no plane.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "collision/cm_local.h"

namespace {

class PatchCollideTest : public testing::Test {
protected:
    // The tests keep the raw surface pointers they get and never release them, so cleanup rests on
    // this call. It also runs after a failed ASSERT has left a test early.
    void TearDown() override { CM_ClearMap(); }
};

// Point (i, j) lands at index j * width + i, so (2, 1) in a grid 5 wide is element 7. The plain
// function pointer accepts only lambdas without captures.
std::vector<Vec3f> Grid(int width, int height, Vec3f (*point)(int i, int j)) {
    std::vector<Vec3f> points;
    for (int j = 0; j < height; j++) {
        for (int i = 0; i < width; i++) points.push_back(point(i, j));
    }
    return points;
}

// A 128-unit square patch whose middle row is raised by `bulge`.
std::vector<Vec3f> BulgingPatch(float bulge) {
    std::vector<Vec3f> points;
    for (int j = 0; j < 3; j++) {
        // The raised row holds control points, which the surface doesn't reach: a quadratic curve
        // weighs its three points 1/4, 1/2, 1/4 at the middle, so a bulge of 64 lifts the surface
        // to 32.
        for (int i = 0; i < 3; i++) points.push_back({64.0f * i, 64.0f * j, j == 1 ? bulge : 0});
    }
    return points;
}

// Compares plane indexes, not plane equations, so the index must come from the same surface as the
// facet. Entries from numBorders on are not looked at.
bool HasBorder(const cFacet_t& facet, int plane) {
    for (int k = 0; k < facet.numBorders; k++) {
        if (facet.borderPlanes[k] == plane) return true;
    }
    return false;
}

TEST_F(PatchCollideTest, FlatPatchIsOneFacetWithFourEdgesAndItsPlane) {
    // With no bulge the nine points are coplanar, and the two cells each way are expected to merge
    // into one. The ASSERT on the count guards the facets[0] access below.
    cSurfaceCollide_t* sc = CM_GeneratePatchFacets(3, 3, BulgingPatch(0));
    ASSERT_EQ(sc->numFacets, 1);
    const cFacet_t& facet = sc->facets[0];
    // The square's edges are axial and its axial bevels coincide with them: no bevel is added.
    EXPECT_EQ(facet.numBorders, 5);
    EXPECT_EQ(sc->numPlanes, 5);
    // The surface plane closes the border list, after the four edges at 0 to 3, and is marked
    // inward.
    EXPECT_EQ(facet.borderPlanes[4], facet.surfacePlane);
    EXPECT_TRUE(facet.borderInward[4]);
    for (int k = 0; k < 4; k++) EXPECT_NE(facet.borderPlanes[k], facet.surfacePlane);
    const float* surface = sc->planes[facet.surfacePlane].plane;
    EXPECT_NEAR(std::fabs(surface[2]), 1, 1e-4);
    // Bounds are one unit larger than the points on each side: 0 - 1 = -1, 128 + 1 = 129, and 0 +
    // 1 = 1 for the flat z.
    EXPECT_EQ(sc->bounds[0].x, -1);
    EXPECT_EQ(sc->bounds[1].y, 129);
    EXPECT_EQ(sc->bounds[1].z, 1);
}

// The middle row bends the curve; each row of the refined grid is a flat strip across x.
TEST_F(PatchCollideTest, BulgingPatchIsSubdividedUntilStraight) {
    // A bulge of 8 would lift the middle by just 4, and the expected result drops that: one facet
    // with its top at 0. At 64 the curve keeps one middle row, giving 2 strips, and at 256 it is
    // split once more, giving 4.
    const struct {
        float bulge;
        int facets;
        float top; // the refined grid's highest point: the curve's middle, bulge / 2, unless flattened away
    } cases[] = {{0, 1, 0}, {8, 1, 0}, {64, 2, 32}, {256, 4, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bulge);
        cSurfaceCollide_t* sc = CM_GeneratePatchFacets(3, 3, BulgingPatch(c.bulge));
        EXPECT_EQ(sc->numFacets, c.facets);
        EXPECT_FLOAT_EQ(sc->bounds[1].z, c.top + 1);
    }
}

// Nine points round a circle of radius 64: each quarter needs one subdivision, giving 8 sides.
std::vector<Vec3f> Cylinder(bool closed) {
    const float r = 64;
    // Even entries lie on the curve and odd ones are corners that pull it outwards. The quarter
    // from (64, 0) over (64, 64) to (0, 64) has its middle at (48, 48). Entry 8 repeats entry 0,
    // which is what closes the ring.
    const Vec3f ring[9] = {{r, 0, 0}, {r, r, 0}, {0, r, 0}, {-r, r, 0}, {-r, 0, 0}, {-r, -r, 0}, {0, -r, 0}, {r, -r, 0}, {r, 0, 0}};
    std::vector<Vec3f> points;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 9; i++) {
            Vec3f p = ring[i];
            // Column 8 then sits at (64, -8) while column 0 stays at (64, 0), so the two no longer
            // coincide.
            if (!closed && i == 8) p.y = -8; // opens the seam by 8 units
            p.z = 64.0f * j;
            points.push_back(p);
        }
    }
    return points;
}

TEST_F(PatchCollideTest, WrappingCylinderSharesBordersAcrossTheSeam) {
    cSurfaceCollide_t* sc = CM_GeneratePatchFacets(9, 3, Cylinder(true));
    ASSERT_EQ(sc->numFacets, 8);
    const cFacet_t& first = sc->facets[0];
    const cFacet_t& last = sc->facets[7];
    // Since the first and last columns coincide, facets 0 and 7 are neighbours, and each is
    // bounded by the other's surface plane just as neighbours inside the grid are.
    EXPECT_TRUE(HasBorder(first, last.surfacePlane));
    EXPECT_TRUE(HasBorder(last, first.surfacePlane));

    // With the seam open, the end facets take edge planes instead.
    cSurfaceCollide_t* open = CM_GeneratePatchFacets(9, 3, Cylinder(false));
    ASSERT_EQ(open->numFacets, 8);
    EXPECT_FALSE(HasBorder(open->facets[0], open->facets[7].surfacePlane));
}

TEST_F(PatchCollideTest, DegenerateColumnsAreRemoved) {
    // Columns 1 and 2 coincide with column 0 within 0.1, so only one cell across remains.
    auto point = [](int i, int j) -> Vec3f { return {i < 3 ? 0.05f * i : 64.0f * (i - 2), 32.0f * j, 0}; };
    cSurfaceCollide_t* sc = CM_GeneratePatchFacets(5, 3, Grid(5, 3, point));
    EXPECT_EQ(sc->numFacets, 1);
}

// A zigzag would need far more than 129 columns; subdivision stops at the grid's room instead of overrunning it.
TEST_F(PatchCollideTest, SubdivisionStopsAtTheGridLimit) {
    // Each curve spans three columns, 32 units across, and rises to 256 in the middle, so the 63
    // curves of this grid all ask for more columns than there is room for.
    auto point = [](int i, int j) -> Vec3f { return {16.0f * i, 64.0f * j, (i & 1) ? 512.0f : 0}; };
    cSurfaceCollide_t* sc = CM_GeneratePatchFacets(127, 3, Grid(127, 3, point));
    EXPECT_GT(sc->numFacets, 0);
    // A cell yields at most two facets, one for each of its triangles, which gives the factor 2.
    EXPECT_LE(sc->numFacets, 2 * (MAX_GRID_SIZE - 1)); // one row of cells: the rows are straight
}

TEST_F(PatchCollideTest, PlaneForTriangle) {
    CM_ClearPlaneHash();
    // Collinear points and a repeated point both make the cross product zero, so there is no
    // normal and the result is -1 instead of an index.
    EXPECT_EQ(CM_FindPlaneForTriangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), -1);
    EXPECT_EQ(CM_FindPlaneForTriangle({5, 5, 5}, {5, 5, 5}, {9, 0, 0}), -1);
    int plane = CM_FindPlaneForTriangle({0, 0, 10}, {64, 0, 10}, {64, 64, 10});
    ASSERT_GE(plane, 0);
    const cPlane_t& p = CM_WorkingPlane(plane);
    // The normal comes from the fast reciprocal square root: close to, not exactly, unit length.
    EXPECT_NEAR(p.plane[2], -1, 1e-4);
    EXPECT_NEAR(p.plane[3], -10, 1e-3);
    EXPECT_EQ(p.signbits, 4);
    // Points within 0.1 of a stored plane find it; the reversed winding faces away and gets its own.
    EXPECT_EQ(CM_FindPlaneForTriangle({0, 64, 10.05f}, {0, 0, 10}, {64, 64, 10}), plane);
    EXPECT_NE(CM_FindPlaneForTriangle({64, 64, 10}, {64, 0, 10}, {0, 0, 10}), plane);
}

TEST_F(PatchCollideTest, PlaneEqualityTolerances) {
    const float base[4] = {0, 0, 1, 100};
    // The rows bracket the tolerances: a normal component may be off by 0.00005 but not by 0.0002,
    // and the distance by 0.015 but not by 0.025. A negated plane counts as equal too, with
    // flipped set.
    const struct {
        float plane[4];
        bool equal, flipped;
    } cases[] = {
        {{0.00005f, 0, 1, 100.015f}, true, false},
        {{0, 0.00005f, 1.00005f, 99.985f}, true, false},
        {{0, 0, 1, 100.025f}, false, false},
        {{0.0002f, 0, 1, 100}, false, false},
        {{-0.00005f, 0, -1, -100.015f}, true, true},
        {{0, 0, -1, -100.025f}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.plane[0] << " " << c.plane[1] << " " << c.plane[2] << " " << c.plane[3]);
        // Starting empty leaves base as the one stored plane, so no earlier case can supply a
        // match.
        CM_ClearPlaneHash();
        int index = CM_FindPlane(base);
        // Seeded with the opposite of the expected value, so the check fails unless CM_PlaneEqual
        // writes the flag, even when the planes differ.
        bool flipped = !c.flipped;
        EXPECT_EQ(CM_PlaneEqual(index, c.plane, flipped), c.equal);
        EXPECT_EQ(flipped, c.flipped);
        bool existingFlipped;
        EXPECT_EQ(CM_FindExistingPlane(c.plane, existingFlipped) == index, c.equal);
    }
}

TEST_F(PatchCollideTest, ClipWindingKeepsTheFront) {
    WindingPtr square = AllocWinding(4);
    square->numpoints = 4;
    square->p[0] = {-8, -8, 0};
    square->p[1] = {8, -8, 0};
    square->p[2] = {8, 8, 0};
    square->p[3] = {-8, 8, 0};

    // ClipWinding replaces or nulls the pointer it is given, so each clip works on its own copy of
    // the square.
    WindingPtr onPlane = CopyWinding(*square);
    // Points lying on the plane don't count as in front, so nothing is left and the pointer
    // becomes null.
    ClipWinding(onPlane, {0, 0, 1}, 0);
    EXPECT_EQ(onPlane, nullptr);

    WindingPtr inFront = CopyWinding(*square);
    ClipWinding(inFront, {0, 0, 1}, -1);
    ASSERT_NE(inFront, nullptr);
    EXPECT_EQ(inFront->numpoints, 4);

    WindingPtr half = CopyWinding(*square);
    // The two corners at x = -8 are cut off and two new points at x = 2.5 take their place, so the
    // count is four again.
    ClipWinding(half, {1, 0, 0}, 2.5f);
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->numpoints, 4);
    Vec3f mins, maxs;
    WindingBounds(*half, mins, maxs);
    EXPECT_EQ(mins.x, 2.5f); // axial planes give exact coordinates
    EXPECT_EQ(maxs.x, 8);
    EXPECT_EQ(mins.y, -8);
}

TEST_F(PatchCollideTest, BaseWindingWithoutAnAxisIsRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    try {
        // Comparisons with NaN are false, so a search for the largest normal component finds none.
        BaseWindingForPlane({nan, nan, nan}, 0);
        FAIL() << "no refusal";
    } catch (const cmRefusal_t& refusal) {
        EXPECT_EQ(refusal.message, "BaseWindingForPlane: no axis found");
    }
}

TEST_F(PatchCollideTest, TriangleSoups) {
    const std::vector<Vec3f> square = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
    // One facet is expected for each complete triangle that has a plane: four indexes hold one
    // triangle, and of {0, 0, 1} and {0, 1, 2} only the second has an area.
    const struct {
        const char* name;
        std::vector<Vec3f> vertices;
        std::vector<int> indexes;
        int facets;
    } cases[] = {
        {"two triangles", square, {0, 1, 2, 2, 3, 0}, 2},
        {"a trailing index is ignored", square, {0, 1, 2, 3}, 1},
        {"collinear points give no plane", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 1, 2}, 0},
        {"a repeated vertex gives no plane", square, {0, 0, 1, 0, 1, 2}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cSurfaceCollide_t* sc = CM_GenerateTriangleSoupCollide(c.vertices, c.indexes);
        EXPECT_EQ(sc->numFacets, c.facets);
        for (int f = 0; f < sc->numFacets; f++) {
            const cFacet_t& facet = sc->facets[f];
            EXPECT_GE(facet.numBorders, 4); // three edges and the surface plane, plus bevels
            EXPECT_EQ(facet.borderPlanes[facet.numBorders - 1], facet.surfacePlane);
        }
    }
}

TEST_F(PatchCollideTest, BadParametersAreRefused) {
    const std::vector<Vec3f> nine(9);
    const struct {
        const char* name;
        // Wrapping the call delays it until the try block below runs it. The point counts match
        // the sizes given (4 * 3 = 12, 131 * 3 = 393), so the size rule is what refuses the patch.
        std::function<void()> build;
        const char* expected;
    } cases[] = {
        {"narrow patch", [&] { CM_GeneratePatchFacets(1, 9, nine); }, "CM_GeneratePatchFacets: bad parameters: (1, 9, "},
        {"even patch", [] { CM_GeneratePatchFacets(4, 3, std::vector<Vec3f>(12)); }, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {"huge patch", [] { CM_GeneratePatchFacets(131, 3, std::vector<Vec3f>(393)); }, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
        {"short soup", [] { CM_GenerateTriangleSoupCollide(std::vector<Vec3f>(2), std::vector<int>{0, 1, 0}); }, "CM_GenerateTriangleSoupCollide: bad parameters: (2, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.build();
            ADD_FAILURE() << "no refusal";
        } catch (const cmRefusal_t& refusal) {
            // A search from the back limited to position 0 is a starts-with test; some expected
            // texts stop before the values that end the message.
            EXPECT_EQ(refusal.message.rfind(c.expected, 0), 0u) << refusal.message;
        }
    }
}

} // namespace
