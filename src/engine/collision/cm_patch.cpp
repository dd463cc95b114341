// Collision facets of curved patches: the control grid is refined into a flat mesh, then faceted.
#include <algorithm>
#include <cmath>
#include <memory>

#include "collision/cm_local.h"

// Converts the control grid of a curved patch into collision facets. CM_GeneratePatchFacets copies
// the points into a shared work grid, splits curved column segments until they are flat enough,
// drops columns that coincide, and does the same for rows by transposing the grid.
// SurfaceCollideFromGrid then gives each cell two triangle planes and builds one quad or two
// triangle facets, bordered by neighbouring planes or by planes raised on the edges. The work grid
// and the plane tables are reused between calls, so one patch has to be finished before the next
// begins.
int c_totalPatchCells;

namespace {
constexpr float SUBDIVIDE_DISTANCE = 16.0f;
constexpr float POINT_EPSILON = 0.1f;
constexpr float WRAP_POINT_EPSILON = 0.1f;
constexpr float EDGE_PLANE_OFFSET = 4.0f;

struct cGrid_t {
    int width;
    int height;
    bool wrapWidth;
    bool wrapHeight;
    // Sized for the largest grid in both directions, so that a transposed grid fits in the same
    // storage.
    Vec3f points[MAX_GRID_SIZE][MAX_GRID_SIZE]; // [width][height]
};

enum edgeName_t { EN_TOP, EN_RIGHT, EN_BOTTOM, EN_LEFT };

// Reused between patches: the grid and its cell planes are too large for the stack.
struct PatchWork {
    cGrid_t grid;
    int gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];
};

// Created on the first call and kept for later ones. It still holds the previous patch's data, so
// only cells inside the current width and height mean anything.
PatchWork& Work() {
    static std::unique_ptr<PatchWork> work = std::make_unique<PatchWork>();
    return *work;
}

// Compares each axis on its own, so points 0.09 apart on all three axes still count as equal.
bool ComparePoints(Vec3f a, Vec3f b) {
    for (int i = 0; i < 3; i++) {
        float d = a[i] - b[i];
        if (d < -POINT_EPSILON || d > POINT_EPSILON) return false;
    }
    return true;
}

// True when the mid control point bends the curve more than the subdivision distance from its chord.
bool NeedsSubdivision(Vec3f a, Vec3f b, Vec3f c) {
    // The point of the quadratic curve at its middle. It lies half as far from the chord's middle
    // as the control point does: a control point 32 units off puts the curve 16 off, which just
    // reaches the limit and asks for a split.
    Vec3f curveMid = (a + b * 2 + c) * 0.25f;
    Vec3f lineMid = (a + c) * 0.5f;
    Vec3f delta = curveMid - lineMid;
    return DotProduct(delta, delta) >= SUBDIVIDE_DISTANCE * SUBDIVIDE_DISTANCE;
}

void SetGridWrapWidth(cGrid_t& grid) {
    int i;
    for (i = 0; i < grid.height; i++) {
        Vec3f d = grid.points[0][i] - grid.points[grid.width - 1][i];
        if (std::fabs(d.x) > WRAP_POINT_EPSILON || std::fabs(d.y) > WRAP_POINT_EPSILON || std::fabs(d.z) > WRAP_POINT_EPSILON) break;
    }
    // The loop reaches grid.height only if the first and last columns match in every row, which
    // makes the patch closed across its width.
    grid.wrapWidth = i == grid.height;
}

// Shifts the later columns left by one. The old last column stays in memory but lies outside the
// new width.
void RemoveColumn(cGrid_t& grid, int column) {
    for (int j = 0; j < grid.height; j++) {
        for (int k = column + 1; k < grid.width; k++) grid.points[k - 1][j] = grid.points[k][j];
    }
    grid.width--;
}

