// Decal marks: a convex polygon projected along a direction onto the world's surfaces, returned as the
// fragments of it that lie on their triangles.
#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/world/tr_world.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// Cuts decal fragments by clipping world triangles against a volume swept from the polygon.
// RE_MarkFragments builds a search box, one plane for each polygon edge and two end planes.
// SurfaceSearch walks the BSP tree with the box and gathers up to 64 surfaces; MarkSurface then
// feeds their triangles to MarkJob, which chops each by the planes in turn and appends what is
// left to the caller's buffers. A false return from AddTriangle passes up through MarkSurface and
// ends the work, as the fragment buffer is full.
constexpr int MAX_VERTS_ON_POLY = 64;
constexpr int MAX_MARK_SURFACES = 64;
constexpr int MAX_CLIP_POINTS = 64;
constexpr int MAX_CHOPPABLE_POINTS = 61;  // one chop adds at most three points
constexpr float ON_EPSILON = 0.5f;
constexpr int SURF_NOIMPACT = 0x10, SURF_NOMARKS = 0x20, CONTENTS_FOG = 0x40;

struct Polygon {
    int numPoints = 0;
    Vec3f points[MAX_CLIP_POINTS];
};

// Keeps the part of the polygon in front of the plane (points on it stay).
void ChopPolyBehindPlane(const Polygon& in, Polygon& out, Vec3f normal, float dist) {
    // Emptied first, because the early returns below use an empty result to say that nothing is
    // left.
    out.numPoints = 0;
    if (in.numPoints > MAX_CHOPPABLE_POINTS) return;
    float dists[MAX_CLIP_POINTS + 1];
    int sides[MAX_CLIP_POINTS + 1];
    int front = 0, back = 0;
    for (int i = 0; i < in.numPoints; i++) {
        dists[i] = DotProduct(in.points[i], normal) - dist;
        // 0 is in front, 1 behind, 2 within half a unit of the plane.
        sides[i] = dists[i] > ON_EPSILON ? 0 : dists[i] < -ON_EPSILON ? 1 : 2;
        if (sides[i] == 0) front++;
        if (sides[i] == 1) back++;
    }
    // A polygon lying on the plane has no point in front and is dropped too.
    if (!front) return;
    if (!back) {
        out = in;
        return;
    }
    // The first point is repeated at the end, so that the edge from the last point back to the
    // first is handled like the others.
    dists[in.numPoints] = dists[0];
    sides[in.numPoints] = sides[0];
    for (int i = 0; i < in.numPoints; i++) {
        Vec3f p1 = in.points[i];
        if (sides[i] == 2) {
            out.points[out.numPoints++] = p1;
            continue;
        }
        if (sides[i] == 0) out.points[out.numPoints++] = p1;
        // A cut is needed only where the edge runs from one side to the other; an end on the plane
        // is itself the cut point.
        if (sides[i + 1] == 2 || sides[i + 1] == sides[i]) continue;
        Vec3f p2 = in.points[(i + 1) % in.numPoints];
        float d = dists[i] - dists[i + 1];
        // The share of the edge before the crossing: 3 units in front and 1 behind give 3 / 4 =
        // 0.75.
        float t = d == 0 ? 0 : dists[i] / d;
        out.points[out.numPoints++] = p1 + t * (p2 - p1);
    }
}

// The clip volume together with the fill level of the caller's buffers. The planes face inwards,
// and the two extra slots hold the end planes. There must be room for at least one fragment, since
// AddTriangle writes before it compares the count with the limit.
struct MarkJob {
    int numPlanes = 0;
    Vec3f normals[MAX_VERTS_ON_POLY + 2];
    float dists[MAX_VERTS_ON_POLY + 2];
    int maxPoints, maxFragments;
    Vec3f* pointBuffer;
    markFragment_t* fragments;
    int numPoints = 0, numFragments = 0;

    // False once the fragment buffer is full.
    bool AddTriangle(Vec3f a, Vec3f b, Vec3f c) {
        // The two polygons take turns as source and target, since a chop clears its target before
        // it reads the source.
        Polygon polys[2];
        polys[0].numPoints = 3;
        polys[0].points[0] = a;
        polys[0].points[1] = b;
        polys[0].points[2] = c;
        int current = 0;
        for (int i = 0; i < numPlanes; i++) {
            ChopPolyBehindPlane(polys[current], polys[current ^ 1], normals[i], dists[i]);
            current ^= 1;
            if (polys[current].numPoints == 0) return true;
        }
        const Polygon& clipped = polys[current];
        // A fragment that does not fit is dropped; smaller later ones may still fit.
        if (numPoints + clipped.numPoints > maxPoints) return true;
        // First point and point count: fragments of 3 and then 4 points become {0, 3} and {3, 4}.
        fragments[numFragments] = {numPoints, clipped.numPoints};
        std::copy(clipped.points, clipped.points + clipped.numPoints, pointBuffer + numPoints);
        numPoints += clipped.numPoints;
        return ++numFragments < maxFragments;
    }
};

