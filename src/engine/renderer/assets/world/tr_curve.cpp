// Bezier patches: adaptive subdivision of a control grid into a grid mesh, its normals and tangent
// frames, and the stitching of LOD cracks between grids of one group.
#include <cmath>
#include <memory>
#include <vector>

#include "renderer/assets/world/tr_hunk.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// The single-precision number just above 0.01.
constexpr float FLAT_ENOUGH = 0.010000001f;
// Minimums start at this value and maximums at its negative, so the first point within the range
// replaces both. ParseMesh uses it for texture coordinates as well.
constexpr float BOUNDS_START = 99999;

using Grid = worldVertex_t[MAX_GRID_SIZE][MAX_GRID_SIZE];  // [row][column]

// The one working grid that subdivision, normals and point insertion share, so only one patch can
// be in progress at a time. Just the first height rows and width columns are valid; cells beyond
// them hold leftovers from earlier work.
Grid ctrl;
// ParseMesh's scratch for one patch, packed row after row by the patch's own width rather than by
// MAX_PATCH_SIZE.
worldVertex_t controlPoints[MAX_PATCH_SIZE * MAX_PATCH_SIZE];

// Grids made while stitching is on live here until they are copied to the hunk.
struct HeapGrid {
    // Its address is the handle by which R_FreeSurfaceGridMesh finds the record, and its triangles
    // and verts point into the two vectors below. Resizing either vector would leave those
    // pointers dangling.
    gridSurface_t grid{};
    std::vector<srfTriangle_t> triangles;
    std::vector<worldVertex_t> verts;
};
// Held through unique_ptr so that a record stays at its address when this vector grows or loses an
// element; the world surfaces point straight into the records.
std::vector<std::unique_ptr<HeapGrid>> heapGrids;

// Averages position, texture and lightmap coordinates and colour; the remaining fields come from a
// and stay provisional until MakeNormals overwrites them. Colours round down: 255 and 0 give 127.
worldVertex_t Midpoint(const worldVertex_t& a, const worldVertex_t& b) {
    worldVertex_t out = a;
    out.xyz = (a.xyz + b.xyz) * 0.5f;
    for (int i = 0; i < 2; i++) {
        out.st[i] = 0.5f * (a.st[i] + b.st[i]);
        out.lightmap[i] = 0.5f * (a.lightmap[i] + b.lightmap[i]);
    }
    for (int i = 0; i < 4; i++) out.color[i] = static_cast<uint8_t>((a.color[i] + b.color[i]) >> 1);
    return out;
}

// Swaps the whole square of the longer side, so a 3 x 5 grid exchanges cells over 5 x 5. The
// caller has to swap its width and height afterwards.
void Transpose(int width, int height) {
    int size = std::max(width, height);
    for (int j = 0; j < size; j++) {
        for (int i = j + 1; i < size; i++) std::swap(ctrl[j][i], ctrl[i][j]);
    }
}

// Cuts each grid cell into two triangles with the same winding and returns their number, 2 *
// (width - 1) * (height - 1), which out must have room for. In a grid 3 wide the first cell gives
// {0, 3, 1} and {1, 3, 4}.
int MakeTriangles(int width, int height, srfTriangle_t* out) {
    int n = 0;
    for (int r = 0; r + 1 < height; r++) {
        for (int c = 0; c + 1 < width; c++) {
            int v = r * width + c;
            out[n++] = {{v, v + width, v + 1}};
            out[n++] = {{v + 1, v + width, v + width + 1}};
        }
    }
    return n;
}

float DistanceSquared(Vec3f a, Vec3f b) {
    Vec3f d = a - b;
    return DotProduct(d, d);
}