void SubdivideGridColumns(cGrid_t& grid) {
    for (int i = 0; i < grid.width - 2;) {
        // Columns i and i + 2 lie on the curve; column i + 1 is the control point between them.
        int j;
        for (j = 0; j < grid.height; j++) {
            if (NeedsSubdivision(grid.points[i][j], grid.points[i + 1][j], grid.points[i + 2][j])) break;
        }
        if (j == grid.height) {
            // All rows are flat enough here, so the control column goes and the two curve columns
            // become neighbours. After the removal, i + 1 is the start of the next segment.
            RemoveColumn(grid, i + 1);
            i++;
            continue;
        }
        if (grid.width + 2 > MAX_GRID_SIZE) {
            // No room for more points: this segment keeps its control point.
            cmLog.Debug("CM_GeneratePatchFacets: subdivision stopped at MAX_GRID_SIZE");
            i += 2;
            continue;
        }
        for (j = 0; j < grid.height; j++) {
            Vec3f prev = grid.points[i][j];
            Vec3f mid = grid.points[i + 1][j];
            Vec3f next = grid.points[i + 2][j];
            // Moves columns from the right end inwards, so none is overwritten before it has been
            // copied. Column i + 2 ends up at i + 4, leaving room for three new ones.
            for (int k = grid.width - 1; k > i + 1; k--) grid.points[k + 2][j] = grid.points[k][j];
            // Splits the curve at its middle into two quadratics: columns i to i + 4 become prev,
            // a, the midpoint, b, next. With heights 0, 32, 0 the new columns are 16, 16, 16, and
            // each half then bends only 4 units from its chord, so the splitting soon ends.
            Vec3f a = (prev + mid) * 0.5f;
            Vec3f b = (mid + next) * 0.5f;
            grid.points[i + 1][j] = a;
            grid.points[i + 3][j] = b;
            grid.points[i + 2][j] = (a + b) * 0.5f;
        }
        grid.width += 2;
        // The new control column i + 1 is tested again.
    }
}

void RemoveDegenerateColumns(cGrid_t& grid) {
    for (int i = 0; i < grid.width - 1; i++) {
        int j;
        for (j = 0; j < grid.height; j++) {
            if (!ComparePoints(grid.points[i][j], grid.points[i + 1][j])) break;
        }
        if (j != grid.height) continue;
        RemoveColumn(grid, i + 1);
        // Stays on the same column, so that a run of several coinciding columns collapses into
        // one.
        i--;
    }
}

// Swaps over a square as large as the longer side. Cells outside the grid move too, which does no
// harm because width and height are swapped along with them.
void TransposeGrid(cGrid_t& grid) {
    int size = std::max(grid.width, grid.height);
    for (int i = 0; i < size; i++) {
        for (int j = i + 1; j < size; j++) std::swap(grid.points[i][j], grid.points[j][i]);
    }
    std::swap(grid.width, grid.height);
    std::swap(grid.wrapWidth, grid.wrapHeight);
}

// Builds the border plane standing on one edge of cell (i, j). Values 0 to 3 of k are the top,
// right, bottom and left edges; 4 and 5 are the diagonal as seen from triangle 0 and triangle 1.
// Returns -1 if neither triangle has a plane.
int EdgePlaneNum(const cGrid_t& grid, const int gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2], int i, int j, int k) {
    // Each edge: its two points, the point moved off the surface, and which triangle's normal to use.
    Vec3f p1, p2, base;
    int triangle;
    switch (k) {
    case 0: p1 = grid.points[i][j]; p2 = grid.points[i + 1][j]; base = p1; triangle = 0; break;
    case 1: p1 = grid.points[i + 1][j]; p2 = grid.points[i + 1][j + 1]; base = p1; triangle = 0; break;
    case 2: p1 = grid.points[i + 1][j + 1]; p2 = grid.points[i][j + 1]; base = p2; triangle = 1; break;
    case 3: p1 = grid.points[i][j + 1]; p2 = grid.points[i][j]; base = p2; triangle = 1; break;
    case 4: p1 = grid.points[i + 1][j + 1]; p2 = grid.points[i][j]; base = p1; triangle = 0; break;
    default: p1 = grid.points[i][j]; p2 = grid.points[i + 1][j + 1]; base = p1; triangle = 1; break;
    }
    int planeNum = gridPlanes[i][j][triangle];
    // A degenerate triangle has no plane, so the normal of the cell's other triangle stands in.
    if (planeNum == -1) planeNum = gridPlanes[i][j][!triangle];
    if (planeNum == -1) {
        cmLog.Warn("CM_GridPlane unresolvable");
        return -1;
    }
    const cPlane_t& p = CM_WorkingPlane(planeNum);
    // A third point lifted off the surface along its normal makes the new plane contain the edge
    // and stand upright on the surface.
    Vec3f up = base + Vec3f{p.plane[0], p.plane[1], p.plane[2]} * EDGE_PLANE_OFFSET;
    return CM_FindPlaneForTriangle(p1, p2, up);
}