struct SurfaceSearch {
    Vec3f mins, maxs, dir;
    worldSurface_t* found[MAX_MARK_SURFACES];
    int count = 0;

    bool Skipped(worldSurface_t* surface) const {
        const shader_t* shader = surface->shader;
        if (!shader || (shader->surfaceFlags & (SURF_NOIMPACT | SURF_NOMARKS)) || (shader->contentFlags & CONTENTS_FOG)) return true;
        if (*surface->data == SF_FACE) {
            const auto* face = reinterpret_cast<const faceSurface_t*>(surface->data);
            if (BoundsOnPlaneSide(mins, maxs, face->plane) != 3) return true;
            // The projection has to run against the face: a dot product above -0.5 means it is
            // more than 60 degrees off the reversed normal.
            if (DotProduct(face->plane.normal, dir) > -0.5f) return true;
        }
        // Several leaves can list the same surface, which would otherwise yield its fragments more
        // than once.
        return std::find(found, found + count, surface) != found + count;
    }

    // Recurses into the front child and loops on the back one when the box lies across the plane,
    // and otherwise follows the one child on the box's side. Surfaces found after the list is full
    // are left out.
    void Walk(const world_t& world, const worldNode_t* node, int depth) {
        // The tree is finite; the depth guards against a cycle in a broken file.
        while (node && depth++ < 4096) {
            if (node->contents != -1) {
                for (int i = 0; i < node->numMarkSurfaces && count < MAX_MARK_SURFACES; i++) {
                    int index = node->firstMarkSurface + i;
                    if (index < 0 || index >= world.numMarkSurfaces) break;
                    worldSurface_t* surface = world.markSurfaces[index];
                    if (surface && !Skipped(surface)) found[count++] = surface;
                }
                return;
            }
            int side = node->plane ? BoundsOnPlaneSide(mins, maxs, *node->plane) : 3;
            if (side == 3) {
                Walk(world, node->children[0], depth);
                node = node->children[1];
            } else {
                node = node->children[side == 1 ? 0 : 1];
            }
        }
    }
};

// Averages the vertex normals instead of using the triangle's edges, so the facing test follows
// the curve's smooth shading.
Vec3f TriangleNormal(const worldVertex_t& a, const worldVertex_t& b, const worldVertex_t& c) {
    Vec3f n = a.normal + b.normal + c.normal;
    Vec3Normalize(n);
    return n;
}

// The triangles of one surface offered to the job; false once the fragment buffer is full.
bool MarkSurface(MarkJob& job, const worldSurface_t* surface, Vec3f dir, bool noTrisurfs) {
    switch (*surface->data) {
    case SF_GRID: {
        const auto* grid = reinterpret_cast<const gridSurface_t*>(surface->data);
        for (int m = 0; m + 1 < grid->height; m++) {
            for (int n = 0; n + 1 < grid->width; n++) {
                const worldVertex_t* v1 = grid->verts + m * grid->width + n;
                const worldVertex_t* v2 = v1 + grid->width;
                // Each grid cell is split into two triangles along the diagonal from v1[1] to
                // v2[0]. One that does not face the projection is skipped, so false comes only
                // from a full fragment buffer.
                if (DotProduct(TriangleNormal(v1[0], v2[0], v1[1]), dir) < -0.1f &&
                    !job.AddTriangle(v1[0].xyz, v2[0].xyz, v1[1].xyz)) {
                    return false;
                }
                if (DotProduct(TriangleNormal(v1[1], v2[0], v2[1]), dir) < -0.05f &&
                    !job.AddTriangle(v1[1].xyz, v2[0].xyz, v2[1].xyz)) {
                    return false;
                }
            }
        }
        return true;
    }
    case SF_FACE:
    case SF_TRIANGLES: {
        const srfTriangle_t* triangles;
        const worldVertex_t* verts;
        int numTriangles, numVerts;
        if (*surface->data == SF_FACE) {
            const auto* face = reinterpret_cast<const faceSurface_t*>(surface->data);
            if (DotProduct(face->plane.normal, dir) > -0.5f) return true;
            triangles = face->triangles, verts = face->verts, numTriangles = face->numTriangles, numVerts = face->numVerts;
        } else {
            if (noTrisurfs) return true;
            const auto* soup = reinterpret_cast<const triSurface_t*>(surface->data);
            triangles = soup->triangles, verts = soup->verts, numTriangles = soup->numTriangles, numVerts = soup->numVerts;
        }
        for (int t = 0; t < numTriangles; t++) {
            const int* k = triangles[t].indexes;
            if (k[0] < 0 || k[1] < 0 || k[2] < 0 || k[0] >= numVerts || k[1] >= numVerts || k[2] >= numVerts) continue;
            if (!job.AddTriangle(verts[k[0]].xyz, verts[k[1]].xyz, verts[k[2]].xyz)) return false;
        }
        return true;
    }
    default: return true;
    }
}

} // namespace