// Gives each point of the working grid the average normal of the fans between its eight neighbour
// directions, and a tangent frame to match. It needs final positions, so it runs after the points
// are on the curve.
void MakeNormals(int width, int height) {
    bool wrapWidth = true, wrapHeight = true;
    for (int j = 0; j < height && wrapWidth; j++) {
        // The sides count as joined only if all their point pairs lie within one unit, here
        // compared squared. One pair further apart turns wrapping off for that direction.
        if (DistanceSquared(ctrl[j][0].xyz, ctrl[j][width - 1].xyz) > 1.0f) wrapWidth = false;
    }
    for (int i = 0; i < width && wrapHeight; i++) {
        if (DistanceSquared(ctrl[0][i].xyz, ctrl[height - 1][i].xyz) > 1.0f) wrapHeight = false;
    }
    // Listed in order around the point, so entries k and k + 1 are adjacent and span one fan
    // triangle.
    static const int neighbors[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    for (int i = 0; i < width; i++) {
        for (int j = 0; j < height; j++) {
            worldVertex_t& base = ctrl[j][i];
            bool good[8];
            Vec3f around[8];
            const float* aroundST[8];
            for (int k = 0; k < 8; k++) {
                good[k] = false;
                // Looks up to three points outwards, because neighbours can coincide with the base
                // where an edge collapses to a point. A direction that leaves the grid or finds
                // nothing but coincident points stays not good.
                for (int dist = 1; dist <= 3; dist++) {
                    int x = i + neighbors[k][0] * dist;
                    int y = j + neighbors[k][1] * dist;
                    // The last column repeats the first on a joined grid, so wrapping steps over
                    // the duplicate: with width 9, x = -1 becomes 7 and x = 9 becomes 1.
                    if (wrapWidth) x = x < 0 ? width - 1 + x : x >= width ? 1 + x - width : x;
                    if (wrapHeight) y = y < 0 ? height - 1 + y : y >= height ? 1 + y - height : y;
                    if (x < 0 || x >= width || y < 0 || y >= height) break;
                    Vec3f dir = ctrl[y][x].xyz - base.xyz;
                    if (DotProduct(dir, dir) == 0) continue;
                    R_FastNormalize(dir);
                    good[k] = true;
                    around[k] = dir;
                    aroundST[k] = ctrl[y][x].st;
                    break;
                }
            }
            Vec3f sum, tangentSum, binormalSum;
            int count = 0;
            for (int k = 0; k < 8; k++) {
                // The mask closes the circle: after direction 7 comes direction 0.
                int next = (k + 1) & 7;
                if (!good[k] || !good[next]) continue;
                Vec3f normal = CrossProduct(around[next], around[k]);
                // Two directions on one line span no area and would give a zero normal to
                // normalise, so the pair is left out of the sums.
                if (DotProduct(normal, normal) == 0) continue;
                R_FastNormalize(normal);
                sum = sum + normal;
                count++;
                Vec3f tangent, binormal;
                // The directions are relative to the base point, so the base itself is passed as
                // the zero vector.
                R_CalcTriangleTangents(tangent, binormal, {}, around[k], around[next], base.st, aroundST[k], aroundST[next]);
                tangentSum = tangentSum + tangent;
                binormalSum = binormalSum + binormal;
            }
            // With no usable pair of neighbours, as in a fully collapsed patch, the normal falls
            // back to straight up.
            if (count == 0) sum = {0, 0, 1};
            else if (DotProduct(sum, sum) != 0) R_FastNormalize(sum);
            base.normal = sum;
            R_PackTangentFrame(tangentSum, binormalSum, sum, base.qtangent);
        }
    }
}

// A grid record from the working grid and its triangles.
gridSurface_t* CreateGridMesh(int width, int height, const srfTriangle_t* triangles, int numTriangles, bool onHeap) {
    gridSurface_t* grid;
    int numVerts = width * height;
    if (onHeap) {
        auto held = std::make_unique<HeapGrid>();
        held->triangles.assign(triangles, triangles + numTriangles);
        // Sized once before data() is taken below, so the pointer stored in the grid stays good.
        held->verts.resize(numVerts);
        grid = &held->grid;
        grid->triangles = held->triangles.data();
        grid->verts = held->verts.data();
        // Moving the unique_ptr hands over ownership without moving the record, so grid remains
        // valid after held is empty.
        heapGrids.push_back(std::move(held));
    } else {
        grid = R_HunkArray<gridSurface_t>(1);
        grid->triangles = R_HunkArray<srfTriangle_t>(numTriangles);
        std::copy(triangles, triangles + numTriangles, grid->triangles);
        grid->verts = R_HunkArray<worldVertex_t>(numVerts);
    }
    grid->surfaceType = SF_GRID;
    grid->width = width;
    grid->height = height;
    grid->numTriangles = numTriangles;
    grid->numVerts = numVerts;
    grid->mins = {BOUNDS_START, BOUNDS_START, BOUNDS_START};
    grid->maxs = {-BOUNDS_START, -BOUNDS_START, -BOUNDS_START};
    for (int j = 0; j < height; j++) {
        for (int i = 0; i < width; i++) {
            grid->verts[j * width + i] = ctrl[j][i];
            BoundsAddPoint(ctrl[j][i].xyz, grid->mins, grid->maxs);
        }
    }
    R_SurfaceSetupBounds(grid);
    // By default a grid is its own LOD group. ParseMesh replaces these two values with the
    // patch's, and ReplaceWorkingGrid with those of the grid it supersedes.
    grid->lodOrigin = grid->origin;
    grid->lodRadius = grid->radius;
    return grid;
}

// Turns the working grid into a finished record. Normals are computed before CreateGridMesh
// because that copies the vertices out. The static triangle buffer is sized for the largest grid
// and is overwritten by the next call.
gridSurface_t* FinishGrid(int width, int height, bool onHeap) {
    static srfTriangle_t triangles[(MAX_GRID_SIZE - 1) * (MAX_GRID_SIZE - 1) * 2];
    int numTriangles = MakeTriangles(width, height, triangles);
    MakeNormals(width, height);
    return CreateGridMesh(width, height, triangles, numTriangles, onHeap);
}

// The grid rebuilt from the working grid, keeping its LOD group; the old one is released.
gridSurface_t* ReplaceWorkingGrid(gridSurface_t* old, int width, int height, bool onHeap) {
    // Read before the release, since a heap grid's memory is gone after R_FreeSurfaceGridMesh. For
    // the same reason the caller must have copied all vertices it needs into the working grid by
    // now.
    Vec3f lodOrigin = old->lodOrigin;
    float lodRadius = old->lodRadius;
    R_FreeSurfaceGridMesh(old);
    gridSurface_t* result = FinishGrid(width, height, onHeap);
    result->lodOrigin = lodOrigin;
    result->lodRadius = lodRadius;
    return result;
}

// Compares axis by axis, so the tolerance is a box and not a distance: points 0.09 apart on all
// three axes still match at 0.1.
bool Near(Vec3f a, Vec3f b, float tolerance) {
    for (int i = 0; i < 3; i++) {
        if (std::fabs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

// True when two interior points of a line of the grid (count points, stride apart) coincide.
bool LineHasMergedPoints(const gridSurface_t* grid, int offset, int stride, int count) {
    // The two end points are left out, so a line that closes on itself does not count as merged. A
    // line of three points has one interior point and cannot match.
    for (int a = 1; a < count - 1; a++) {
        for (int b = a + 1; b < count - 1; b++) {
            if (Near(grid->verts[offset + a * stride].xyz, grid->verts[offset + b * stride].xyz, 0.1f)) return true;
        }
    }
    return false;
}

// Returns null for surfaces of another type. The cast relies on surfaceType lying at the start of
// gridSurface_t, as data points to that field.
gridSurface_t* GridOf(const worldSurface_t& surface) {
    return *surface.data == SF_GRID ? reinterpret_cast<gridSurface_t*>(surface.data) : nullptr;
}

// Clearing the flag makes R_StitchAllPatches visit the grid again, since its new point may have to
// be passed on to other grids of the group. The surface must be repointed here because the old
// heap grid has been released.
void ReplaceGrid(worldSurface_t& surface, gridSurface_t* grid) {
    grid->lodStitched = false;
    surface.data = &grid->surfaceType;
}

// Inserts grid 1's segment midpoint into grid 2 where the segment lies on one of grid 2's edge spans.
bool InsertOnEdge(worldSurface_t& surface2, Vec3f a, Vec3f b, Vec3f mid) {
    gridSurface_t* g2 = GridOf(surface2);
    const int w = g2->width, h = g2->height;
    // The span must run the same way as a to b, which is why StitchGridPair tries both directions.
    // Spans whose own ends coincide are refused, as they have no length to split.
    auto matches = [&](Vec3f p, Vec3f q) { return Near(a, p, 0.1f) && Near(b, q, 0.1f) && !Near(p, q, 0.01f); };
    if (w < MAX_GRID_SIZE) {
        for (int row : {0, h - 1}) {
            for (int l = 0; l + 1 < w; l++) {
                if (!matches(g2->verts[row * w + l].xyz, g2->verts[row * w + l + 1].xyz)) continue;
                // Splits the span between columns l and l + 1: mid lands on this edge row, while
                // the other rows get the midpoint of their neighbours. After success g2 is
                // released, so the function returns without touching it again.
                gridSurface_t* grid = R_GridInsertColumn(g2, l + 1, row, mid, true);
                if (!grid) return false;
                ReplaceGrid(surface2, grid);
                return true;
            }
        }
    }
    // The same for the first and last column, where splitting a span takes a new row.
    if (h < MAX_GRID_SIZE) {
        for (int column : {0, w - 1}) {
            for (int l = 0; l + 1 < h; l++) {
                if (!matches(g2->verts[l * w + column].xyz, g2->verts[(l + 1) * w + column].xyz)) continue;
                gridSurface_t* grid = R_GridInsertRow(g2, l + 1, column, mid, true);
                if (!grid) return false;
                ReplaceGrid(surface2, grid);
                return true;
            }
        }
    }
    return false;
}

// Makes at most one insertion in surface2 and returns true for it, so the caller repeats until
// false. Each call fetches g1 afresh, because both arguments may be the same surface and an
// insertion then replaces g1 too. An insertion adds one row or column up to MAX_GRID_SIZE, which
// bounds the repeats.
bool StitchGridPair(worldSurface_t& surface1, worldSurface_t& surface2) {
    const gridSurface_t* g1 = GridOf(surface1);
    const int w = g1->width, h = g1->height;
    auto at = [&](int row, int column) { return g1->verts[row * w + column].xyz; };
    // The neighbour may store the shared edge in the opposite order, so the second pass walks from
    // the far end and swaps the roles of a and b.
    for (int backwards = 0; backwards < 2; backwards++) {
        for (int row : {0, h - 1}) {
            // On an edge with merged interior points, one position would match several vertices,
            // so the whole edge is left alone.
            if (LineHasMergedPoints(g1, row * w, 1, w)) continue;
            if (!backwards) {
                // Takes points in threes that share their ends: with w = 5 the segments are 0-2
                // and 2-4, with 1 and 3 as midpoints. A neighbour that has only the ends of such a
                // segment receives the midpoint.
                for (int k = 0; k + 2 < w; k += 2) {
                    if (InsertOnEdge(surface2, at(row, k), at(row, k + 2), at(row, k + 1))) return true;
                }
            } else {
                // With w = 5 this gives 4-2 and 2-0; k > 1 keeps k - 2 inside the line.
                for (int k = w - 1; k > 1; k -= 2) {
                    if (InsertOnEdge(surface2, at(row, k), at(row, k - 2), at(row, k - 1))) return true;
                }
            }
        }
        for (int column : {0, w - 1}) {
            if (LineHasMergedPoints(g1, column, w, h)) continue;
            if (!backwards) {
                for (int k = 0; k + 2 < h; k += 2) {
                    if (InsertOnEdge(surface2, at(k, column), at(k + 2, column), at(k + 1, column))) return true;
                }
            } else {
                for (int k = h - 1; k > 1; k -= 2) {
                    if (InsertOnEdge(surface2, at(k, column), at(k - 2, column), at(k - 1, column))) return true;
                }
            }
        }
    }
    return false;
}

} // namespace

// Splits curved spans until they are flat enough or the grid is full, moves the control points
// onto the curve, then drops the straight rows and columns. Width and height must be odd and at
// least 3, and points packed row by row. Even indices are span ends and odd ones control points
// until the points are moved.
gridSurface_t* R_SubdividePatchToGrid(int width, int height, const worldVertex_t* points, bool onHeap) {
    for (int j = 0; j < height; j++) {
        for (int i = 0; i < width; i++) ctrl[j][i] = points[j * width + i];
    }
    // Entry 0 marks columns and entry 1 rows, since the second pass runs on the transposed grid.
    // Only odd indices are ever marked.
    bool removable[2][MAX_GRID_SIZE];
    float subdivisions = r_subdivisions->floatValue;

    for (int dir = 0; dir < 2; dir++) {
        std::fill(std::begin(removable[dir]), std::end(removable[dir]), false);
        for (int j = 0; j + 2 < width; j += 2) {
            // The worst row decides for the whole column, because points can be added or removed
            // only across the full grid.
            float maxLen2 = 0;
            for (int i = 0; i < height; i++) {
                Vec3f p0 = ctrl[i][j].xyz, p1 = ctrl[i][j + 1].xyz, p2 = ctrl[i][j + 2].xyz;
                // The curve's point halfway along the span. For p0 = (0, 0), p1 = (8, 8), p2 =
                // (16, 0) it is (8, 4).
                Vec3f mid = (p0 + p1 * 2.0f + p2) * 0.25f;
                Vec3f direction = p2 - p0;
                // When both ends coincide the direction stays zero, and the full distance from p0
                // then counts as the deviation.
                if (DotProduct(direction, direction) != 0) R_FastNormalize(direction);
                Vec3f d = mid - p0;
                // Removes the part along the chord and leaves the distance from it: (8, 4) against
                // a chord along x leaves (0, 4), squared length 16.
                d = d - direction * DotProduct(d, direction);
                maxLen2 = std::max(maxLen2, DotProduct(d, d));
            }
            if (maxLen2 < FLAT_ENOUGH || height == 0) {
                removable[dir][j + 1] = true;
                continue;
            }
            // A deviation of 4 is kept at a setting of 4 and split at 2. A full grid is not split
            // further, however curved the span is.
            if (width + 2 > MAX_GRID_SIZE || std::sqrt(maxLen2) <= subdivisions) continue;
            for (int i = 0; i < height; i++) {
                // Halving the two legs and then joining their middles splits the curve into two
                // with the same shape. The example gives (4, 4), (8, 4) and (12, 4), with the peak
                // as the shared end.
                worldVertex_t prev = Midpoint(ctrl[i][j], ctrl[i][j + 1]);
                worldVertex_t next = Midpoint(ctrl[i][j + 1], ctrl[i][j + 2]);
                worldVertex_t peak = Midpoint(prev, next);
                // Runs from the right end down, so no column is overwritten before it has been
                // moved. Columns up to j stay put, which keeps the marks already set valid.
                for (int k = width - 1; k > j; k--) ctrl[i][k + 2] = ctrl[i][k];
                ctrl[i][j + 1] = prev;
                ctrl[i][j + 2] = peak;
                ctrl[i][j + 3] = next;
            }
            width += 2;
            j -= 2;  // the left half of the span is examined again
        }
        // Rows become columns, so the same loop handles the other direction. The second pass turns
        // the grid back to its first orientation.
        Transpose(width, height);
        std::swap(width, height);
    }

    // Put the points on the curve.
    for (int i = 0; i < width; i++) {
        for (int j = 1; j < height; j += 2) {
            // Weights previous, current and next point 1:2:1, so a control point at height 8
            // between ends at 0 moves to 4. Only odd rows are written and only even ones read as
            // neighbours, so the order of rows does not matter.
            ctrl[j][i] = Midpoint(Midpoint(ctrl[j][i], ctrl[j + 1][i]), Midpoint(ctrl[j][i], ctrl[j - 1][i]));
        }
    }
    for (int j = 0; j < height; j++) {
        for (int i = 1; i < width; i += 2) {
            ctrl[j][i] = Midpoint(Midpoint(ctrl[j][i], ctrl[j][i + 1]), Midpoint(ctrl[j][i], ctrl[j][i - 1]));
        }
    }

    // Drop the rows and columns that carry no curvature.
    for (int i = 1; i < width - 1; i++) {
        // After a removal the next column slides into place i and is passed over by i++. That is
        // harmless because it is an even one and unmarked: with marks at 1 and 3 of five columns,
        // old column 3 sits at 2 when i gets there.
        if (!removable[0][i]) continue;
        for (int j = 0; j < height; j++) {
            for (int k = i + 1; k < width; k++) ctrl[j][k - 1] = ctrl[j][k];
        }
        for (int k = i + 1; k < width; k++) removable[0][k - 1] = removable[0][k];
        width--;
    }
    for (int j = 1; j < height - 1; j++) {
        // Rows follow the same scheme, over the width left by the column removal. A flat 3 x 3
        // patch ends as 2 x 2, two triangles.
        if (!removable[1][j]) continue;
        for (int i = 0; i < width; i++) {
            for (int k = j + 1; k < height; k++) ctrl[k - 1][i] = ctrl[k][i];
        }
        for (int k = j + 1; k < height; k++) removable[1][k - 1] = removable[1][k];
        height--;
    }

    if (height > width) {
        Transpose(width, height);
        std::swap(width, height);
        // Transposing mirrors the grid and would turn the triangles' front side round; reversing
        // each row mirrors it back.
        for (int j = 0; j < height; j++) std::reverse(ctrl[j], ctrl[j] + width);
    }
    return FinishGrid(width, height, onHeap);
}

// Puts a new column between two existing ones. Null means no room or a column at or beyond an
// edge, and the old grid is then untouched; on success a heap grid passed in is gone and only the
// result may be used.
gridSurface_t* R_GridInsertColumn(gridSurface_t* grid, int column, int row, Vec3f point, bool onHeap) {
    const int width = grid->width + 1, height = grid->height;
    if (width > MAX_GRID_SIZE || column < 1 || column >= width - 1) return nullptr;
    const worldVertex_t* old = grid->verts;
    for (int j = 0; j < height; j++) {
        for (int i = 0, oldI = 0; i < width; i++) {
            if (i == column) {
                // oldI is not advanced here, so it names the right neighbour: for column 1 the
                // midpoint is of old columns 0 and 1.
                ctrl[j][i] = Midpoint(old[j * grid->width + oldI - 1], old[j * grid->width + oldI]);
                // Only the position is overridden, to meet the other grid's vertex exactly;
                // texture coordinates and colour stay interpolated.
                if (j == row) ctrl[j][i].xyz = point;
            } else {
                ctrl[j][i] = old[j * grid->width + oldI++];
            }
        }
    }
    return ReplaceWorkingGrid(grid, width, height, onHeap);
}

// The row counterpart of R_GridInsertColumn, with the same rules for null and for the old grid.
gridSurface_t* R_GridInsertRow(gridSurface_t* grid, int row, int column, Vec3f point, bool onHeap) {
    const int width = grid->width, height = grid->height + 1;
    if (height > MAX_GRID_SIZE || row < 1 || row >= height - 1) return nullptr;
    const worldVertex_t* old = grid->verts;
    for (int i = 0; i < width; i++) {
        for (int j = 0, oldJ = 0; j < height; j++) {
            if (j == row) {
                ctrl[j][i] = Midpoint(old[(oldJ - 1) * width + i], old[oldJ * width + i]);
                if (i == column) ctrl[j][i].xyz = point;
            } else {
                ctrl[j][i] = old[oldJ++ * width + i];
            }
        }
    }
    return ReplaceWorkingGrid(grid, width, height, onHeap);
}

void R_FreeSurfaceGridMesh(gridSurface_t* grid) {
    // Hunk grids go with the hunk; heap grids are released here.
    for (auto it = heapGrids.begin(); it != heapGrids.end(); ++it) {
        if (&(*it)->grid == grid) {
            // Erasing invalidates the iterator, so the search ends here. The grid's vertices and
            // triangles go with the record.
            heapGrids.erase(it);
            return;
        }
    }
}

// Checks one patch of the map, loads its control points and leaves in out either a grid or the
// shared skip record. The size tests come first, as they bound the writes into controlPoints.
void ParseMesh(const bspFile_t& file, int index, const dsurface_t& in, worldSurface_t& out) {
    // Static because surfaces keep a pointer to it after the call; all skipped patches share it.
    static surfaceType_t skipData = SF_SKIP;
    // The cast turns a negative side into a huge number, so one comparison rejects both ends of
    // the range.
    if (static_cast<unsigned>(in.patchWidth) > MAX_PATCH_SIZE || static_cast<unsigned>(in.patchHeight) > MAX_PATCH_SIZE) {
        Sys::Drop("ParseMesh: bad size");
    }
    if (in.numVerts != in.patchWidth * in.patchHeight) {
        Sys::Drop("LoadMap: patch %d has %d vertexes for a %d x %d grid", index, in.numVerts, in.patchWidth, in.patchHeight);
    }
    if (s_worldData.shaders[in.shaderNum].surfaceFlags & 0x80) {
        out.data = &skipData;
        return;
    }
    // Subdivision steps by two control points; a smaller or even side would read past the grid.
    if (in.patchWidth < 3 || in.patchHeight < 3 || !(in.patchWidth & 1) || !(in.patchHeight & 1)) {
        Log::defaultLogger.Warn("LoadMap: patch %d of %s has a %d x %d control grid, skipped", index, file.name, in.patchWidth, in.patchHeight);
        out.data = &skipData;
        return;
    }

    float mins[2] = {BOUNDS_START, BOUNDS_START}, maxs[2] = {-BOUNDS_START, -BOUNDS_START};
    for (int i = 0; i < in.numVerts; i++) {
        // Widening firstVert before the addition keeps the sum from overflowing an int.
        drawVert_t dv = file.Get<drawVert_t>(LUMP_DRAWVERTS, static_cast<size_t>(in.firstVert) + i);
        worldVertex_t& v = controlPoints[i];
        v = {};
        v.xyz = {dv.xyz[0], dv.xyz[1], dv.xyz[2]};
        v.normal = {dv.normal[0], dv.normal[1], dv.normal[2]};
        for (int a = 0; a < 2; a++) {
            v.st[a] = dv.st[a];
            v.lightmap[a] = dv.lightmap[a];
            mins[a] = std::min(mins[a], v.st[a]);
            maxs[a] = std::max(maxs[a], v.st[a]);
        }
        std::memcpy(v.color, dv.color, 4);
        if (assetGlobals.legacyOverBrightClamping) R_ShiftLightmapColor(v.color);
    }
    for (int a = 0; a < 2; a++) {
        // Shifts the coordinates by a whole number, which leaves a repeating texture unchanged and
        // brings them near zero. A range of 10.2 to 12.4 has its middle at 11.3, so 11 is
        // subtracted, giving -0.8 to 1.4.
        float centre = std::rint((mins[a] + maxs[a]) * 0.5f);
        for (int i = 0; i < in.numVerts; i++) controlPoints[i].st[a] -= centre;
    }

    // Stitching replaces grids one at a time, and the hunk cannot release a single grid, so they
    // start on the heap.
    bool onHeap = r_stitchCurves->floatValue != 0;
    gridSurface_t* grid = R_SubdividePatchToGrid(in.patchWidth, in.patchHeight, controlPoints, onHeap);
    Vec3f v0{in.lightmapVecs[0][0], in.lightmapVecs[0][1], in.lightmapVecs[0][2]};
    Vec3f v1{in.lightmapVecs[1][0], in.lightmapVecs[1][1], in.lightmapVecs[1][2]};
    // The two vectors are opposite ends of the LOD sphere: (0, 0, 0) and (100, 0, 0) give centre
    // (50, 0, 0) and radius 50. Patches that carry the same pair form one group for stitching.
    grid->lodOrigin = (v0 + v1) * 0.5f;
    grid->lodRadius = VectorDistance(v0, grid->lodOrigin);
    R_SurfaceSetupBounds(grid);
    out.data = &grid->surfaceType;
}

// Repeats passes until one finds no grid left to visit, because an insertion clears the changed
// grid's flag. Returns the number of points inserted.
int R_StitchAllPatches() {
    Log::defaultLogger.Debug("...stitching LoD cracks");
    int numStitches = 0;
    bool stitched;
    do {
        stitched = false;
        for (int i = 0; i < s_worldData.numSurfaces; i++) {
            gridSurface_t* g1 = GridOf(s_worldData.surfaces[i]);
            if (!g1 || g1->lodStitched) continue;
            // Set before the work, so that an insertion into this very surface can clear it again
            // through its replacement.
            g1->lodStitched = true;
            stitched = true;
            for (int j = 0; j < s_worldData.numSurfaces; j++) {
                gridSurface_t* g2 = GridOf(s_worldData.surfaces[j]);
                if (!g2) continue;
                // Fetched again for each j: when j equals i, stitching may have replaced the grid
                // that g1 pointed to.
                g1 = GridOf(s_worldData.surfaces[i]);
                // Exact comparison works because insertions carry these values over unchanged.
                if (g2->lodRadius != g1->lodRadius || !(g2->lodOrigin == g1->lodOrigin)) continue;
                while (StitchGridPair(s_worldData.surfaces[i], s_worldData.surfaces[j])) numStitches++;
            }
        }
    } while (stitched);
    Log::defaultLogger.Debug("stitched %d LoD cracks", numStitches);
    return numStitches;
}

// Gives the grids their final place once stitching is over, and points the surfaces at the copies.
void R_MovePatchSurfacesToHunk() {
    for (int i = 0; i < s_worldData.numSurfaces; i++) {
        worldSurface_t& surface = s_worldData.surfaces[i];
        gridSurface_t* grid = GridOf(surface);
        if (!grid) continue;
        auto* copy = R_HunkArray<gridSurface_t>(1);
        *copy = *grid;
        // The record copy still points to the old arrays, so both get hunk arrays of their own
        // before the heap is cleared.
        copy->triangles = R_HunkArray<srfTriangle_t>(grid->numTriangles);
        std::copy(grid->triangles, grid->triangles + grid->numTriangles, copy->triangles);
        copy->verts = R_HunkArray<worldVertex_t>(grid->numVerts);
        std::copy(grid->verts, grid->verts + grid->numVerts, copy->verts);
        surface.data = &copy->surfaceType;
    }
    // Only after the last surface has been repointed, since this frees the memory they used until
    // now.
    heapGrids.clear();
}

// Surfaces that still point to heap grids dangle after this, so they must not be used again.
void R_ClearPatchHeap() { heapGrids.clear(); }