// The border directions are set first, before the facet is checked. A facet that fails is dropped
// without a message, and the rest of the patch goes on.
void FinishFacet(cFacet_t& facet, std::span<const Vec3f> points) {
    CM_SetBorderInward(facet, points);
    if (!CM_ValidateFacet(facet)) return;
    CM_AddFacetBevels(facet);
    CM_StoreFacet(facet);
}

void SurfaceCollideFromGrid(const cGrid_t& grid, int gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2]) {
    // Plane numbers refer to the working tables of the surface being built, so those of the
    // previous surface must be gone before new ones are handed out.
    CM_ClearPlaneHash();

    // All cells get their planes in a first pass, because the second pass reads neighbours on
    // every side, including cells that come later.
    for (int i = 0; i < grid.width - 1; i++) {
        for (int j = 0; j < grid.height - 1; j++) {
            const Vec3f& p1 = grid.points[i][j];
            const Vec3f& p2 = grid.points[i + 1][j];
            const Vec3f& p3 = grid.points[i + 1][j + 1];
            const Vec3f& p4 = grid.points[i][j + 1];
            // The cell is cut along the diagonal from p1 to p3. Triangle 0 holds the top and right
            // edges, triangle 1 the bottom and left ones.
            gridPlanes[i][j][0] = CM_FindPlaneForTriangle(p1, p2, p3);
            gridPlanes[i][j][1] = CM_FindPlaneForTriangle(p3, p4, p1);
        }
    }

    for (int i = 0; i < grid.width - 1; i++) {
        for (int j = 0; j < grid.height - 1; j++) {
            int borders[4];
            borders[EN_TOP] = -1;
            // The neighbour above touches this edge with its triangle 1. In a patch closed across
            // its height, the first row borders on the last row of cells, at height - 2.
            if (j > 0) borders[EN_TOP] = gridPlanes[i][j - 1][1];
            else if (grid.wrapHeight) borders[EN_TOP] = gridPlanes[i][grid.height - 2][1];
            // A neighbour in the same plane cannot bound this facet, so the edge gets an upright
            // plane instead, as it does where there is no neighbour.
            if (borders[EN_TOP] == -1 || borders[EN_TOP] == gridPlanes[i][j][0]) borders[EN_TOP] = EdgePlaneNum(grid, gridPlanes, i, j, 0);

            borders[EN_BOTTOM] = -1;
            if (j < grid.height - 2) borders[EN_BOTTOM] = gridPlanes[i][j + 1][0];
            else if (grid.wrapHeight) borders[EN_BOTTOM] = gridPlanes[i][0][0];
            if (borders[EN_BOTTOM] == -1 || borders[EN_BOTTOM] == gridPlanes[i][j][1]) borders[EN_BOTTOM] = EdgePlaneNum(grid, gridPlanes, i, j, 2);

            borders[EN_LEFT] = -1;
            if (i > 0) borders[EN_LEFT] = gridPlanes[i - 1][j][0];
            else if (grid.wrapWidth) borders[EN_LEFT] = gridPlanes[grid.width - 2][j][0];
            if (borders[EN_LEFT] == -1 || borders[EN_LEFT] == gridPlanes[i][j][1]) borders[EN_LEFT] = EdgePlaneNum(grid, gridPlanes, i, j, 3);

            borders[EN_RIGHT] = -1;
            if (i < grid.width - 2) borders[EN_RIGHT] = gridPlanes[i + 1][j][1];
            else if (grid.wrapWidth) borders[EN_RIGHT] = gridPlanes[0][j][1];
            if (borders[EN_RIGHT] == -1 || borders[EN_RIGHT] == gridPlanes[i][j][0]) borders[EN_RIGHT] = EdgePlaneNum(grid, gridPlanes, i, j, 1);

            const Vec3f quad[4] = {grid.points[i][j], grid.points[i + 1][j], grid.points[i + 1][j + 1], grid.points[i][j + 1]};
            cFacet_t facet{};
            // Both triangles lie in one plane, so a single facet with four borders covers the
            // cell. If both are -1 the cell has no area and is skipped.
            if (gridPlanes[i][j][0] == gridPlanes[i][j][1]) {
                if (gridPlanes[i][j][0] == -1) continue;
                facet.surfacePlane = gridPlanes[i][j][0];
                facet.numBorders = 4;
                facet.borderPlanes[0] = borders[EN_TOP];
                facet.borderPlanes[1] = borders[EN_RIGHT];
                facet.borderPlanes[2] = borders[EN_BOTTOM];
                facet.borderPlanes[3] = borders[EN_LEFT];
                FinishFacet(facet, quad);
                continue;
            }

            // The cell is bent along its diagonal, so each triangle becomes a facet of its own,
            // with the other triangle's plane as its third border.
            facet.surfacePlane = gridPlanes[i][j][0];
            facet.numBorders = 3;
            facet.borderPlanes[0] = borders[EN_TOP];
            facet.borderPlanes[1] = borders[EN_RIGHT];
            facet.borderPlanes[2] = gridPlanes[i][j][1];
            if (facet.borderPlanes[2] == -1) {
                facet.borderPlanes[2] = borders[EN_BOTTOM];
                if (facet.borderPlanes[2] == -1) facet.borderPlanes[2] = EdgePlaneNum(grid, gridPlanes, i, j, 4);
            }
            const Vec3f first[3] = {quad[0], quad[1], quad[2]};
            FinishFacet(facet, first);

            // Reset in full, since finishing the first facet changed its borders and may have
            // added bevels.
            facet = cFacet_t{};
            facet.surfacePlane = gridPlanes[i][j][1];
            facet.numBorders = 3;
            facet.borderPlanes[0] = borders[EN_BOTTOM];
            facet.borderPlanes[1] = borders[EN_LEFT];
            facet.borderPlanes[2] = gridPlanes[i][j][0];
            if (facet.borderPlanes[2] == -1) {
                facet.borderPlanes[2] = borders[EN_TOP];
                if (facet.borderPlanes[2] == -1) facet.borderPlanes[2] = EdgePlaneNum(grid, gridPlanes, i, j, 5);
            }
            const Vec3f second[3] = {quad[2], quad[3], quad[0]};
            FinishFacet(facet, second);
        }
    }
}
} // namespace

