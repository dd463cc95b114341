// The planes and facets of the surface being built: plane table with its hash, facet checks and bevels.
#include <cmath>
#include <cstring>
#include <vector>

#include "collision/cm_local.h"

namespace {
// Builds the collision data of one surface at a time in a single shared working set.
// CM_ClearPlaneHash starts a surface, the find functions turn points or plane equations into plane
// numbers, facets get their borders checked and bevels added, and CM_StoreFacet collects them.
// CM_FinishSurfaceCollide then copies the result out. Plane numbers are indexes into the working
// set, so they mean nothing after the next clear, and two surfaces can't be built at once.
constexpr int PLANE_HASHES = 8192;
constexpr float PLANE_TRI_EPSILON = 0.1f;
constexpr float POINT_EPSILON = 0.1f;
constexpr float NORMAL_EPSILON = 0.0001f;
constexpr float DIST_EPSILON = 0.02f;
constexpr float EDGE_PLANE_OFFSET = 4.0f;
constexpr float MAX_FACET_EXTENT = 131072.0f;

// One working set, reused for every surface; sized once so the hash links stay valid.
struct WorkingSet {
    std::vector<cPlane_t> planes = std::vector<cPlane_t>(MAX_PATCH_PLANES);
    std::vector<cFacet_t> facets = std::vector<cFacet_t>(MAX_FACETS);
    cPlane_t* hash[PLANE_HASHES] = {};
    int numPlanes = 0;
    int numFacets = 0;
};

WorkingSet& Work() {
    static WorkingSet work;
    return work;
}

// Bucket of a distance; values no plane of a sane map has (huge or not a number) share bucket 0.
int PlaneHashKey(float dist) {
    // Dropping the sign puts a plane and its reversed twin in the same bucket, which
    // CM_FindExistingPlane relies on.
    float a = std::fabs(dist);
    // Written as a negation so that a NaN, which fails every comparison, is caught too. Converting
    // such values to int would be undefined.
    if (!(a < 1.0e9f)) return 0;
    // Distances wrap around the table: 8195.7 becomes 8195, then bucket 3.
    return static_cast<int>(a) & (PLANE_HASHES - 1);
}

// One bit per negative component, x lowest: (-0.5, 0, -1) gives 1 + 4 = 5.
int SignbitsForNormal(const float normal[3]) {
    int bits = 0;
    for (int i = 0; i < 3; i++) {
        if (normal[i] < 0) bits |= 1 << i;
    }
    return bits;
}

Vec3f Normal(const cPlane_t& p) { return {p.plane[0], p.plane[1], p.plane[2]}; }

bool PlaneFromPoints(float plane[4], Vec3f a, Vec3f b, Vec3f c) {
    // The order of the points decides the facing: they run clockwise seen from the front. (0,0,0),
    // (0,1,0), (1,0,0) give the normal (0,0,1). Points on one line have no normal and fail below.
    Vec3f normal = CrossProduct(c - a, b - a);
    if (Vec3Normalize(normal) == 0) return false;
    plane[0] = normal.x;
    plane[1] = normal.y;
    plane[2] = normal.z;
    plane[3] = DotProduct(a, normal);
    return true;
}

// The border plane as the facet uses it: flipped when the facet lies behind it.
void OrientedBorder(const cFacet_t& facet, int j, Vec3f& normal, float& dist) {
    const cPlane_t& p = Work().planes[facet.borderPlanes[j]];
    normal = Normal(p);
    dist = p.plane[3];
    // Negating both normal and distance keeps the same plane but turns it round, so the facet ends
    // up on its front side.
    if (!facet.borderInward[j]) {
        normal = -normal;
        dist = -dist;
    }
}

// The facing is ignored: a plane that is already there reversed counts as present.
bool ExistingBorderOrSurface(const cFacet_t& facet, const float plane[4]) {
    bool flipped;
    if (CM_PlaneEqual(facet.surfacePlane, plane, flipped)) return true;
    for (int k = 0; k < facet.numBorders; k++) {
        if (CM_PlaneEqual(facet.borderPlanes[k], plane, flipped)) return true;
    }
    return false;
}

// Adds the plane as a border; false when the facet holds the most borders it can.
bool AddBorder(cFacet_t& facet, const float plane[4], int& added) {
    if (facet.numBorders >= MAX_FACET_BEVELS) {
        cmLog.Warn("too many bevels");
        return false;
    }
    bool flipped;
    added = CM_FindExistingPlane(plane, flipped);
    // Written to the slot just past the counted borders. The caller makes it count by raising
    // numBorders; until then the next call overwrites it.
    facet.borderPlanes[facet.numBorders] = added;
    // A bevel's normal points away from the facet. If the plane found is the reverse of it, that
    // plane's normal points inward, hence the flag.
    facet.borderInward[facet.numBorders] = flipped;
    return true;
}

// Makes a nearly axial unit vector exactly axial, so that later code can compare with 1 and -1:
// (0.00003, 0.99998, 0) becomes (0, 1, 0).
void SnapVector(Vec3f& v) {
    for (int i = 0; i < 3; i++) {
        if (std::fabs(v[i] - 1) < NORMAL_EPSILON) {
            v = {};
            v[i] = 1;
            return;
        }
        if (std::fabs(v[i] + 1) < NORMAL_EPSILON) {
            v = {};
            v[i] = -1;
            return;
        }
    }
}
} // namespace