int RE_MarkFragments(int numPoints, const float (*points)[3], const float projection[3], int maxPoints,
                     float (*pointBuffer)[3], int maxFragments, markFragment_t* fragmentBuffer) {
    // Fewer than three points span no polygon.
    if (numPoints < 3 || !points || !projection || maxPoints <= 0 || maxFragments <= 0 || !pointBuffer || !fragmentBuffer) return 0;
    const world_t* world = renderState.world;
    if (!world || !world->nodes || world->numNodes <= 0) return 0;
    numPoints = std::min(numPoints, MAX_VERTS_ON_POLY);
    // proj keeps its length, which sets how far the search box reaches; dir has unit length for
    // the angle tests and the end planes.
    Vec3f proj{projection[0], projection[1], projection[2]};
    Vec3f dir = proj;
    Vec3Normalize(dir);

    SurfaceSearch search;
    search.dir = dir;
    search.mins = {99999, 99999, 99999};
    search.maxs = {-99999, -99999, -99999};
    Vec3f corners[MAX_VERTS_ON_POLY];
    for (int i = 0; i < numPoints; i++) {
        corners[i] = {points[i][0], points[i][1], points[i][2]};
        BoundsAddPoint(corners[i], search.mins, search.maxs);
        BoundsAddPoint(corners[i] + proj, search.mins, search.maxs);
        BoundsAddPoint(corners[i] - 20.0f * dir, search.mins, search.maxs);
    }

    MarkJob job;
    for (int i = 0; i < numPoints; i++) {
        Vec3f edge = corners[i] - corners[(i + 1) % numPoints];
        // Perpendicular to both the edge and the projection, so the plane holds the edge swept
        // along the projection.
        Vec3f normal = CrossProduct(edge, proj);
        Vec3Normalize(normal);
        job.normals[i] = normal;
        job.dists[i] = DotProduct(normal, corners[i]);
    }
    // Edge planes face inwards whichever way round the polygon is wound.
    Vec3f centre;
    for (int i = 0; i < numPoints; i++) centre = centre + corners[i] * (1.0f / float(numPoints));
    // The centre of a convex polygon lies on the same side of all its edge planes, so a negative
    // sum means that they face outwards. Negating both normal and distance turns a plane round
    // without moving it.
    float inside = 0;
    for (int i = 0; i < numPoints; i++) inside += DotProduct(job.normals[i], centre) - job.dists[i];
    if (inside < 0) {
        for (int i = 0; i < numPoints; i++) {
            job.normals[i] = -job.normals[i];
            job.dists[i] = -job.dists[i];
        }
    }
    // The end planes keep the range from 32 units before the first corner to 20 beyond it along
    // the direction: with the corner at 100, from 68 to 120.
    job.normals[numPoints] = dir;
    job.dists[numPoints] = DotProduct(dir, corners[0]) - 32;
    job.normals[numPoints + 1] = -dir;
    job.dists[numPoints + 1] = -DotProduct(dir, corners[0]) - 20;
    job.numPlanes = numPoints + 2;
    job.maxPoints = maxPoints;
    job.maxFragments = maxFragments;
    // The caller's rows of three floats are written as Vec3f, so that type has to stay three
    // packed floats.
    job.pointBuffer = reinterpret_cast<Vec3f*>(pointBuffer);
    job.fragments = fragmentBuffer;

    search.Walk(*world, &world->nodes[0], 0);
    bool noTrisurfs = r_noMarksOnTrisurfs->intValue != 0;
    for (int i = 0; i < search.count; i++) {
        if (!MarkSurface(job, search.found[i], dir, noTrisurfs)) break;
    }
    return job.numFragments;
}