cSurfaceCollide_t* CM_GeneratePatchFacets(int width, int height, std::span<const Vec3f> points) {
    if (width < 3 || height < 3 || points.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        CM_Refuse("CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height, static_cast<const void*>(points.data()));
    }
    // Neighbouring curve segments share a column, so n segments need 2n + 1 columns: 5 columns
    // make 2 segments. An even count would leave a segment without its end.
    if (!(width & 1) || !(height & 1)) CM_Refuse("CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) CM_Refuse("CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");

    PatchWork& work = Work();
    cGrid_t& grid = work.grid;
    grid.width = width;
    grid.height = height;
    grid.wrapWidth = false;
    grid.wrapHeight = false;
    for (int i = 0; i < width; i++) {
        // The input runs row by row: with width 3, column 2 of row 1 is point 5.
        for (int j = 0; j < height; j++) grid.points[i][j] = points[i + j * width];
    }

    // Columns first, then rows of the transposed grid; two transposes restore the orientation.
    for (int pass = 0; pass < 2; pass++) {
        // Measured before the columns of this pass change. The first transpose moves the result to
        // wrapHeight, the second pass measures the rows, and the second transpose puts both flags
        // back in place.
        SetGridWrapWidth(grid);
        SubdivideGridColumns(grid);
        RemoveDegenerateColumns(grid);
        TransposeGrid(grid);
    }

    // Starts inside out, so the first point sets both ends. The bounds come from the refined mesh,
    // not from the control points, which may lie well off the curve.
    Vec3f mins{99999, 99999, 99999}, maxs{-99999, -99999, -99999};
    for (int i = 0; i < grid.width; i++) {
        for (int j = 0; j < grid.height; j++) {
            for (int k = 0; k < 3; k++) {
                mins[k] = std::min(mins[k], grid.points[i][j][k]);
                maxs[k] = std::max(maxs[k], grid.points[i][j][k]);
            }
        }
    }
    // Taken after refinement and added to a running total; cells without area are counted as well.
    c_totalPatchCells += (grid.width - 1) * (grid.height - 1);

    SurfaceCollideFromGrid(grid, work.gridPlanes);
    return CM_FinishSurfaceCollide(mins, maxs);
}