// The plane and facet arrays keep their old contents; with the counts at 0 and the buckets empty
// nothing refers to them.
void CM_ClearPlaneHash() {
    WorkingSet& work = Work();
    std::memset(work.hash, 0, sizeof(work.hash));
    work.numPlanes = 0;
    work.numFacets = 0;
}

const cPlane_t& CM_WorkingPlane(int planeNum) { return Work().planes[planeNum]; }

// Appends without looking for an equal plane; the searching functions call it after a miss. The
// new plane becomes the head of its bucket's chain.
int CM_FindPlane(const float plane[4]) {
    WorkingSet& work = Work();
    if (work.numPlanes >= MAX_PATCH_PLANES) CM_Refuse("CM_FindPlane: SHADER_MAX_TRIANGLES");
    cPlane_t& p = work.planes[work.numPlanes];
    std::memcpy(p.plane, plane, sizeof(p.plane));
    p.signbits = SignbitsForNormal(plane);
    int key = PlaneHashKey(plane[3]);
    p.hashChain = work.hash[key];
    work.hash[key] = &p;
    return work.numPlanes++;
}

// Gives -1 for a triangle without area. Otherwise it reuses a plane facing the same way when all
// three points lie within PLANE_TRI_EPSILON of it, which keeps slightly uneven neighbours on one
// plane.
int CM_FindPlaneForTriangle(Vec3f a, Vec3f b, Vec3f c) {
    float plane[4];
    if (!PlaneFromPoints(plane, a, b, c)) return -1;
    WorkingSet& work = Work();
    Vec3f normal{plane[0], plane[1], plane[2]};
    int key = PlaneHashKey(plane[3]);
    // Nearly equal distances can fall either side of a whole number, such as 7.99 and 8.01, so the
    // neighbouring buckets are searched too. The mask turns -1 into the last bucket.
    for (int h = key - 1; h <= key + 1; h++) {
        for (cPlane_t* p = work.hash[h & (PLANE_HASHES - 1)]; p; p = p->hashChain) {
            Vec3f n = Normal(*p);
            if (DotProduct(n, normal) < 0) continue;
            if (std::fabs(DotProduct(n, a) - p->plane[3]) > PLANE_TRI_EPSILON) continue;
            if (std::fabs(DotProduct(n, b) - p->plane[3]) > PLANE_TRI_EPSILON) continue;
            if (std::fabs(DotProduct(n, c) - p->plane[3]) > PLANE_TRI_EPSILON) continue;
            return static_cast<int>(p - work.planes.data());
        }
    }
    return CM_FindPlane(plane);
}

// The third point is the first one raised along the surface normal, so the plane stands upright on
// the surface and holds the edge. Two equal points give -1. planeNum must be a real plane, not -1.
int CM_FindEdgePlane(int planeNum, Vec3f p1, Vec3f p2) {
    Vec3f normal = Normal(Work().planes[planeNum]);
    return CM_FindPlaneForTriangle(p1, p2, p1 + normal * EDGE_PLANE_OFFSET);
}

// Equal also when reversed: (0,0,1) at 8 and (0,0,-1) at -8 match with flipped set. A plane number
// of -1 matches nothing.
bool CM_PlaneEqual(int planeNum, const float plane[4], bool& flipped) {
    flipped = false;
    if (planeNum < 0) return false;
    const float* p = Work().planes[planeNum].plane;
    auto close = [&](float sign) {
        return std::fabs(p[0] - sign * plane[0]) < NORMAL_EPSILON && std::fabs(p[1] - sign * plane[1]) < NORMAL_EPSILON &&
               std::fabs(p[2] - sign * plane[2]) < NORMAL_EPSILON && std::fabs(p[3] - sign * plane[3]) < DIST_EPSILON;
    };
    if (close(1)) return true;
    if (close(-1)) {
        flipped = true;
        return true;
    }
    return false;
}

int CM_FindExistingPlane(const float plane[4], bool& flipped) {
    WorkingSet& work = Work();
    int key = PlaneHashKey(plane[3]);
    for (int h = key - 1; h <= key + 1; h++) {
        for (cPlane_t* p = work.hash[h & (PLANE_HASHES - 1)]; p; p = p->hashChain) {
            int index = static_cast<int>(p - work.planes.data());
            if (CM_PlaneEqual(index, plane, flipped)) return index;
        }
    }
    // The searched buckets may have been empty, in which case nothing has set this yet. The new
    // plane is stored just as given, so it isn't flipped.
    flipped = false;
    return CM_FindPlane(plane);
}

planeSide_t CM_PointOnPlaneSide(Vec3f point, int planeNum) {
    // A missing plane separates nothing, so each point counts as on it.
    if (planeNum == -1) return SIDE_ON;
    const cPlane_t& p = Work().planes[planeNum];
    float d = DotProduct(point, Normal(p)) - p.plane[3];
    if (d > POINT_EPSILON) return SIDE_FRONT;
    if (d < -POINT_EPSILON) return SIDE_BACK;
    return SIDE_ON;
}

// Decides each border's facing from the side on which the facet's points lie; points within
// POINT_EPSILON of the plane have no say.
void CM_SetBorderInward(cFacet_t& facet, std::span<const Vec3f> points) {
    for (int k = 0; k < facet.numBorders; k++) {
        int front = 0, back = 0;
        for (Vec3f p : points) {
            planeSide_t side = CM_PointOnPlaneSide(p, facet.borderPlanes[k]);
            if (side == SIDE_FRONT) front++;
            if (side == SIDE_BACK) back++;
        }
        if (front && !back) {
            facet.borderInward[k] = true;
        } else if (back && !front) {
            facet.borderInward[k] = false;
        } else if (!front && !back) {
            // With every point on the plane it can't bound the facet. The -1 makes
            // CM_ValidateFacet turn the facet down.
            facet.borderPlanes[k] = -1;
        } else {
            cmLog.Warn("CM_SetBorderInward: mixed plane sides");
            facet.borderInward[k] = false;
        }
    }
}

// Cuts a huge polygon on the surface plane down by each border. A usable facet leaves a polygon of
// sensible size; borders that contradict each other leave none.
bool CM_ValidateFacet(const cFacet_t& facet) {
    if (facet.surfacePlane == -1) return false;
    const cPlane_t& surface = Work().planes[facet.surfacePlane];
    WindingPtr w = BaseWindingForPlane(Normal(surface), surface.plane[3]);
    for (int j = 0; j < facet.numBorders && w; j++) {
        if (facet.borderPlanes[j] == -1) return false;
        Vec3f normal;
        float dist;
        OrientedBorder(facet, j, normal, dist);
        ClipWinding(w, normal, dist);
    }
    if (!w) return false;

    Vec3f mins, maxs;
    WindingBounds(*w, mins, maxs);
    for (int j = 0; j < 3; j++) {
        // A polygon still this large shows that the borders don't close around it.
        if (maxs[j] - mins[j] > MAX_FACET_EXTENT) return false;
        if (mins[j] >= MAX_FACET_EXTENT) return false;
        if (maxs[j] <= -MAX_FACET_EXTENT) return false;
    }
    return true;
}

void CM_AddFacetBevels(cFacet_t& facet) {
    const cPlane_t& surface = Work().planes[facet.surfacePlane];
    WindingPtr w = BaseWindingForPlane(Normal(surface), surface.plane[3]);
    for (int j = 0; j < facet.numBorders && w; j++) {
        // The polygon lies in this plane, so it can't be cut by it.
        if (facet.borderPlanes[j] == facet.surfacePlane) continue;
        Vec3f normal;
        float dist;
        OrientedBorder(facet, j, normal, dist);
        ClipWinding(w, normal, dist);
    }
    // No outline is left to derive bevels from, so the facet keeps the borders it has.
    if (!w) return;

    Vec3f mins, maxs;
    WindingBounds(*w, mins, maxs);

    // Axial bevels.
    for (int axis = 0; axis < 3; axis++) {
        for (int dir = -1; dir <= 1; dir += 2) {
            float plane[4] = {0, 0, 0, 0};
            plane[axis] = static_cast<float>(dir);
            // For the negative direction the normal is reversed, and so is the distance: a facet
            // starting at x = 16 gets (-1, 0, 0) at -16, with its points behind the plane.
            plane[3] = dir == 1 ? maxs[axis] : -mins[axis];
            if (ExistingBorderOrSurface(facet, plane)) continue;
            int added;
            if (!AddBorder(facet, plane, added)) continue;
            facet.numBorders++;
        }
    }

    // Edge bevels.
    for (int j = 0; j < w->numpoints; j++) {
        Vec3f edge = w->p[(j + 1) % w->numpoints] - w->p[j];
        // Vec3Normalize returns the former length, so edges under half a unit are left out.
        if (Vec3Normalize(edge) < 0.5f) continue;
        SnapVector(edge);
        int k;
        for (k = 0; k < 3; k++) {
            if (edge[k] == -1 || edge[k] == 1) break;
        }
        if (k < 3) continue; // axial edges are covered by the axial bevels

        for (int axis = 0; axis < 3; axis++) {
            for (int dir = -1; dir <= 1; dir += 2) {
                Vec3f direction{};
                direction[axis] = static_cast<float>(dir);
                // This plane holds the edge and runs parallel to the axis. Both vectors have
                // length 1, so the result's length is the sine of their angle, and the test below
                // skips axes within 30 degrees of the edge.
                Vec3f normal = CrossProduct(edge, direction);
                if (Vec3Normalize(normal) < 0.5f) continue;
                float plane[4] = {normal.x, normal.y, normal.z, DotProduct(w->p[j], normal)};

                // A bevel must not cut into the facet.
                int l;
                for (l = 0; l < w->numpoints; l++) {
                    if (DotProduct(w->p[l], normal) - plane[3] > 0.1f) break;
                }
                if (l < w->numpoints) continue;

                if (ExistingBorderOrSurface(facet, plane)) continue;
                int added;
                if (!AddBorder(facet, plane, added)) continue;
                for (int b = 0; b < facet.numBorders; b++) {
                    if (facet.borderPlanes[b] == added) cmLog.Warn("bevel plane already used");
                }

                // The trial cut works on a copy, because the outline is still needed for the
                // remaining edges.
                WindingPtr w2 = CopyWinding(*w);
                Vec3f clipNormal;
                float clipDist;
                // Reads the slot AddBorder has just filled, which isn't counted yet. If the cut
                // leaves nothing, it stays uncounted and is reused.
                OrientedBorder(facet, facet.numBorders, clipNormal, clipDist);
                ClipWinding(w2, clipNormal, clipDist);
                if (!w2) {
                    cmLog.Debug("CM_AddFacetBevels... invalid bevel");
                    continue;
                }
                facet.numBorders++;
            }
        }
    }
    w.reset();

    // AddBorder may fill the whole list, yet the surface's own plane still needs a slot as the
    // last border.
    if (facet.numBorders > MAX_FACET_BEVELS - 1) CM_Refuse("too many bevels");
    facet.borderPlanes[facet.numBorders] = facet.surfacePlane;
    facet.borderInward[facet.numBorders] = true;
    facet.numBorders++;
}

void CM_StoreFacet(const cFacet_t& facet) {
    WorkingSet& work = Work();
    if (work.numFacets >= MAX_FACETS) CM_Refuse("MAX_FACETS");
    // Stored as a copy, so the caller can go on to build the next facet in the same variable.
    work.facets[work.numFacets++] = facet;
}

// Planes are copied in the same order, so the plane numbers inside the facets stay right. The
// bounds grow by one unit on each side: 0 to 64 becomes -1 to 65. The working set is left as it
// is; the next surface has to clear it.
cSurfaceCollide_t* CM_FinishSurfaceCollide(Vec3f mins, Vec3f maxs) {
    WorkingSet& work = Work();
    auto* sc = CM_AllocArray<cSurfaceCollide_t>(1);
    sc->numPlanes = work.numPlanes;
    sc->planes = CM_AllocArray<cPlane_t>(work.numPlanes);
    for (int i = 0; i < work.numPlanes; i++) {
        sc->planes[i] = work.planes[i];
        sc->planes[i].hashChain = nullptr; // the hash belongs to the working set
    }
    sc->numFacets = work.numFacets;
    sc->facets = CM_AllocArray<cFacet_t>(work.numFacets);
    std::memcpy(sc->facets, work.facets.data(), sizeof(cFacet_t) * work.numFacets);
    sc->bounds[0] = mins - Vec3f{1, 1, 1};
    sc->bounds[1] = maxs + Vec3f{1, 1, 1};
    return sc;
}
